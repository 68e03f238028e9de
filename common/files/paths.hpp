#pragma once

#include <string>

// Paths taken apart and put together, with the platform's separators.

// The folder part of a path, "." where it has none.
std::string folderof(const std::string& path);

// The last part of a path.
std::string filenameof(const std::string& path);

// The path of a file of another name in the same folder.
std::string besidepath(const std::string& path, const std::string& name);

// For messages: "the current folder" or "the folder X".
std::string describefolder(const std::string& folder);

// For messages that say where: the current folder by its full path where it can be told.
std::string describewhere(const std::string& folder);
