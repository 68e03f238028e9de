/*
 * Wraps the POSIX calls on files as functions that return a std::error_code and hand their results
 * back through reference parameters. A file is named by a folder and a name: descriptorof and
 * nameforcall together turn the pair into the arguments of an *at call, while the calls on open
 * files take a bare descriptor. Opens, reads and writes repeat after EINTR. A failing call leaves
 * its reason in errno, so nothing that may change errno belongs between the call and failure().
 */
#include "platform/posix/posixcalls.hpp"
#include "platform/macos/platformfile_macos.hpp"

#include "platform/posix/posixdecisions.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

// The calls on the files at names in a folder, and on open files.

namespace {

using platform::access;

// O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
// terminal from becoming the process's controlling one. The first stays set on the descriptor
// until makeblocking deals with it.
constexpr int openflags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The S_IS tests exclude one another, so their order does not matter. The results are string
// literals, which nobody frees.
const char* kindof(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

#if defined(F_FULLFSYNC)
int fullfsync(int descriptor) { return ::fcntl(descriptor, F_FULLFSYNC); }
#endif

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2 with its flags, both names in one folder; function_not_supported where the system or
// filesystem lacks them.
std::error_code renamewithflags(int folder, const char* from, const char* to, unsigned flags)
{
    if (::syscall(SYS_renameat2, folder, from, folder, to, flags) == 0) {
        return {};
    }
    return platform::posix::cannotdo(platform::posix::posixcall::renameflags, errno)
               ? std::make_error_code(std::errc::function_not_supported)
               : failure();
}
#elif defined(__APPLE__)
using platform::macos::renamewithflags; // renameatx_np
#else
std::error_code renamewithflags(int, const char*, const char*, unsigned)
{
    return std::make_error_code(std::errc::function_not_supported);
}
#endif

// On Linux both values reach the kernel unchanged, so they must stay equal to its own.
constexpr unsigned noreplaceflag = 1; // RENAME_NOREPLACE
constexpr unsigned exchangeflag = 2;  // RENAME_EXCHANGE

std::error_code renamed(const platform::folderat& folder, const std::string& from, const std::string& to,
                        unsigned flags)
{
    return renamewithflags(platform::posix::descriptorof(folder), folder.nameforcall(from).c_str(),
                           folder.nameforcall(to).c_str(), flags);
}

#if defined(O_PATH)
// O_PATH opens any kind of file without acting on it, and one the user may not read.
int openforattributes(const platform::folderat& folder, const std::string& name)
{
    return platform::posix::openatretrying(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}
#else
// Without O_PATH only a regular file is opened, for reading, so that no device acts on the open.
int openforattributes(const platform::folderat& folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(platform::posix::descriptorof(folder), folder.nameforcall(name).c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        // No call has failed here, so errno must be set by hand: openexisting builds its error
        // from it.
        errno = EINVAL;
        return -1;
    }
    // The name is looked up a second time here, so the flags still matter after the check: a
    // symbolic link makes the open fail, and a FIFO does not stall it.
    return platform::posix::openatretrying(folder, name, O_RDONLY | openflags | O_NOFOLLOW);
}
#endif

// Anything but update opens for reading only; openexisting sends access::attributes to
// openforattributes instead.
int flagsof(access mode) { return (mode == access::update ? O_RDWR : O_RDONLY) | openflags | O_NOFOLLOW; }

} // namespace

namespace platform::posix {

int descriptorof(const folderat& folder) { return folder.descriptor >= 0 ? folder.descriptor : AT_FDCWD; }

int openretrying(const char* path, int flags, mode_t mode)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int openatretrying(const folderat& folder, const std::string& name, int flags, mode_t mode)
{
    // Kept in a variable so that the pointer from c_str() stays valid through every round of the
    // loop.
    const std::string named = folder.nameforcall(name);
    int descriptor = -1;
    do {
        descriptor = ::openat(descriptorof(folder), named.c_str(), flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Overwrites the fields from one status, so describeopen and describeat give the same answer for
// the same file. The size of anything but a regular file is given as 0.
void fill(const struct stat& status, entry& found)
{
    found.exists = true;
    found.regular = S_ISREG(status.st_mode);
    found.link = S_ISLNK(status.st_mode);
    found.kind = found.regular ? "a regular file" : kindof(status.st_mode);
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    found.identity = {
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true, 0, {}};
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    found.mode = static_cast<unsigned>(status.st_mode & 07777);
    found.owner = status.st_uid;
    found.group = status.st_gid;
    found.links = static_cast<std::uint64_t>(status.st_nlink);
}

bool fullsync(int descriptor)
{
#if defined(F_FULLFSYNC)
    return syncfullyorplainly(descriptor, fullfsync, ::fsync);
#else
    return ::fsync(descriptor) == 0;
#endif
}

// On failure the descriptor is left negative, so there is nothing to close.
std::error_code openexisting(const folderat& folder, const std::string& name, access mode, int& descriptor)
{
    descriptor =
        mode == access::attributes ? openforattributes(folder, name) : openatretrying(folder, name, flagsof(mode));
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code makeblocking(int descriptor, access mode)
{
#if defined(__linux__)
    // Linux ignores O_NONBLOCK on a regular file (open(2)), and every caller has checked that the
    // descriptor is one: clearing it would be a call that changes nothing.
    static_cast<void>(descriptor);
    static_cast<void>(mode);
    return {};
#else
    // F_SETFL replaces the status flags as a whole, so leaving O_NONBLOCK out clears it; the
    // access mode given with them is ignored.
    return ::fcntl(descriptor, F_SETFL, mode == access::update ? O_RDWR : O_RDONLY) == 0 ? std::error_code()
                                                                                         : failure();
#endif
}

std::error_code describeopen(int descriptor, entry& found)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return failure();
    }
    fill(status, found);
    return {};
}

std::error_code describeat(const folderat& folder, const std::string& name, follow how, entry& found)
{
    struct stat status {};
    // With follow::link a symbolic link is followed and its target described; otherwise the link
    // itself is.
    const int flags = how == follow::link ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(descriptorof(folder), folder.nameforcall(name).c_str(), &status, flags) != 0) {
        found.exists = false;
        // A missing name is an answer, not an error: the caller gets success with exists false,
        // also for a followed link whose target is gone. The other fields of found keep what they
        // held.
        return errno == ENOENT ? std::error_code() : failure();
    }
    fill(status, found);
    return {};
}

std::error_code readlinkat(const folderat& folder, const std::string& name, std::string& target)
{
    const std::string named = folder.nameforcall(name);
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(descriptorof(folder), named.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return failure();
        }
        // readlinkat cuts a long target silently and adds no terminator, so only a length below
        // the buffer's size proves it whole. A target of 255 bytes fits the first buffer; one of
        // 256 fills it and is read again with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            if (length == 0) {
                return errorof(ENOENT);
            }
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::error_code createnewat(const folderat& folder, const std::string& name, int& descriptor)
{
    // O_EXCL makes the call fail where the name already exists, even as a symbolic link, so
    // success means a new file. Mode 0600 gives no one but the owner access to it at first.
    descriptor = openatretrying(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                       std::size_t& transferred)
{
    ssize_t got = -1;
    do {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // less than length; 0 bytes without an error, for a length above 0, means the end of the
        // file.
        got = ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    transferred = got < 0 ? 0 : static_cast<std::size_t>(got);
    return got < 0 ? failure() : std::error_code();
}

std::error_code writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length,
                        std::size_t& transferred)
{
    ssize_t put = -1;
    do {
        // A write may be cut short without an error, so the caller must compare transferred with
        // length and go on from offset plus transferred.
        put = ::pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    transferred = put < 0 ? 0 : static_cast<std::size_t>(put);
    return put < 0 ? failure() : std::error_code();
}

std::error_code sync(int descriptor, syncscope scope)
{
#if defined(__linux__)
    // fdatasync may skip metadata, such as times, that is not needed to read the data back. Other
    // systems treat both scopes alike.
    if (scope == syncscope::data) {
        return unlesscannotdo(posixcall::sync, ::fdatasync(descriptor) == 0);
    }
#else
    static_cast<void>(scope);
#endif
    return unlesscannotdo(posixcall::sync, fullsync(descriptor));
}

// EINTR counts as success and the close is not repeated: where the number is already released, a
// second close could hit a newer descriptor.
std::error_code close(int descriptor)
{
    // POSIX leaves the descriptor's state after EINTR open; on Linux it is closed already.
    return ::close(descriptor) == 0 || errno == EINTR ? std::error_code() : failure();
}

std::error_code removeat(const folderat& folder, const std::string& name)
{
    // Without AT_REMOVEDIR this removes no folder, and a symbolic link goes itself, not its
    // target.
    return ::unlinkat(descriptorof(folder), folder.nameforcall(name).c_str(), 0) == 0 ? std::error_code() : failure();
}

std::error_code renameoverat(const folderat& folder, const std::string& from, const std::string& to)
{
    const int at = descriptorof(folder);
    // An existing file at the new name is replaced in one step, so that name is never missing in
    // between.
    return ::renameat(at, folder.nameforcall(from).c_str(), at, folder.nameforcall(to).c_str()) == 0 ? std::error_code()
                                                                                                     : failure();
}

std::error_code exchangeat(const folderat& folder, const std::string& first, const std::string& second)
{
    // Both names must exist; neither file is removed.
    return renamed(folder, first, second, exchangeflag);
}

std::error_code renamenoreplaceat(const folderat& folder, const std::string& from, const std::string& to)
{
    // Fails where the new name is taken, with check and rename as one step in the kernel.
    return renamed(folder, from, to, noreplaceflag);
}

std::error_code linkat(const folderat& folder, const std::string& from, const std::string& to)
{
    const int at = descriptorof(folder);
    // Flag 0 links a symbolic link itself rather than its target. An existing new name is an
    // error, never replaced.
    return ::linkat(at, folder.nameforcall(from).c_str(), at, folder.nameforcall(to).c_str(), 0) == 0
               ? std::error_code()
               : failure();
}

} // namespace platform::posix
