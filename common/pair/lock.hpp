#pragma once

#include "files/filelayer.hpp"
#include "files/folderhandle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Runs that share a table take turns: each locks every folder its names lead to (where the
// tables, their temporaries and the marker are), in one order for all runs, so that two runs
// never wait for each other; a run never clears what another still uses, nor puts an old table
// back beside another run's new one.
//
// On POSIX a folder is locked with flock on the folder itself. Where that cannot be had (a
// folder that anyone may write to and search but not read, mode 0333 say, or one whose
// filesystem refuses locks on folders) every run locks the file ".maps.dat.mac.lock" in it
// instead: made by the first run that needs it, with a mode that lets every user of the folder
// open it whatever the umask, removed by the last, and checked after locking to be the one at
// that name still. A run that must take turns and cannot open or lock it refuses. On Windows a
// named mutex built from the folder's volume serial number and file index; the system lets go of
// it when its process ends.
//
// The locks are advisory: anyone who may read the folder (or open the lock file) can hold one.

// How long a run waits for another to let go of the folder before it gives up.
constexpr int lockpatienceseconds = 5;

enum class lockmode { shared, exclusive };

// Its mode: every user who may use the folder can open it for reading, which is all flock needs.
constexpr unsigned lockfilemode = 0644;

// Who holds a lock, as far as the system tells: a process's name and number (0 where unknown),
// or nothing at all.
struct lockholder {
    std::string name;
    std::uint64_t process = 0;
};

// "another run of tabcraft (process 42) is using WHAT", "another program, flock (process 42),
// holds the lock on WHAT", or "another program or user holds the lock on WHAT".
std::string describeholder(const lockholder& holder, const std::string& what);

// For the platform's half: whoever holds an flock on the open file or folder.
lockholder lockholderof(int descriptor);

// What a lock is held through besides the folder itself: on POSIX the lock file's descriptor,
// on Windows the named mutex's handle; -1 for none.
#if defined(_WIN32)
using locktoken = std::intptr_t;
#else
using locktoken = int;
#endif

// The lock of one folder, held until it is released or destroyed. It keeps the folder open by
// the handle it was locked by (open only to be searched, in a folder the user may not read), and
// every call on the names in it goes through that handle.
class folderlock {
public:
    folderlock() = default;
    explicit folderlock(folderhandle folder);
    ~folderlock();
    folderlock(folderlock&& other) noexcept;
    folderlock& operator=(folderlock&& other) noexcept;
    folderlock(const folderlock&) = delete;
    folderlock& operator=(const folderlock&) = delete;

    bool held() const { return locked; }
    const folderhandle& handle() const { return heldfolder; }
    // Lets go without a call of its own, where the folder it borrowed is about to be closed,
    // which lets go of the lock.
    void releasewithfolder() noexcept;
    const std::string& folder() const { return path; }
    const fileidentity& identity() const { return id; }
    void release() noexcept;
    // Whether files in the folder may be renamed and removed (platform checkremovable), asked of
    // the system once for all the names in it.
    std::error_code removable() const;

    // For the platform's half (lock_posix.cpp, lock_windows.cpp) alone.
    // refused: no lock can be had, and the refusal says why, as in "the current folder REASON",
    // and what the user may do about it, if anything; none: none can be made here, and since the
    // run may not write here, it cannot change the tables either.
    enum class attempt { held, busy, refused, none };
    struct refusal {
        std::string reason;
        std::string advice;
    };
    attempt trylock(lockmode mode, refusal& refused);
    lockholder holder() const;

private:
    std::string path;
    fileidentity id;
    folderhandle heldfolder; // the folder, open for its lock, the calls on its names and its syncs
    locktoken token = -1;
    bool locked = false;
    bool created = false; // the lock file was made by this run
    mutable std::optional<std::error_code> removablebecause;
};

// A name of the request, as the lock found it once its folders were held: where its links led
// (the path, for messages) and the file's name in the folder of folders[lock].
struct lockedname {
    std::string given;
    std::string destination;
    std::string filename;
    std::size_t lock = 0;
    bool followed = true;  // false where its links could not be followed (the run refuses it then)
    platform::entry found; // the file there, as it was described once the folders were held
    bool described = false;
};

// The locks of every folder a set of names leads to.
class folderlocks {
public:
    folderlocks() = default;
    ~folderlocks() { release(); }
    folderlocks(folderlocks&&) noexcept = default;
    folderlocks& operator=(folderlocks&&) noexcept = default;
    folderlocks(const folderlocks&) = delete;
    folderlocks& operator=(const folderlocks&) = delete;

    bool held() const; // every folder is locked
    // The lock held on the folder at that path and of that identity (by its path where nothing
    // tells folders apart), whose handle() the calls on the names in it go through; nullptr
    // where none is held.
    const folderlock* holding(const std::string& path, const fileidentity& folder) const;
    // Where the lock found a name of its request to lead; nullptr for another name.
    const lockedname* find(const std::string& given) const;
    // Whether the files in the folder of that name may be renamed and removed, asked once for
    // each folder held (both tables are most often in one); of folder itself where none is.
    std::error_code removable(const std::string& given, const platform::folderat& folder) const;
    // Lets go of every lock and closes the folders, the working one too.
    void release() noexcept;

    folderhandle working;            // the current folder, where the names are looked up from
    std::vector<folderlock> folders; // in the order they were locked
    std::vector<lockedname> names;   // the request's, where each leads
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
// another run, saying so once (describeholder's words); one that holds on longer
// makes this throw std::runtime_error with the busy text. Where no lock can be had and the run
// must take turns, it throws with a line that says why.
// The names are looked up from the working folder given (the current one, held), which the locks
// keep as their working folder.
folderlocks lockfolders(const lockrequest& request);
folderlocks lockfolders(const lockrequest& request, folderhandle working);

// tabgraft's lock on the file it writes in place, exclusive, so that two runs never mix their
// writes, or shared, for a run that only compares and must not read a half-written pair: waits
// at most lockpatienceseconds for another, saying so once; throws with the busy text after that.
// Where the file takes no lock, an exclusive lock throws with a line that says why, and a
// shared one goes on without, since a reader cannot mix anything. Closing the file lets go of it.
void locktarget(const openfile& file, lockmode mode, const std::string& busy,
                const std::function<void(const std::string&)>& waiting);
