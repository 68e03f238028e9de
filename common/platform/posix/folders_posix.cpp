#include "platform/posix/posixcalls.hpp"

#include "platform/posix/posixdecisions.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif

// The calls on folders themselves: opening one, listing, checking and syncing it.

namespace {

#if defined(__linux__) && defined(SYS_getdents64)
// The folder's own descriptor read from its start, without a second descriptor or the stream
// that opendir builds: the tools list the locked folder, which they hold open anyway.
std::error_code listnames(int folder, std::vector<std::string>& names)
{
    if (::lseek(folder, 0, SEEK_SET) < 0) {
        return failure();
    }
    alignas(8) char buffer[32768];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got < 0) {
            return failure();
        }
        if (got == 0) {
            return {};
        }
        // Each record: inode (8), offset (8), its length (2), the type (1), then the name.
        for (long at = 0; at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const std::string name = buffer + at + 19;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
            at += length;
        }
    }
}
#else
std::error_code listnames(int folder, std::vector<std::string>& names)
{
    // The listing takes a descriptor of its own, read from the start.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return failure();
    }
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        const std::error_code error = failure();
        ::close(own);
        return error;
    }
    // readdir tells the end from a failure only by errno.
    errno = 0;
    while (const dirent* each = ::readdir(listing)) {
        const std::string name = each->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int reason = errno;
    ::closedir(listing);
    return reason == 0 ? std::error_code() : errorof(reason);
}
#endif

#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
// The request is an unsigned long in glibc's ioctl and an int in musl's; the kernel reads 32 bits.
template <typename Request> bool readflags(int (*call)(int, Request, ...), int descriptor, int& flags)
{
    return call(descriptor, static_cast<Request>(FS_IOC_GETFLAGS), &flags) == 0;
}
#endif

} // namespace

namespace platform::posix {

std::error_code openfolder(const std::string& path, folderat& folder)
{
    folder = {-1, folderopen::byname, path};
    folder.descriptor = openretrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.descriptor >= 0) {
        folder.how = folderopen::readable;
        return {};
    }
    const std::error_code unreadable = failure();
#if defined(O_PATH)
    if (unreadable == std::errc::permission_denied) {
        folder.descriptor = openretrying(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        folder.how = folder.descriptor >= 0 ? folderopen::searchonly : folderopen::byname;
    }
#endif
    return unreadable;
}

std::error_code listfolderat(const folderat& folder, std::vector<std::string>& names)
{
    if (folder.how == folderopen::readable) {
        return listnames(folder.descriptor, names);
    }
    if (folder.how == folderopen::searchonly) {
        return errorof(EACCES);
    }
    const int own = openretrying(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return failure();
    }
    const std::error_code error = listnames(own, names);
    ::close(own);
    return error;
}

std::error_code checkremovable(const folderat& folder)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    // A folder open only to be searched tells nothing here; the renames will.
    const bool known = folder.how == folderopen::readable && readflags(::ioctl, folder.descriptor, flags);
    if (known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return errorof(EPERM);
    }
#elif defined(UF_APPEND)
    // macOS and the BSDs keep the flags chflags sets in the folder's status.
    struct stat status {};
    const bool known =
        folder.descriptor >= 0 ? ::fstat(folder.descriptor, &status) == 0 : ::stat(folder.path.c_str(), &status) == 0;
    if (known && flagskeepentries(status.st_flags)) {
        return errorof(EPERM);
    }
#else
    static_cast<void>(folder);
#endif
    return {};
}

std::error_code syncfolder(int folderdescriptor)
{
    return unlesscannotdo(posixcall::syncfolder, fullsync(folderdescriptor));
}

std::error_code syncfilesystem(int descriptor)
{
#if defined(__linux__) && defined(SYS_syncfs)
    return ::syscall(SYS_syncfs, descriptor) == 0 ? std::error_code() : failure();
#else
    static_cast<void>(descriptor);
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

} // namespace platform::posix
