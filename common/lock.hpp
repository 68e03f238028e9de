#pragma once

#include <string>

// Runs in one folder take turns through an advisory lock on it, so that a run never clears what
// another run still uses.

// How long a run waits for another to let go of the folder before it gives up.
constexpr int lockpatienceseconds = 5;

// An advisory lock on a folder, held until it is released or destroyed. Where the folder cannot
// be opened or its filesystem takes no locks, the lock is not held and the job goes on without.
class folderlock {
public:
    folderlock() = default;
    folderlock(int descriptor, std::string folder, bool held);
    ~folderlock();
    folderlock(folderlock&& other) noexcept;
    folderlock& operator=(folderlock&& other) noexcept;
    folderlock(const folderlock&) = delete;
    folderlock& operator=(const folderlock&) = delete;

    bool held() const { return locked; }
    int descriptor() const { return fd; } // the folder, open, or -1
    const std::string& folder() const { return path; }
    void release() noexcept;

private:
    int fd = -1;
    std::string path;
    bool locked = false;
};

// Takes the lock, shared by readers or exclusive for a replacement, waiting at most
// lockpatienceseconds for another run; one that holds it longer makes this throw
// std::runtime_error with the text given.
folderlock lockfolder(const std::string& folder, bool exclusive, const std::string& busy);
