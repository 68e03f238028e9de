/*
 * Carries out file, folder, lock and rename operations with POSIX calls and hands them out as one
 * table of function pointers. systemtable builds the constant table on first use, and replaceable
 * holds a mutable copy that callers reach through systemcalls, so one entry can be swapped for the
 * whole program. The functions mostly return an empty error_code on success and otherwise an error
 * made from errno, so nothing that may change errno can come between a failed call and that step.
 * Files are named by a whole path or by a folderat and a name, which descriptorof and namein turn
 * into arguments for the calls ending in at. Operations that a platform lacks answer
 * function_not_supported.
 */
#include "platform/platformfile.hpp"
#include "platform/macos/platformfile_macos.hpp"

#include "platform/posix/posixattributes.hpp"
#include "platform/posix/posixdecisions.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// O_NONBLOCK keeps the open of a FIFO without a writer from waiting, O_NOCTTY keeps a terminal
// from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
// later. makeblocking takes O_NONBLOCK off again.
constexpr int openflags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Called by fill for what is not a regular file, so the last return is left for types without a
// test of their own. The link case is met only with a status from lstat or fstatat with
// AT_SYMLINK_NOFOLLOW, since stat and fstat describe what a link leads to.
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
    // For a folder or device st_size is no count of bytes to read, so it is given as 0.
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    // An inode number is unique only within its filesystem, so the device number has to go with
    // it.
    found.identity = {
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true, 0, {}};
    // Drops the file type and keeps the permissions with the set-user-id, set-group-id and sticky
    // bits: 0100644 becomes 0644, and 0102644 becomes 02644, which setmode then sees as different
    // from 0644.
    found.mode = static_cast<unsigned>(status.st_mode & 07777);
    found.owner = status.st_uid;
    found.group = status.st_gid;
    found.links = static_cast<std::uint64_t>(status.st_nlink);
}

#if defined(F_FULLFSYNC)
// Gives the variadic fcntl the one-argument form of fsync, so that both can be passed as function
// pointers.
int fullfsync(int descriptor) { return ::fcntl(descriptor, F_FULLFSYNC); }
#endif

// True on success; a false result leaves the reason in errno for the caller.
bool fullsync(int descriptor)
{
#if defined(F_FULLFSYNC)
    // Where fsync leaves the data in the drive's cache (macOS), this is what reaches the disk.
    return platform::posix::syncfullyorplainly(descriptor, fullfsync, ::fsync);
#else
    return ::fsync(descriptor) == 0;
#endif
}

// A signal may interrupt an open that has to wait, so EINTR means try again. The mode counts only
// when flags hold O_CREAT.
int openretrying(const char* path, int flags, mode_t mode = 0)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A name described by stat (its links followed) or lstat (a link itself); one that does not exist
// is described as such, without an error.
std::error_code describename(const std::string& path, platform::entry& found,
                             int (*describe)(const char*, struct stat*))
{
    struct stat status {};
    if (describe(path.c_str(), &status) != 0) {
        // Only exists is set here, and the other fields keep what the caller passed in. Reasons
        // other than ENOENT, such as EACCES on a folder along the path, are returned as errors
        // even though exists is false then too.
        found.exists = false;
        return errno == ENOENT ? std::error_code() : failure();
    }
    fill(status, found);
    return {};
}

// O_NOFOLLOW refuses a link as the last part of the path, while links among the folders before it
// are still followed. The descriptor is -1 on failure.
std::error_code openexisting(const std::string& path, access mode, int& descriptor)
{
    descriptor = openretrying(path.c_str(), (mode == access::update ? O_RDWR : O_RDONLY) | openflags | O_NOFOLLOW);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code makeblocking(int descriptor, access mode)
{
    // F_SETFL replaces the status flags as a whole, so leaving O_NONBLOCK out clears it. The
    // access mode given along with it cannot change how the file was opened.
    return ::fcntl(descriptor, F_SETFL, mode == access::update ? O_RDWR : O_RDONLY) == 0 ? std::error_code()
                                                                                         : failure();
}

// Describes the open file itself, whatever its name has come to stand for since. On failure found
// is left untouched, unlike in describename.
std::error_code describeopen(int descriptor, platform::entry& found)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return failure();
    }
    fill(status, found);
    return {};
}

