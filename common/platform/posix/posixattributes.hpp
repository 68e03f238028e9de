#pragma once

#include "platform/platformfile.hpp"

#include <cstdint>
#include <string>
#include <system_error>

// Gives a complete new file what the file it replaces had (platform::calls::copyattributes):
// owner and group as far as the user's rights allow, then the access list and the user's and
// root's extended attributes, then the permission bits; a file that replaces none takes its
// folder's default access list, or the usual mode.
platform::attributefailure copyposixattributes(int descriptor, const platform::attributesource& from);

// The calls it is made of, for the platform's table (platformfile.hpp).
std::error_code changeowner(int descriptor, std::uint64_t owner, std::uint64_t group);
std::error_code changemode(int descriptor, unsigned mode);
std::error_code keepsmodes(int descriptor, bool& keeps);
std::error_code listattributes(int descriptor, std::string& names);
std::error_code readattribute(int descriptor, const std::string& name, std::string& value);
std::error_code writeattribute(int descriptor, const std::string& name, const std::string& value);
