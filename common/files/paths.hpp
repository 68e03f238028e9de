#pragma once

#include "platform/pathparts.hpp"

#include <string>

// Folders named for messages; the paths themselves are taken apart in platform/pathparts.hpp.

// For messages: "the current folder" or "the folder X".
std::string describefolder(const std::string& folder);

// For messages that say where: the current folder by its full path where it can be told.
std::string describewhere(const std::string& folder);
