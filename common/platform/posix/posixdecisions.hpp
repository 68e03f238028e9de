#pragma once

// The POSIX layer's decisions on what a system answers, kept apart from the calls themselves so
// that the tests run those of macOS and the BSDs on Linux too.

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

namespace platform::posix {

// What F_FULLFSYNC gives where the filesystem cannot do it at all (some network and FUSE ones,
// and a descriptor that is no file): there fsync is the best there is. Any other failure (EIO) is
// the sync failing, since fsync would only leave the data in the drive's cache.
inline bool fullsyncunsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == EINVAL;
}

// A full sync (F_FULLFSYNC on macOS), falling back on the plain one only where the full one is
// unsupported; false with errno set where it failed.
inline bool syncfullyorplainly(int descriptor, int (*full)(int), int (*plain)(int))
{
    if (full(descriptor) == 0) {
        return true;
    }
    if (!fullsyncunsupported(errno)) {
        return false;
    }
    return plain(descriptor) == 0;
}

// The flags chflags sets on macOS and the BSDs (st_flags) that keep a folder's entries from being
// renamed or removed: append-only and immutable, the user's and the system's.
constexpr std::uint32_t userimmutable = 0x00000002;
constexpr std::uint32_t userappend = 0x00000004;
constexpr std::uint32_t systemimmutable = 0x00020000;
constexpr std::uint32_t systemappend = 0x00040000;
#if defined(UF_APPEND)
static_assert(UF_IMMUTABLE == userimmutable && UF_APPEND == userappend && SF_IMMUTABLE == systemimmutable &&
                  SF_APPEND == systemappend,
              "the flags as <sys/stat.h> has them");
#endif

inline bool flagskeepentries(std::uint32_t flags)
{
    return (flags & (userimmutable | userappend | systemimmutable | systemappend)) != 0;
}

} // namespace platform::posix
