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
