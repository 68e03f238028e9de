#include "platformfile.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int openflags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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
    return "not a regular file";
}

void fill(const struct stat& status, platform::entry& found)
{
    found.exists = true;
    found.regular = S_ISREG(status.st_mode);
    found.kind = found.regular ? "a regular file" : kindof(status.st_mode);
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    found.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
    found.mode = static_cast<unsigned>(status.st_mode & 0777);
    found.owner = status.st_uid;
    found.group = status.st_gid;
}

// What a filesystem says when it cannot sync at all (some FUSE and network filesystems).
bool cannotsync(int error) { return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

} // namespace

namespace platform {

int openexisting(const std::string& path, bool forupdate)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), (forupdate ? O_RDWR : O_RDONLY) | openflags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool makeblocking(int descriptor, bool forupdate)
{
    return ::fcntl(descriptor, F_SETFL, forupdate ? O_RDWR : O_RDONLY) == 0;
}

bool describeopen(int descriptor, entry& found)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return false;
    }
    fill(status, found);
    return true;
}

bool describepath(const std::string& path, entry& found)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        found.exists = false;
        return errno == ENOENT;
    }
    fill(status, found);
    return true;
}

bool readlink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            if (length == 0) {
                errno = ENOENT;
                return false;
            }
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int createnew(const std::string& path, const entry& like)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 || !like.exists) {
        return descriptor;
    }
    // The owner first, since a change of owner may clear mode bits. Either is kept only where the
    // filesystem and the user's rights allow (FAT has neither); the table is written all the same.
    const int saved = errno;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0) {
        if (status.st_uid != like.owner || status.st_gid != like.group) {
            static_cast<void>(::fchown(descriptor, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)));
        }
        static_cast<void>(::fchmod(descriptor, static_cast<mode_t>(like.mode)));
    }
    errno = saved;
    return descriptor;
}

long long readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    ssize_t got = -1;
    do {
        got = ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

long long writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length)
{
    ssize_t put = -1;
    do {
        put = ::pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put;
}

bool sync(int descriptor)
{
#if defined(__linux__)
    // The data and the metadata needed to read it back; a length that does not change needs
    // nothing more.
    const int synced = ::fdatasync(descriptor);
#else
    const int synced = ::fsync(descriptor);
#endif
    return synced == 0 || cannotsync(errno);
}

bool close(int descriptor)
{
    // POSIX leaves the descriptor's state after EINTR open; on Linux it is closed already.
    return ::close(descriptor) == 0 || errno == EINTR;
}

void closeunchecked(int descriptor) noexcept { static_cast<void>(::close(descriptor)); }

void removeunchecked(const std::string& path) noexcept { static_cast<void>(::unlink(path.c_str())); }

std::string renameover(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    return std::generic_category().message(errno);
}

bool syncfolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return true; // a folder that cannot be read cannot be synced either; the renames stand
    }
    const bool synced = ::fsync(descriptor) == 0 || cannotsync(errno);
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    return synced;
}

std::error_code lasterror() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

std::string currentfolder()
{
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

} // namespace platform
