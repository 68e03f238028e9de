#pragma once

#include "files/filelayer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs that share a table take turns: each locks every folder its names lead to (where the
// tables, their temporaries and the marker are), in one order for all runs, so that two runs
// never wait for each other; a run never clears what another still uses, nor puts an old table
// back beside another run's new one.
//
// On POSIX a folder is locked with flock on the folder itself. Where that cannot be had (a
// folder that anyone may write to and search but not read, mode 0333 say, or one whose
// filesystem refuses locks on folders) every run locks the file ".maps.dat.mac.lock" in it
// instead: made by the first run that needs it and removed by the last, and checked after
// locking to be the one at that name still. On Windows a named mutex built from the folder's
// volume serial number and file index; the system lets go of it when its process ends.
//
// The locks are advisory: anyone who may read the folder (or open the lock file) can hold one.

// How long a run waits for another to let go of the folder before it gives up.
constexpr int lockpatienceseconds = 5;

enum class lockmode { shared, exclusive };

// The lock file's name, in every folder that is locked through a file.
inline constexpr const char* lockfilename = ".maps.dat.mac.lock";

// The lock of one folder, held until it is released or destroyed.
class folderlock {
public:
    folderlock() = default;
    folderlock(std::string folder, const fileidentity& identity);
    ~folderlock();
    folderlock(folderlock&& other) noexcept;
    folderlock& operator=(folderlock&& other) noexcept;
    folderlock(const folderlock&) = delete;
    folderlock& operator=(const folderlock&) = delete;

    bool held() const { return locked; }
    int descriptor() const { return fd; } // the folder, open, or -1
    const std::string& folder() const { return path; }
    const fileidentity& identity() const { return id; }
    void release() noexcept;

    // For the platform's half (lock_posix.cpp, lock_windows.cpp) alone.
    // refused: no lock can be had, and reason says why, as in "the current folder REASON";
    // none: none can be made here, and since the run may not write here, it cannot change the
    // tables either.
    enum class attempt { held, busy, refused, none };
    attempt trylock(lockmode mode, std::string& reason);
    std::string holder() const; // the tool that holds it, where that can be told; else empty

private:
    std::string path;
    fileidentity id;
    int fd = -1;             // the folder, open for its lock and its syncs
    std::intptr_t token{-1}; // the lock file's descriptor, or the mutex
    bool locked = false;
};

// The locks of every folder a set of names leads to.
class folderlocks {
public:
    bool held() const; // every folder is locked
    // The lock held on the folder of that identity, whose descriptor() the calls on the names in
    // it go through; nullptr where none is held.
    const folderlock* holding(const fileidentity& folder) const;
    void release() noexcept;

    std::vector<folderlock> folders; // in the order they were locked
};

struct lockrequest {
    std::vector<std::string> names; // whose folders are locked, links followed
    lockmode mode = lockmode::exclusive;
    std::string busy;                                // thrown after lockpatienceseconds
    std::function<void(const std::string&)> waiting; // told once, when the run starts to wait
    bool mustturn = true; // false: the run may go on where no lock can be had (it checks instead)
};

// Locks every folder the names lead to, shared by readers or exclusive for a replacement, and
// checks afterwards that the names lead there still. Waits at most lockpatienceseconds for
// another run, saying so once ("another run of tabcraft is using ..."); one that holds on longer
// makes this throw std::runtime_error with the busy text. Where no lock can be had and the run
// must take turns, it throws with a line that says why.
folderlocks lockfolders(const lockrequest& request);
