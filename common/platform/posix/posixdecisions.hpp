#pragma once

// The POSIX layer's decisions on what a system answers, kept apart from the calls themselves so
// that the tests run those of macOS and the BSDs on Linux too.

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

namespace platform::posix {

// The calls whose answers may mean that the filesystem cannot do them at all, rather than that
// they failed.
enum class posixcall { sync, syncfolder, fullsync, renameflags, attributes, modes };

// The one list of those answers, for each call; every other answer of every call is a failure
// and is reported.
//   sync        fsync, fdatasync: EINVAL for a file that cannot be synced (POSIX), ENOTSUP and
//               EOPNOTSUPP from some FUSE and network filesystems
//   syncfolder  fsync of a folder: as sync (EINVAL where the filesystem syncs no folders)
//   fullsync    F_FULLFSYNC (macOS): as sync, and ENOTTY where the descriptor is no file
//   renameflags renameat2's RENAME_EXCHANGE and RENAME_NOREPLACE, renameatx_np's RENAME_SWAP and
//               RENAME_EXCL: EINVAL from a filesystem that knows no such flag, ENOSYS from a
//               kernel without the call, ENOTSUP and EOPNOTSUPP from FUSE
//   attributes  extended attributes and access lists: ENOTSUP and EOPNOTSUPP
//   modes       fchmod and fchown: ENOSYS from a FUSE filesystem that implements neither (a FAT
//               drive mounted so), ENOTSUP and EOPNOTSUPP; an EPERM is a refusal except on a
//               filesystem that keeps no modes at all (keepsmodes, by its type)
inline bool cannotdo(posixcall call, int error)
{
    const bool notsupported = error == ENOTSUP || error == EOPNOTSUPP;
    switch (call) {
    case posixcall::sync:
    case posixcall::syncfolder: return notsupported || error == EINVAL;
    case posixcall::fullsync: return notsupported || error == EINVAL || error == ENOTTY;
    case posixcall::renameflags: return notsupported || error == EINVAL || error == ENOSYS;
    case posixcall::attributes: return notsupported;
    case posixcall::modes: return notsupported || error == ENOSYS;
    }
    return false;
}

// The filesystems that keep no permission bits or owners, by statfs's f_type: FAT (msdos and
// vfat) and exFAT.
inline bool keepsnomodes(unsigned long type) { return type == 0x4d44 || type == 0x2011bab0; }

// What F_FULLFSYNC gives where the filesystem cannot do it at all (some network and FUSE ones,
// and a descriptor that is no file): there fsync is the best there is. Any other failure (EIO) is
// the sync failing, since fsync would only leave the data in the drive's cache.
inline bool fullsyncunsupported(int error) { return cannotdo(posixcall::fullsync, error); }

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