// Links are followed, so found.link is false here and a link whose target is gone counts as not
// existing.
std::error_code describepath(const std::string& path, platform::entry& found)
{
    return describename(path, found, ::stat);
}

// A link whose target is gone still exists here, with found.link true.
std::error_code describelink(const std::string& path, platform::entry& found)
{
    return describename(path, found, ::lstat);
}

std::error_code readlink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        // The call neither ends the text with a zero nor tells that it was cut short, so a
        // completely filled buffer has to count as cut. A target of 300 bytes first gives 256,
        // which is not below the size, and then 300 in a buffer of 512; one of exactly 256 takes
        // the second round too.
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

// O_EXCL makes the call fail with EEXIST when the name is taken, even by a link that leads
// nowhere. The file starts with no more than 0600, so others cannot open it before
// copyposixattributes gives it its final mode.
std::error_code createnew(const std::string& path, int& descriptor)
{
    descriptor = openretrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor < 0 ? failure() : std::error_code();
}

// Reads at the offset without moving the descriptor's own position. Fewer bytes than asked for is
// no error, and zero for a length above zero means the end of the file, so the caller has to go by
// transferred.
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

// A short write is reported as success with a smaller transferred, so the caller has to go on from
// offset plus transferred until all is written.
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
    // fdatasync may leave out details such as the times but still writes what is needed to read
    // the data back, a new size included. On other systems both scopes get the full sync.
    if (scope == platform::syncscope::data) {
        return unlessunsupported(::fdatasync(descriptor) == 0);
    }
#else
    static_cast<void>(scope);
#endif
    return unlessunsupported(fullsync(descriptor));
}

// Not repeated after EINTR, since the number may by then belong to another file just opened.
std::error_code close(int descriptor)
{
    // POSIX leaves the descriptor's state after EINTR open; on Linux it is closed already.
    return ::close(descriptor) == 0 || errno == EINTR ? std::error_code() : failure();
}

// Takes away the name; the contents last while another link or an open descriptor holds them.
std::error_code removefile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? std::error_code() : failure();
}

// Replaces an existing target in one step, so its name is never missing. Both paths have to be on
// one filesystem, else the call fails with EXDEV.
std::error_code renameover(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : failure();
}

#if defined(__linux__) && defined(SYS_renameat2)
// renameat2 with its flags, both names in one folder; function_not_supported where the system or
// filesystem lacks them.
std::error_code renamewithflags(int folder, const char* from, const char* to, unsigned flags)
{
    // Called by number, so a C library without a renameat2 function of its own will do.
    if (::syscall(SYS_renameat2, folder, from, folder, to, flags) == 0) {
        return {};
    }
    return unsupported(errno) ? std::make_error_code(std::errc::function_not_supported) : failure();
}
#elif defined(__APPLE__)
using platform::macos::renamewithflags; // renameatx_np
#else
std::error_code renamewithflags(int, const char*, const char*, unsigned)
{
    return std::make_error_code(std::errc::function_not_supported);
}
#endif

constexpr unsigned noreplaceflag = 1; // RENAME_NOREPLACE
constexpr unsigned exchangeflag = 2;  // RENAME_EXCHANGE

// The calls on names in a folder: relative to its descriptor, or, where it has none, to the
// current folder with the folder's path put before the name.
int descriptorof(const platform::folderat& folder) { return folder.descriptor >= 0 ? folder.descriptor : AT_FDCWD; }

// Has to be used together with descriptorof on the same folder. With a descriptor the bare name is
// enough; without one, folder "data" and name "a.csv" give "data/a.csv", and folder "." gives
// "a.csv".
std::string namein(const platform::folderat& folder, const std::string& name)
{
    if (folder.descriptor >= 0) {
        return name;
    }
    return folder.path == "." ? name : folder.path + "/" + name;
}

