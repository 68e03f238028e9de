#include "platformfile.hpp"

#include "paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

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
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

void fill(const struct stat& status, platform::entry& found)
{
    found.exists = true;
    found.regular = S_ISREG(status.st_mode);
    found.link = S_ISLNK(status.st_mode);
    found.kind = found.regular ? "a regular file" : kindof(status.st_mode);
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    found.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
    found.mode = static_cast<unsigned>(status.st_mode & 07777);
    found.owner = status.st_uid;
    found.group = status.st_gid;
}

// What a filesystem says when it cannot do a call at all (some FUSE and network filesystems).
bool unsupported(int error) { return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

bool fullsync(int descriptor)
{
#if defined(F_FULLFSYNC)
    // Where fsync leaves the data in the drive's cache (macOS), this is what reaches the disk;
    // some filesystems refuse it, and there fsync is the best there is.
    if (::fcntl(descriptor, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(descriptor) == 0;
}

// The owner where the user may give it, else the group alone (a member of the group may),
// else neither: the table is then the user's, as any file they write is.
void copyowner(int descriptor, const struct stat& now, const platform::entry& like)
{
    const auto owner = static_cast<uid_t>(like.owner);
    const auto group = static_cast<gid_t>(like.group);
    if (now.st_uid == owner && now.st_gid == group) {
        return;
    }
    if (::fchown(descriptor, owner, group) == 0) {
        return;
    }
    if (now.st_gid != group) {
        static_cast<void>(::fchown(descriptor, static_cast<uid_t>(-1), group));
    }
}

#if defined(__linux__)
// The extended attributes that say who may use a file or that its users put there: the access
// list, the user.* names, and the trusted.* names, which only a user who may set them (root) is
// even shown. Security labels (security.*) are the system's to give the new file.
bool carried(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0 ||
           std::strncmp(name, "trusted.", 8) == 0;
}

bool copyextendedattributes(int descriptor, const std::string& original, std::string& failed)
{
    std::vector<char> names(1024);
    ssize_t length = 0;
    for (;;) {
        length = ::listxattr(original.c_str(), names.data(), names.size());
        if (length >= 0) {
            break;
        }
        if (errno == ERANGE) {
            names.resize(names.size() * 4);
            continue;
        }
        return unsupported(errno); // a filesystem without them has none to keep
    }
    std::vector<char> value;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        if (!carried(name)) {
            continue;
        }
        failed = std::strcmp(name, "system.posix_acl_access") == 0 ? "the access list"
                                                                   : std::string("the attribute ") + name;
        const ssize_t size = ::getxattr(original.c_str(), name, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::getxattr(original.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(descriptor, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return false;
        }
    }
    failed.clear();
    return true;
}

// An access list as its extended attribute holds it: a 4-byte version, then 8 bytes for each
// entry (a 2-byte tag, 2-byte permissions, a 4-byte user or group), little-endian everywhere.
constexpr std::size_t accesslistheader = 4;
constexpr std::size_t accesslistentry = 8;
constexpr unsigned char ownertag = 0x01;
constexpr unsigned char owninggrouptag = 0x04;
constexpr unsigned char masktag = 0x10;
constexpr unsigned char otherstag = 0x20;
constexpr unsigned char readwrite = 06;

// What open(O_CREAT, 0666) makes of a folder's default access list for a new file in it: the
// list itself, with the entries that stand for the mode's three classes (the owner, the mask or,
// without one, the owning group, and others) limited to the mode's read and write. The umask
// takes no part where the folder has a default list.
void limittonewfilemode(std::string& list)
{
    bool masked = false;
    for (std::size_t at = accesslistheader; at + accesslistentry <= list.size(); at += accesslistentry) {
        masked = masked || static_cast<unsigned char>(list[at]) == masktag;
    }
    const unsigned char groupclass = masked ? masktag : owninggrouptag;
    for (std::size_t at = accesslistheader; at + accesslistentry <= list.size(); at += accesslistentry) {
        const auto tag = static_cast<unsigned char>(list[at]);
        if (list[at + 1] == 0 && (tag == ownertag || tag == groupclass || tag == otherstag)) {
            list[at + 2] = static_cast<char>(static_cast<unsigned char>(list[at + 2]) & readwrite);
        }
    }
}

// The folder's default access list, empty where it has none or its filesystem keeps none.
bool readdefaultaccesslist(const std::string& folder, std::string& list)
{
    list.clear();
    for (;;) {
        const ssize_t size = ::getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0);
        if (size < 0) {
            return errno == ENODATA || unsupported(errno);
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return errno == ENODATA || unsupported(errno);
        }
    }
}

// A new file in a folder with a default access list is given what open(O_CREAT, 0666) would have
// given it there; inherited tells whether the folder had one. Setting the list sets the mode.
bool inheritaccesslist(int descriptor, const std::string& folder, bool& inherited)
{
    std::string list;
    inherited = false;
    if (!readdefaultaccesslist(folder, list)) {
        return false;
    }
    if (list.empty()) {
        return true;
    }
    limittonewfilemode(list);
    inherited = true;
    return ::fsetxattr(descriptor, "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}
#endif

// A name described by stat (its links followed) or lstat (a link itself); one that does not exist
// is described as such, with true.
bool describename(const std::string& path, platform::entry& found, int (*describe)(const char*, struct stat*))
{
    struct stat status {};
    if (describe(path.c_str(), &status) != 0) {
        found.exists = false;
        return errno == ENOENT;
    }
    fill(status, found);
    return true;
}

} // namespace

namespace platform {

std::uint64_t currentuser() { return ::geteuid(); }

int openexisting(const std::string& path, bool forupdate)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), (forupdate ? O_RDWR : O_RDONLY) | openflags | O_NOFOLLOW);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Opened without blocking, a file under a lease that must be broken first gives EWOULDBLOCK
// while its holder is told to let go.
bool heldforamoment(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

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

bool describepath(const std::string& path, entry& found) { return describename(path, found, ::stat); }

bool describelink(const std::string& path, entry& found) { return describename(path, found, ::lstat); }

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

int createnew(const std::string& path)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool copyattributes(int descriptor, const std::string& original, const entry& like, std::string& failed)
{
    struct stat now {};
    failed = "its attributes";
    if (::fstat(descriptor, &now) != 0) {
        return false;
    }
    if (!like.exists) {
        // What a file made the usual way would have had.
#if defined(__linux__)
        bool inherited = false;
        failed = "the default access list of its folder";
        if (!inheritaccesslist(descriptor, folderof(original), inherited)) {
            return false;
        }
        if (inherited) {
            failed.clear();
            return true;
        }
#endif
        static const mode_t mask = [] {
            const mode_t current = ::umask(077);
            ::umask(current);
            return current;
        }();
        failed = "its permission bits";
        const mode_t mode = 0666 & ~mask;
        if ((now.st_mode & 07777) != mode && ::fchmod(descriptor, mode) != 0) {
            return false;
        }
        failed.clear();
        return true;
    }
    // The owner first, since a change of owner may clear mode bits; the access list before the
    // mode, which then sets the list's mask to the old table's group bits again.
    copyowner(descriptor, now, like);
#if defined(__linux__)
    if (!copyextendedattributes(descriptor, original, failed)) {
        return false;
    }
#else
    static_cast<void>(original);
#endif
    failed = "its permission bits";
    if (::fstat(descriptor, &now) != 0) {
        return false;
    }
    const auto mode = static_cast<mode_t>(like.mode & 0777);
    // A filesystem that keeps no modes (FAT) gives every file the same; asking it to change
    // nothing would only fail.
    if ((now.st_mode & 07777) != mode && ::fchmod(descriptor, mode) != 0) {
        return false;
    }
    failed.clear();
    return true;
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

bool sync(int descriptor, bool dataonly)
{
#if defined(__linux__)
    // A file written in place without a change of length needs its data and nothing more.
    if (dataonly) {
        return ::fdatasync(descriptor) == 0 || unsupported(errno);
    }
#else
    static_cast<void>(dataonly);
#endif
    return fullsync(descriptor) || unsupported(errno);
}

bool close(int descriptor)
{
    // POSIX leaves the descriptor's state after EINTR open; on Linux it is closed already.
    return ::close(descriptor) == 0 || errno == EINTR;
}

void closeunchecked(int descriptor) noexcept { static_cast<void>(::close(descriptor)); }

bool removefile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void removeunchecked(const std::string& path) noexcept { static_cast<void>(::unlink(path.c_str())); }

std::string renameover(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    return std::generic_category().message(errno);
}

bool exchange(const std::string& first, const std::string& second)
{
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned exchangeflag = 2; // RENAME_EXCHANGE
    if (::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), exchangeflag) == 0) {
        return true;
    }
    if (unsupported(errno)) {
        errno = ENOSYS;
    }
    return false;
#else
    static_cast<void>(first);
    static_cast<void>(second);
    errno = ENOSYS;
    return false;
#endif
}

std::string renamefresh(const std::string& from, const std::string& to, bool& taken)
{
    taken = false;
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned noreplaceflag = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noreplaceflag) == 0) {
        return {};
    }
    if (!unsupported(errno)) {
        taken = errno == EEXIST;
        return std::generic_category().message(errno);
    }
#endif
    // Without the flag: the name is one nobody else makes, checked free first.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        taken = true;
        return std::generic_category().message(EEXIST);
    }
    return renameover(from, to);
}

bool listfolder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    errno = 0;
    while (const dirent* each = ::readdir(listing)) {
        const std::string name = each->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int reason = errno;
    ::closedir(listing);
    errno = reason;
    return reason == 0;
}

int openfolder(const std::string& folder)
{
    int descriptor = -1;
    do {
        descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool syncfolder(int folderdescriptor) { return fullsync(folderdescriptor) || unsupported(errno); }

bool syncfilesystem(int descriptor)
{
#if defined(__linux__) && defined(SYS_syncfs)
    return ::syscall(SYS_syncfs, descriptor) == 0;
#else
    static_cast<void>(descriptor);
    errno = ENOSYS;
    return false;
#endif
}

const bool openfilesresistremoval = false;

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
