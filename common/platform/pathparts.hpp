#pragma once

#include <string>

// Paths taken apart and put together, with the platform's separators: pure string work, so that
// the platform's own calls may use it too.

// The folder part of a path, "." where it has none.
std::string folderof(const std::string& path);

// The last part of a path.
std::string filenameof(const std::string& path);

// The path of a file of another name in the same folder.
std::string besidepath(const std::string& path, const std::string& name);

// A name put after a folder's path: the name alone in the current folder. The one place a path
// is made of a folder and a name (platform::folderat::nameforcall uses it too).
std::string joinpath(const std::string& folder, const std::string& name);
