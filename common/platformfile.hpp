#pragma once

// The platform's file calls, as the file layer (filelayer.cpp) needs them; one implementation
// for POSIX, one for Windows. Each call reports failure in errno, except renameover.

#include "filelayer.hpp"

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

// What separates the folders of a path.
#if defined(_WIN32)
inline const std::string separators = "/\\";
#else
inline const std::string separators = "/";
#endif

struct entry {
    bool exists = false;
    bool regular = false;
    const char* kind = "a regular file"; // what it is, for messages: "a folder", "a FIFO", ...
    std::uint64_t size = 0;
    fileidentity identity;
    unsigned mode = 0; // permission bits
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
};

// Opens an existing file without blocking and without following a FIFO's or a device's open
// semantics further than the open itself; -1 on failure.
int openexisting(const std::string& path, bool forupdate);

// Once the kind is known to be a regular file: blocking I/O from then on.
bool makeblocking(int descriptor, bool forupdate);

bool describeopen(int descriptor, entry& found);

// A name that does not exist is described as such, with true.
bool describepath(const std::string& path, entry& found);

// The target of a symbolic link; false with EINVAL for what is not one, ENOENT for nothing.
bool readlink(const std::string& path, std::string& target);

// Creates a new file that must not exist yet, with the mode and owner of the entry where it
// exists (as far as the filesystem and the user's rights allow), else with the usual mode.
int createnew(const std::string& path, const entry& like);

// Bytes transferred, or -1; never more than length.
long long readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length);
long long writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length);

// A filesystem that cannot sync at all is not a failure; every other error is.
bool sync(int descriptor);
bool close(int descriptor);
void closeunchecked(int descriptor) noexcept;
void removeunchecked(const std::string& path) noexcept;

// Empty on success, else the reason.
std::string renameover(const std::string& from, const std::string& to);

// Makes the folder's entries (a rename in it) durable; false with errno.
bool syncfolder(const std::string& folder);

// The reason the call that just failed gave, for its message: errno on POSIX; on Windows the
// system's own error where that call kept it, since errno says "access denied" for a file
// another program holds as for one the user may not open.
std::error_code lasterror();

// The current folder's full path, for messages that say where a file was looked for; empty if
// it cannot be told.
std::string currentfolder();

} // namespace platform
