#pragma once

#include "platform/platformfile.hpp"

#include <string>

// Gives a complete new file what the file it replaces had (platform::calls::copyattributes):
// owner and group as far as the user's rights allow, then the access list and the user's and
// root's extended attributes, then the permission bits; a file that replaces none takes its
// folder's default access list, or the usual mode.
platform::attributefailure copyposixattributes(int descriptor, const std::string& original,
                                               const platform::entry& like);
