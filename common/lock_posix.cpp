/*
 * Opens a folder and polls a non-blocking flock on it until the lock is taken, turns out to be
 * unsupported, or the deadline passes. The resulting folderlock owns the descriptor, and with it
 * the lock: a move leaves -1 behind, so that release closes it once.
 */
#include "lock.hpp"

#include "platformfile.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

enum class lockstate { held, busy, unsupported };

// One attempt, without waiting, at an advisory lock on an open folder.
lockstate trylock(int folderdescriptor, bool exclusive)
{
    int locked = -1;
    do {
        // LOCK_NB makes a conflicting lock fail with EWOULDBLOCK instead of blocking, which would
        // keep lockfolder from checking its deadline.
        locked = ::flock(folderdescriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return lockstate::held;
    }
    return errno == EWOULDBLOCK ? lockstate::busy : lockstate::unsupported;
}

} // namespace

folderlock::folderlock(int descriptor, std::string folder, bool held)
    : fd(descriptor), path(std::move(folder)), locked(held)
{
}

folderlock::~folderlock() { release(); }

folderlock::folderlock(folderlock&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)), locked(std::exchange(other.locked, false))
{
}

folderlock& folderlock::operator=(folderlock&& other) noexcept
{
    if (this != &other) {
        // Lets go of the folder held so far; overwriting fd first would leak it, still locked.
        release();
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
        locked = std::exchange(other.locked, false);
    }
    return *this;
}

void folderlock::release() noexcept
{
    if (fd >= 0) {
        platform::closeunchecked(fd); // closing lets go of the lock
    }
    fd = -1;
    locked = false;
}

folderlock lockfolder(const std::string& folder, bool exclusive, const std::string& busy)
{
    const int descriptor = platform::openfolder(folder);
    if (descriptor < 0) {
        return folderlock(-1, folder, false);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lockpatienceseconds);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        switch (trylock(descriptor, exclusive)) {
        case lockstate::held: return folderlock(descriptor, folder, true);
        // The folder stays open here, so descriptor() can be valid while held() is false.
        case lockstate::unsupported: return folderlock(descriptor, folder, false);
        case lockstate::busy: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // No folderlock owns the descriptor yet, so it has to be closed before the throw.
            platform::closeunchecked(descriptor);
            throw std::runtime_error(busy);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}
