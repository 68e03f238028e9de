#pragma once

// The platform's file calls, as the file layer needs them; one implementation for POSIX
// (platformfile_posix.cpp), one for Windows (platformfile_windows.cpp). Each call reports
// failure in errno, except renameover, which gives the reason as text.

#include "filelayer.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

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
    bool link = false;                   // only from describelink
    const char* kind = "a regular file"; // what it is, for messages: "a folder", "a FIFO", ...
    std::uint64_t size = 0;
    fileidentity identity;
    unsigned mode = 0; // permission bits, set-ID and sticky bits included
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
};

// The user the system checks rights for, as links are followed on their behalf.
std::uint64_t currentuser();

// Opens an existing file without blocking and without following a FIFO's or a device's open
// semantics further than the open itself, nor a link at the name (links.hpp follows them);
// -1 on failure.
int openexisting(const std::string& path, bool forupdate);

// Whether an open failed only because another program holds the file for a moment (a lease on
// Linux), so that trying again shortly may succeed.
bool heldforamoment(int error);

// Once the kind is known to be a regular file: blocking I/O from then on.
bool makeblocking(int descriptor, bool forupdate);

bool describeopen(int descriptor, entry& found);

// A name that does not exist is described as such, with true. describepath follows links,
// describelink describes a link itself.
bool describepath(const std::string& path, entry& found);
bool describelink(const std::string& path, entry& found);

// The target of a symbolic link; false with EINVAL for what is not one, ENOENT for nothing.
bool readlink(const std::string& path, std::string& target);

// Creates a new file that must not exist yet, open to its owner alone until it is complete.
int createnew(const std::string& path);

// Gives a complete new file what the file it replaces had: owner and group as far as the
// user's rights allow, then the access list and user attributes, then the permission bits.
// False with errno, and what could not be kept in failed, where one of these cannot be set.
bool copyattributes(int descriptor, const std::string& original, const entry& like, std::string& failed);

// Bytes transferred, or -1; never more than length.
long long readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length);
long long writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length);

// A filesystem that cannot sync at all is not a failure; every other error is. With dataonly,
// the metadata that reading the data back does not need (times) may stay behind.
bool sync(int descriptor, bool dataonly);
bool close(int descriptor);
void closeunchecked(int descriptor) noexcept;
bool removefile(const std::string& path);
void removeunchecked(const std::string& path) noexcept;

// Empty on success, else the reason.
std::string renameover(const std::string& from, const std::string& to);

// Swaps two existing names in one step; false with errno, ENOSYS where the system or the
// filesystem cannot.
bool exchange(const std::string& first, const std::string& second);

// Renames to a name that must be free. Empty on success, else the reason, with taken set where
// the name was taken.
std::string renamefresh(const std::string& from, const std::string& to, bool& taken);

// The names in a folder, "." and ".." left out.
bool listfolder(const std::string& folder, std::vector<std::string>& names);

// A folder open for locking and syncing; -1 with errno.
int openfolder(const std::string& folder);

// Makes the folder's entries (a rename in it) durable; false with errno.
bool syncfolder(int folderdescriptor);

// Makes everything on the filesystem that holds the open file durable, for a folder that
// cannot be opened; false with ENOSYS where the system has no such call.
bool syncfilesystem(int descriptor);

// Whether a file that another run still has open resists removal, so that leftovers can be
// cleared without a lock (Windows).
extern const bool openfilesresistremoval;

// The reason the call that just failed gave, for its message: errno on POSIX; on Windows the
// system's own error where that call kept it, since errno says "access denied" for a file
// another program holds as for one the user may not open.
std::error_code lasterror();

// The current folder's full path, for messages that say where a file was looked for; empty if
// it cannot be told.
std::string currentfolder();

} // namespace platform
