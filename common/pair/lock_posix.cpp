#include "pair/lock.hpp"

#include "pair/ownnames.hpp"
#include "platform/platformfile.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace {

// 0 or the error; EWOULDBLOCK where another holds it.
int flocknow(int descriptor, int operation)
{
    int locked = -1;
    do {
        locked = ::flock(descriptor, operation | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

int lockoperation(lockmode mode) { return mode == lockmode::exclusive ? LOCK_EX : LOCK_SH; }

// A folder that someone may write to and search but not read: they can lock only through the
// file, so every run there does.
bool lockedthroughfile(const std::string& folder)
{
    platform::entry found;
    if (platform::systemcalls().describepath(folder, found)) {
        return false;
    }
    const unsigned classes[] = {found.mode >> 6, found.mode >> 3, found.mode};
    return std::any_of(std::begin(classes), std::end(classes),
                       [](unsigned bits) { return (bits & 3u) == 3u && (bits & 4u) == 0u; });
}

std::string lockfileof(const std::string& folder)
{
    return folder == "." ? std::string(lockfilename) : folder + "/" + lockfilename;
}

// Whether the open lock file is still the one at its name: the run before may have removed it
// after this one opened it, and a run that came meanwhile locks the new one.
bool stillatname(int descriptor, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::string reasonof(int error) { return std::generic_category().message(error); }

#if defined(__linux__)
// A small file of /proc, whole; empty where it cannot be read. Plain reads, since the stream
// library would cost every run its start-up and memory.
std::string readproc(const std::string& path)
{
    std::string text;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return text;
    }
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(descriptor, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// The words of a line, as spaces part them.
std::vector<std::string> wordsof(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t start = line.find_first_not_of(' '); start != std::string::npos;) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(' ', end);
    }
    return words;
}

// Whether a lock's file, as /proc/locks writes it ("fe:00:10993698", major and minor in hex),
// is this one.
bool samelockedfile(const std::string& file, dev_t device, ino_t inode)
{
    char wanted[64];
    const int length = std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                                     static_cast<unsigned long long>(inode));
    return length > 0 && file == wanted;
}

// The name of the process that holds an flock on the file, from /proc/locks; empty where none
// of the tools does, or where that cannot be told.
std::string flockholder(dev_t device, ino_t inode)
{
    const std::string locks = readproc("/proc/locks");
    for (std::size_t start = 0; start < locks.size();) {
        const std::size_t end = std::min(locks.find('\n', start), locks.size());
        // "1: FLOCK  ADVISORY  WRITE 1463 fe:00:10993698 0 EOF"; a waiter's line has "->" second.
        const std::vector<std::string> words = wordsof(locks.substr(start, end - start));
        start = end + 1;
        if (words.size() < 6 || words[1] != "FLOCK" || !samelockedfile(words[5], device, inode) ||
            words[4].find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string name = readproc("/proc/" + words[4] + "/comm");
        name.resize(std::min(name.find('\n'), name.size()));
        if (name == "tabcraft" || name == "tabgraft") {
            return name;
        }
    }
    return {};
}
#endif

} // namespace

folderlock::attempt folderlock::trylock(lockmode mode, std::string& reason)
{
    if (token < 0 && !lockedthroughfile(path)) {
        if (fd < 0) {
            static_cast<void>(platform::systemcalls().openfolder(path, fd)); // -1 where it cannot be opened
        }
        if (fd >= 0) {
            const int error = flocknow(fd, lockoperation(mode));
            if (error == 0) {
                locked = true;
                return attempt::held;
            }
            if (error == EWOULDBLOCK) {
                return attempt::busy;
            }
        }
    }
    // The folder cannot be opened, or takes no lock: the file beside the tables stands for it.
    const std::string file = lockfileof(path);
    for (;;) {
        if (token < 0) {
            const int descriptor = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            struct stat status {};
            if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
                const int error = descriptor < 0 ? errno : EINVAL;
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
                reason = "cannot be locked through " + file + " (" +
                         (descriptor >= 0 ? std::string("it is not a regular file") : reasonof(error)) + ")";
                // A run that may not write here cannot change the tables either.
                return error == EACCES || error == EROFS || error == EPERM ? attempt::none : attempt::refused;
            }
            token = descriptor;
        }
        const int descriptor = static_cast<int>(token);
        const int error = flocknow(descriptor, lockoperation(mode));
        if (error == EWOULDBLOCK) {
            return attempt::busy;
        }
        if (error != 0) {
            reason = "takes no locks (" + reasonof(error) + ")";
            release();
            return attempt::refused;
        }
        if (stillatname(descriptor, file)) {
            locked = true;
            return attempt::held;
        }
        ::close(descriptor);
        token = -1;
    }
}

std::string folderlock::holder() const
{
#if defined(__linux__)
    struct stat status {};
    const int lockedfile = token >= 0 ? static_cast<int>(token) : fd;
    if (lockedfile >= 0 && ::fstat(lockedfile, &status) == 0) {
        return flockholder(status.st_dev, status.st_ino);
    }
#endif
    return {};
}

void folderlock::release() noexcept
{
    if (token >= 0) {
        const int descriptor = static_cast<int>(token);
        // The last run to let go removes the file; one that waited for it finds it gone and
        // locks the next.
        const std::string file = lockfileof(path);
        if (locked && flocknow(descriptor, LOCK_EX) == 0 && stillatname(descriptor, file)) {
            ::unlink(file.c_str());
        }
        ::close(descriptor);
    }
    if (fd >= 0) {
        platform::closeunchecked(fd); // closing lets go of the lock
    }
    token = -1;
    fd = -1;
    locked = false;
}
