#pragma once

// macOS's own calls behind two helpers of the POSIX layer (platformfile_posix.cpp), which takes
// them in place of Linux's: a rename with renameat2's flags, done with renameatx_np, and the
// access list and extended attributes carried to a new file, with fcopyfile. Built for macOS
// only (platformfile_macos.cpp).

#include "platform/platformfile.hpp"

#include <string>
#include <system_error>

namespace platform::macos {

// A rename of two names in the folder open as folder (or AT_FDCWD) asked for in renameat2's
// terms (RENAME_NOREPLACE 1, RENAME_EXCHANGE 2), done in one step; function_not_supported where
// the filesystem cannot.
std::error_code renamewithflags(int folder, const char* from, const char* to, unsigned flags);

// Every extended attribute and the access list of the open old file source, given to the open
// new file; what could not be given is said, and then nothing is replaced.
attributefailure copyextendedattributes(int descriptor, int source);

} // namespace platform::macos
