#include "lock.hpp"

#include "platformfile.hpp"

#include <utility>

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

// Folders take no advisory locks here; a table another run holds open resists its removal.
folderlock lockfolder(const std::string& folder, bool, const std::string&) { return folderlock(-1, folder, false); }
