#include "platformfile.hpp"
#include "platformfile_macos.hpp"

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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

namespace {

using platform::access;

constexpr int openflags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The reason the call that just failed gave; one that failed without saying is still a failure.
std::error_code failure() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

std::error_code errorof(int error) { return {error, std::generic_category()}; }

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
    found.links = static_cast<std::uint64_t>(status.st_nlink);
}

// What a filesystem says when it cannot do a call at all (some FUSE and network filesystems).
bool unsupported(int error) { return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// A call that the filesystem cannot make at all counts as done.
std::error_code unlessunsupported(bool done) { return done || unsupported(errno) ? std::error_code() : failure(); }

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

int openretrying(const char* path, int flags, mode_t mode = 0)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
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

std::string describeattribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 ? "the access list" : std::string("the attribute ") + name;
}

// The names of the original's extended attributes, each ended by a null; none where its
// filesystem keeps none.
std::error_code listattributes(const std::string& original, std::vector<char>& names)
{
    names.resize(1024);
    for (;;) {
        const ssize_t length = ::listxattr(original.c_str(), names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return {};
        }
        if (errno != ERANGE) {
            names.clear();
            return unlessunsupported(false); // a filesystem without them has none to keep
        }
        names.resize(names.size() * 4);
    }
}

std::error_code copyattribute(int descriptor, const std::string& original, const char* name)
{
    const ssize_t size = ::getxattr(original.c_str(), name, nullptr, 0);
    if (size < 0) {
        return failure();
    }
    std::vector<char> value(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::getxattr(original.c_str(), name, value.data(), value.size());
    if (got < 0 || ::fsetxattr(descriptor, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
        return failure();
    }
    return {};
}

platform::attributefailure copyextendedattributes(int descriptor, const std::string& original)
{
    std::vector<char> names;
    if (const std::error_code error = listattributes(original, names)) {
        return {error, "its attributes"};
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!carried(name)) {
            continue;
        }
        if (const std::error_code error = copyattribute(descriptor, original, name)) {
            return {error, describeattribute(name)};
        }
    }
    return {};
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
std::error_code readdefaultaccesslist(const std::string& folder, std::string& list)
{
    list.clear();
    for (;;) {
        const ssize_t size = ::getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0);
        if (size < 0) {
            return errno == ENODATA ? std::error_code() : unlessunsupported(false);
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) {
            list.clear();
            return errno == ENODATA ? std::error_code() : unlessunsupported(false);
        }
    }
}

// A new file in a folder with a default access list is given what open(O_CREAT, 0666) would have
// given it there; inherited tells whether the folder had one. Setting the list sets the mode.
platform::attributefailure inheritaccesslist(int descriptor, const std::string& folder, bool& inherited)
{
    const char* const what = "the default access list of its folder";
    std::string list;
    inherited = false;
    if (const std::error_code error = readdefaultaccesslist(folder, list)) {
        return {error, what};
    }
    if (list.empty()) {
        return {};
    }
    limittonewfilemode(list);
    inherited = true;
    if (::fsetxattr(descriptor, "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
        return {failure(), what};
    }
    return {};
}
#elif defined(__APPLE__)
using platform::macos::copyextendedattributes; // fcopyfile
#else
platform::attributefailure copyextendedattributes(int, const std::string&) { return {}; } // none kept
#endif

// The permission bits a file gets, unless the filesystem keeps none (FAT gives every file the
// same, and asking it to change nothing would only fail).
platform::attributefailure setmode(int descriptor, mode_t mode)
{
    struct stat now {};
    if (::fstat(descriptor, &now) != 0 || ((now.st_mode & 07777) != mode && ::fchmod(descriptor, mode) != 0)) {
        return {failure(), "its permission bits"};
    }
    return {};
}

// What a file made the usual way would have had.
mode_t usualmode()
{
    static const mode_t mask = [] {
        const mode_t current = ::umask(077);
        ::umask(current);
        return current;
    }();
    return 0666 & ~mask;
}

// A name described by stat (its links followed) or lstat (a link itself); one that does not exist
// is described as such, without an error.
std::error_code describename(const std::string& path, platform::entry& found,
                             int (*describe)(const char*, struct stat*))
{
    struct stat status {};
    if (describe(path.c_str(), &status) != 0) {
        found.exists = false;
        return errno == ENOENT ? std::error_code() : failure();
    }
    fill(status, found);
    return {};
}

std::error_code openexisting(const std::string& path, access mode, int& descriptor)
{
    descriptor = openretrying(path.c_str(), (mode == access::update ? O_RDWR : O_RDONLY) | openflags | O_NOFOLLOW);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code makeblocking(int descriptor, access mode)
{
    return ::fcntl(descriptor, F_SETFL, mode == access::update ? O_RDWR : O_RDONLY) == 0 ? std::error_code()
                                                                                         : failure();
}

std::error_code describeopen(int descriptor, platform::entry& found)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return failure();
    }
    fill(status, found);
    return {};
}

std::error_code describepath(const std::string& path, platform::entry& found)
{
    return describename(path, found, ::stat);
}

std::error_code describelink(const std::string& path, platform::entry& found)
{
    return describename(path, found, ::lstat);
}

std::error_code readlink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return failure();
        }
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