std::error_code openfolderpath(const std::string& folder, int& descriptor)
{
#if defined(O_PATH)
    // An O_PATH descriptor only marks the place, so it needs no permission to read the folder, but
    // it cannot be read or synced itself. listfolderat therefore opens the folder anew, and
    // openfolder gives a descriptor fit for syncfolder.
    descriptor = openretrying(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return descriptor < 0 ? failure() : std::error_code();
#else
    static_cast<void>(folder);
    // With a negative descriptor a folderat falls back to its path, so a caller can go on without
    // this call.
    descriptor = -1;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

// Describes a link itself, as describelink does, and like it reports a missing name through exists
// and not as an error.
std::error_code describeat(const platform::folderat& folder, const std::string& name, platform::entry& found)
{
    struct stat status {};
    if (::fstatat(descriptorof(folder), namein(folder, name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        found.exists = false;
        return errno == ENOENT ? std::error_code() : failure();
    }
    fill(status, found);
    return {};
}

int openatretrying(const platform::folderat& folder, const std::string& name, int flags, mode_t mode = 0)
{
    const std::string path = namein(folder, name);
    int descriptor = -1;
    do {
        descriptor = ::openat(descriptorof(folder), path.c_str(), flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

std::error_code openexistingat(const platform::folderat& folder, const std::string& name, access mode, int& descriptor)
{
    descriptor = openatretrying(folder, name, (mode == access::update ? O_RDWR : O_RDONLY) | openflags | O_NOFOLLOW);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code createnewat(const platform::folderat& folder, const std::string& name, int& descriptor)
{
    descriptor = openatretrying(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor < 0 ? failure() : std::error_code();
}

std::error_code removeat(const platform::folderat& folder, const std::string& name)
{
    // With flags of 0 unlinkat does not remove folders; that would take AT_REMOVEDIR.
    return ::unlinkat(descriptorof(folder), namein(folder, name).c_str(), 0) == 0 ? std::error_code() : failure();
}

std::error_code renameoverat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    const int at = descriptorof(folder);
    return ::renameat(at, namein(folder, from).c_str(), at, namein(folder, to).c_str()) == 0 ? std::error_code()
                                                                                             : failure();
}

// Both names have to exist. They trade files in one step, so at no moment is either name missing.
std::error_code exchangeat(const platform::folderat& folder, const std::string& first, const std::string& second)
{
    return renamewithflags(descriptorof(folder), namein(folder, first).c_str(), namein(folder, second).c_str(),
                           exchangeflag);
}

// Fails with EEXIST where the target exists, in the same step as the rename, so no other process
// can slip a file in between a check and the move.
std::error_code renamenoreplaceat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    return renamewithflags(descriptorof(folder), namein(folder, from).c_str(), namein(folder, to).c_str(),
                           noreplaceflag);
}

// Gives the file a second name and fails if that name is taken. With flags of 0 a symbolic link is
// linked itself, not its target.
std::error_code linkat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    const int at = descriptorof(folder);
    return ::linkat(at, namein(folder, from).c_str(), at, namein(folder, to).c_str(), 0) == 0 ? std::error_code()
                                                                                              : failure();
}

// Takes over the listing and closes it. Names are added to what the vector already holds, and
// those read before a failure stay in it.
std::error_code listnames(DIR* listing, std::vector<std::string>& names)
{
    // readdir tells the end from a failure only by errno.
    errno = 0;
    while (const dirent* each = ::readdir(listing)) {
        const std::string name = each->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Kept before closedir, which may change errno.
    const int reason = errno;
    ::closedir(listing);
    return reason == 0 ? std::error_code() : errorof(reason);
}

std::error_code listfolderat(const platform::folderat& folder, std::vector<std::string>& names)
{
    if (folder.descriptor < 0) {
        DIR* listing = ::opendir(folder.path.c_str());
        return listing == nullptr ? failure() : listnames(listing, names);
    }
    // The listing takes a descriptor of its own, read from the start.
    const int own = ::openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return failure();
    }
    // On success the listing owns the descriptor and closedir closes it too; on failure it is
    // still this function's to close.
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        // The error is taken before close can overwrite errno.
        const std::error_code error = failure();
        ::close(own);
        return error;
    }
    return listnames(listing, names);
}

std::error_code listfolder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* listing = ::opendir(folder.c_str());
    return listing == nullptr ? failure() : listnames(listing, names);
}

// Opened for reading, which the sync of a folder needs, so a folder the user may not list fails
// here.
std::error_code openfolder(const std::string& folder, int& descriptor)
{
    descriptor = openretrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return descriptor < 0 ? failure() : std::error_code();
}

#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
// The request is an unsigned long in glibc's ioctl and an int in musl's; the kernel reads 32 bits.
template <typename Request> bool readflags(int (*call)(int, Request, ...), int descriptor, int& flags)
{
    return call(descriptor, static_cast<Request>(FS_IOC_GETFLAGS), &flags) == 0;
}
#endif

// An append-only folder takes new names but lets none be removed or renamed, and an immutable one
// allows neither. Asking first gives the EPERM before a caller has relied on a rename. Where the
// flags cannot be read the answer is no error, which means only that nothing was found against it.
std::error_code checkremovable(const std::string& folder)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    const int descriptor = openretrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return {}; // a folder that cannot be opened tells nothing here; the renames will
    }
    int flags = 0;
    const bool known = readflags(::ioctl, descriptor, flags);
    ::close(descriptor);
    // A filesystem without these flags fails the request, and then flags still holds its starting
    // 0 and known is false.
    if (known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return errorof(EPERM);
    }
#elif defined(UF_APPEND)
    // macOS and the BSDs keep the flags chflags sets in the folder's status.
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && platform::posix::flagskeepentries(status.st_flags)) {
        return errorof(EPERM);
    }
#else
    static_cast<void>(folder);
#endif
    return {};
}

// A new or renamed entry is part of the folder's data, so syncing the file alone need not make its
// name last.
std::error_code syncfolder(int folderdescriptor) { return unlessunsupported(fullsync(folderdescriptor)); }

std::error_code syncfilesystem(int descriptor)
{
#if defined(__linux__) && defined(SYS_syncfs)
    // Writes out everything pending on the filesystem that holds the descriptor, not just this one
    // file.
    return ::syscall(SYS_syncfs, descriptor) == 0 ? std::error_code() : failure();
#else
    static_cast<void>(descriptor);
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

int lockoperationof(platform::lockstate state)
{
    switch (state) {
    case platform::lockstate::shared: return LOCK_SH;
    case platform::lockstate::exclusive: return LOCK_EX;
    case platform::lockstate::unlocked: break;
    }
    return LOCK_UN;
}

// Never waits for another holder. The lock belongs to the open file, so asking again on the same
// descriptor changes the lock it has; going from shared to exclusive may give up the shared one
// first, so after a refusal the caller cannot count on still holding it.
std::error_code lockopen(int descriptor, platform::lockstate state)
{
    int locked = -1;
    do {
        locked = ::flock(descriptor, lockoperationof(state) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return {};
    }
    // Given as the generic condition, which heldforamoment recognises.
    return errno == EWOULDBLOCK ? std::make_error_code(std::errc::operation_would_block) : failure();
}

int folderorcurrent(int folder) { return folder >= 0 ? folder : AT_FDCWD; }

// Without fresh only an existing file is opened; with it the file has to be new, and EEXIST tells
// that another process made it first. Reading is enough for flock, so users who may not write the
// file can lock it too. A negative folder means the current one.
std::error_code openlockfile(int folder, const std::string& name, bool fresh, unsigned mode, int& descriptor)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!fresh) {
        do {
            descriptor = ::openat(folderorcurrent(folder), name.c_str(), flags);
        } while (descriptor < 0 && errno == EINTR);
        return descriptor < 0 ? failure() : std::error_code();
    }
    // The tools run one thread, so the umask can be set aside for this one call: the file is
    // born with the mode every user of the folder needs, not one the creator's umask narrowed.
    const mode_t saved = ::umask(0);
    do {
        descriptor =
            ::openat(folderorcurrent(folder), name.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    } while (descriptor < 0 && errno == EINTR);
    // Kept at once, so that the error is the one openat gave, whatever runs before the return.
    const int reason = errno;
    ::umask(saved);
    return descriptor < 0 ? errorof(reason) : std::error_code();
}

// Plain reads, since the stream library would cost every run its start-up and memory.
std::error_code readsystemfile(const std::string& path, std::string& text)
{
    // Text is added to what the caller passed in, and the part read before a failure stays there.
    const int descriptor = openretrying(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return failure();
    }
    char chunk[4096];
    ssize_t got = 0;
    // Zero ends the loop as the end of the file; an interrupted read goes round again without
    // adding anything.
    while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // The error has to be made before close, which may change errno.
    const std::error_code reason = got < 0 ? failure() : std::error_code();
    ::close(descriptor);
    return reason;
}

// The four named mutex calls only refuse here, so that the table has no empty entries for them;
// the handle is set to -1 and never stands for anything open.
std::error_code opennamedmutex(const std::string& /*name*/, std::intptr_t& handle)
{
    handle = -1;
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code waitnamedmutex(std::intptr_t /*handle*/, platform::mutexwait& /*answer*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code releasenamedmutex(std::intptr_t /*handle*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code closenamedmutex(std::intptr_t /*handle*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

// Set entry by entry by name, so that no two entries of one signature can be swapped unseen.
platform::calls makesystemtable()
{
    // The braces set every pointer to null, so an entry forgotten below would be null and not a
    // stray address.
    platform::calls table{};
    table.openexisting = &openexisting;
    table.makeblocking = &makeblocking;
    table.describeopen = &describeopen;
    table.describepath = &describepath;
    table.describelink = &describelink;
    // readlink, close and linkat share their names with system calls. Inside this namespace the
    // plain name means the function defined above, and a leading :: means the system's.
    table.readlink = &readlink;
    table.createnew = &createnew;
    table.copyattributes = &copyposixattributes;
    table.readat = &readat;
    table.writeat = &writeat;
    table.sync = &sync;
    table.close = &close;
    table.removefile = &removefile;
    table.renameover = &renameover;
    table.listfolder = &listfolder;
    table.openfolder = &openfolder;
    table.checkremovable = &checkremovable;
    table.syncfolder = &syncfolder;
    table.syncfilesystem = &syncfilesystem;
    table.openfolderpath = &openfolderpath;
    table.describeat = &describeat;
    table.openexistingat = &openexistingat;
    table.createnewat = &createnewat;
    table.removeat = &removeat;
    table.renameoverat = &renameoverat;
    table.exchangeat = &exchangeat;
    table.renamenoreplaceat = &renamenoreplaceat;
    table.linkat = &linkat;
    table.listfolderat = &listfolderat;
    table.changeowner = &changeowner;
    table.changemode = &changemode;
    table.listattributes = &listattributes;
    table.readattribute = &readattribute;
    table.writeattribute = &writeattribute;
    table.lockopen = &lockopen;
    table.openlockfile = &openlockfile;
    table.readsystemfile = &readsystemfile;
    table.opennamedmutex = &opennamedmutex;
    table.waitnamedmutex = &waitnamedmutex;
    table.releasenamedmutex = &releasenamedmutex;
    table.closenamedmutex = &closenamedmutex;
    return table;
}

const platform::calls& systemtable()
{
    // Built on the first call and not at program start, so code that runs during static
    // initialisation can use it as well.
    static const platform::calls table = makesystemtable();
    return table;
}

platform::calls& replaceable()
{
    // A copy, so changing an entry leaves systemtable as it was and the original can be put back
    // from there.
    static platform::calls table = systemtable();
    return table;
}

} // namespace

namespace platform {

// copyposixattributes and its helpers also go through this table, so a swapped entry reaches them;
// the functions above call one another directly and do not see it.
calls& systemcalls() { return replaceable(); }

const calls& originalcalls() { return systemtable(); }

// The effective user, whose id is the owner given to new files.
std::uint64_t currentuser() { return ::geteuid(); }

// Opened without blocking, a file under a lease that must be broken first gives EWOULDBLOCK
// while its holder is told to let go.
bool heldforamoment(const std::error_code& error)
{
    // Both conditions are tested because POSIX lets EWOULDBLOCK and EAGAIN be different numbers,
    // though on Linux they are one.
    return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

facts platformfacts() { return {}; }

std::string currentfolder()
{
    std::string folder(256, '\0');
    // ERANGE means the buffer is too small for the path and its ending zero, so it doubles from
    // 256 to 512 and on. Other failures, such as a current folder that has been removed, give an
    // empty string.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    // Cuts the string at the zero getcwd wrote: "/data" leaves 5 characters of the 256.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

// Changes the folder for the whole process, so relative paths, and a folderat without a descriptor
// whose path is relative, are looked up from the new one afterwards.
std::error_code enterfolder(const std::string& folder)
{
    return ::chdir(folder.c_str()) == 0 ? std::error_code() : failure();
}

} // namespace platform