std::error_code createnew(const std::string& path, int& descriptor)
{
    descriptor = openretrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor < 0 ? failure() : std::error_code();
}

platform::attributefailure copyattributes(int descriptor, const std::string& original, const platform::entry& like)
{
    if (!like.exists) {
#if defined(__linux__)
        bool inherited = false;
        platform::attributefailure failed = inheritaccesslist(descriptor, folderof(original), inherited);
        if (failed.error || inherited) {
            return failed;
        }
#endif
        return setmode(descriptor, usualmode());
    }
    struct stat now {};
    if (::fstat(descriptor, &now) != 0) {
        return {failure(), "its attributes"};
    }
    // The owner first, since a change of owner may clear mode bits; the access list before the
    // mode, which then sets the list's mask to the old table's group bits again.
    copyowner(descriptor, now, like);
    if (platform::attributefailure failed = copyextendedattributes(descriptor, original); failed.error) {
        return failed;
    }
    return setmode(descriptor, static_cast<mode_t>(like.mode & 0777));
}

std::error_code readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                       std::size_t& transferred)
{
    ssize_t got = -1;
    do {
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
        put = ::pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    transferred = put < 0 ? 0 : static_cast<std::size_t>(put);
    return put < 0 ? failure() : std::error_code();
}

std::error_code sync(int descriptor, platform::syncscope scope)
{
#if defined(__linux__)
    if (scope == platform::syncscope::data) {
        return unlessunsupported(::fdatasync(descriptor) == 0);
    }
#else
    static_cast<void>(scope);
#endif
    return unlessunsupported(fullsync(descriptor));
}

std::error_code close(int descriptor)
{
    // POSIX leaves the descriptor's state after EINTR open; on Linux it is closed already.
    return ::close(descriptor) == 0 || errno == EINTR ? std::error_code() : failure();
}

std::error_code removefile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? std::error_code() : failure();
}

std::error_code renameover(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : failure();
}

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2 with its flags; function_not_supported where the system or filesystem lacks them.
std::error_code renamewithflags(const std::string& from, const std::string& to, unsigned flags)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
        return {};
    }
    return unsupported(errno) ? std::make_error_code(std::errc::function_not_supported) : failure();
}
#elif defined(__APPLE__)
using platform::macos::renamewithflags; // renameatx_np
#else
std::error_code renamewithflags(const std::string&, const std::string&, unsigned) { return errorof(ENOSYS); }
#endif

std::error_code exchange(const std::string& first, const std::string& second)
{
    constexpr unsigned exchangeflag = 2; // RENAME_EXCHANGE
    return renamewithflags(first, second, exchangeflag);
}

std::error_code renamefresh(const std::string& from, const std::string& to)
{
    constexpr unsigned noreplaceflag = 1; // RENAME_NOREPLACE
    const std::error_code error = renamewithflags(from, to, noreplaceflag);
    if (error != std::errc::function_not_supported) {
        return error;
    }
    // Without the flag: the name is one nobody else makes, checked free first.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        return errorof(EEXIST);
    }
    return renameover(from, to);
}

std::error_code listfolder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return failure();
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

std::error_code openfolder(const std::string& folder, int& descriptor)
{
    descriptor = openretrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code checkremovable(const std::string& folder)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    const int descriptor = openretrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return {}; // a folder that cannot be opened tells nothing here; the renames will
    }
    int flags = 0;
    const bool known = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    if (known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return errorof(EPERM);
    }
#else
    static_cast<void>(folder);
#endif
    return {};
}

std::error_code syncfolder(int folderdescriptor) { return unlessunsupported(fullsync(folderdescriptor)); }

std::error_code syncfilesystem(int descriptor)
{
#if defined(__linux__) && defined(SYS_syncfs)
    return ::syscall(SYS_syncfs, descriptor) == 0 ? std::error_code() : failure();
#else
    static_cast<void>(descriptor);
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

constexpr platform::calls systemtable{
    openexisting,   makeblocking, describeopen, describepath, describelink,   readlink,   createnew,
    copyattributes, readat,       writeat,      sync,         close,          removefile, renameover,
    exchange,       renamefresh,  listfolder,   openfolder,   checkremovable, syncfolder, syncfilesystem,
};

platform::calls replaceable = systemtable;

} // namespace

namespace platform {

calls& systemcalls() { return replaceable; }

const calls& originalcalls() { return systemtable; }

std::uint64_t currentuser() { return ::geteuid(); }

// Opened without blocking, a file under a lease that must be broken first gives EWOULDBLOCK
// while its holder is told to let go.
bool heldforamoment(const std::error_code& error)
{
    return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

const bool renameswrittenthrough = false;

const bool openfilesresistremoval = false;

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
