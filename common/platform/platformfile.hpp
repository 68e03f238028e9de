#pragma once

// The platform's file calls, as the file layer needs them; one implementation for POSIX
// (platformfile_posix.cpp), one for Windows (platformfile_windows.cpp). Every call that can fail
// gives an empty std::error_code on success and the reason otherwise; what it finds comes back
// through its reference arguments.
//
// The calls sit in one table (calls(), below) that the tools call through and that a test may
// replace entry by entry, to make any of them fail in-process.

#include "platform/fileidentity.hpp"
#include "platform/pathparts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// What separates the folders of a path.
#if defined(_WIN32)
inline const std::string separators = "/\\";
#else
inline const std::string separators = "/";
#endif

struct entry {
    bool exists = false;
    bool regular = false;
    bool link = false;                   // only from describelink
    const char* kind = "a regular file"; // what it is, for messages: "a folder", "a FIFO", ...
    std::uint64_t size = 0;
    fileidentity identity;
    unsigned mode = 0; // permission bits, set-ID and sticky bits included
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
    std::uint64_t links = 1; // the names the file has
};

// How a file is opened: for reading, for reading and writing in place, or only to be described
// and to have its attributes read (O_PATH where the system has it, which opens even a file the
// user may replace but not read, and acts on nothing; elsewhere for reading, a regular file only).
enum class access { read, update, attributes };

// Whether describing a name follows a link at it or describes the link itself.
enum class follow { nolink, link };

// An advisory lock on an open file or folder: shared by readers, exclusive for a writer, or none.
enum class lockstate { shared, exclusive, unlocked };

// A file written in place without a change of length needs its data and nothing more; a new
// file needs its data and every attribute.
enum class syncscope { data, everything };

// What the attributes of a replaced file came to: empty, or the reason and what could not be
// kept ("its permission bits", "the access list", "the attribute user.x").
struct attributefailure {
    std::error_code error;
    std::string what;
};

// How a folder was opened for the calls on the names in it: for reading (a lock, a sync and a
// listing too); only to be searched (O_PATH, for a folder that may be searched and written but not
// read, mode 0333); or not at all, where nothing can be opened (Windows, or a system without
// O_PATH), so that its path is what the names are joined to.
enum class folderopen { readable, searchonly, byname };

// A folder the calls on names work in: its descriptor where it could be opened, else its path.
// The path is always what messages say. It is a value, not an owner: files/folderhandle.hpp
// opens and closes one.
struct folderat {
    int descriptor = -1;
    folderopen how = folderopen::byname;
    std::string path = ".";

    // The one place a name is joined to a folder's path, for the calls where the folder has no
    // descriptor: the name alone where it has one.
    std::string nameforcall(const std::string& name) const { return descriptor >= 0 ? name : joinpath(path, name); }
};

// What a new file takes its attributes from: the old file it replaces, open (access::attributes)
// relative to its folder and checked to be the file found there, or, where there is none, the
// folder the new file is in (its default access list) and the usual mode.
struct attributesource {
    int descriptor = -1;             // the old file, open; -1 where it could not be opened
    std::error_code unopened;        // why it could not be, where it could not
    entry like;                      // the old file as found; like.exists false where there is none
    folderat folder;                 // the folder of both
    std::optional<std::string> name; // the old file's name in the folder, where there is one
};

// The facts of the platform that the pair's commit works by, given to it as one value so that it
// can be run with another platform's.
struct facts {
    // Whether each rename is durable once it returns (Windows: MOVEFILE_WRITE_THROUGH), so that
    // no folder needs syncing.
    bool renameswrittenthrough = false;
    // Whether a file that another run still has open resists removal, so that leftovers can be
    // cleared without a lock (Windows).
    bool openfilesresistremoval = false;
};

// What taking a named mutex without waiting came to: held, busy while another run holds it, or
// abandoned where the run that held it ended without letting go (this one holds it then).
enum class mutexwait { held, busy, abandoned };

// This platform's facts.
facts platformfacts();

// Every call on a name takes the folder the name is in (folderat, above) and the name, a file
// name without a folder, and is made relative to the folder's descriptor, so that a name changed
// to lead elsewhere after the folder was opened cannot take it there. Only the opening of a
// folder and the reading of the system's own files take a path.
struct calls {
    // Opens an existing file at the name without blocking and without following a FIFO's or a
    // device's open semantics further than the open itself, nor a link at the name (links.hpp
    // follows them).
    std::error_code (*openexisting)(const folderat& folder, const std::string& name, access mode, int& descriptor);

    // Once the kind is known to be a regular file: blocking I/O from then on.
    std::error_code (*makeblocking)(int descriptor, access mode);

    std::error_code (*describeopen)(int descriptor, entry& found);

    // A name that does not exist is described as such, without an error; a link at the name is
    // followed or described itself.
    std::error_code (*describeat)(const folderat& folder, const std::string& name, follow how, entry& found);

    // The target of a symbolic link at the name; EINVAL for what is not one, ENOENT for nothing.
    std::error_code (*readlinkat)(const folderat& folder, const std::string& name, std::string& target);

    // Creates a new file that must not exist yet, open to its owner alone until it is complete.
    std::error_code (*createnewat)(const folderat& folder, const std::string& name, int& descriptor);

    // Gives a complete new file what the file it replaces had: owner and group as far as the
    // user's rights allow, then the access list and user attributes, then the permission bits;
    // a file that replaces none, its folder's default access list or the usual mode.
    attributefailure (*copyattributes)(int descriptor, const attributesource& from);

    // Transfers at most length bytes; transferred 0 from readat is the end of the file.
    std::error_code (*readat)(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                              std::size_t& transferred);
    std::error_code (*writeat)(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length,
                               std::size_t& transferred);

    // A filesystem that cannot sync at all is not a failure; every other error is.
    std::error_code (*sync)(int descriptor, syncscope scope);
    std::error_code (*close)(int descriptor);

    // Opens a folder by its path for the calls on the names in it: for reading where it can be,
    // else only to be searched, else not at all (folderopen, above); gives why it could not be
    // opened for reading, empty where it could. A folder that does not exist gives
    // no_such_file_or_directory and is opened not at all.
    std::error_code (*openfolder)(const std::string& path, folderat& folder);

    // Empty where the folder's entries may be renamed and removed as far as the system tells;
    // operation_not_permitted where the folder is append-only or immutable.
    std::error_code (*checkremovable)(const folderat& folder);

    // Makes the folder's entries (a rename in it) durable.
    std::error_code (*syncfolder)(int folderdescriptor);

    // Makes everything on the filesystem that holds the open file durable, for a folder that
    // cannot be opened; function_not_supported where the system has no such call.
    std::error_code (*syncfilesystem)(int descriptor);

    // The locks' own calls (pair/lock_*.cpp, and tabgraft's lock on Tarvolen).

    // Takes, changes or lets go of an advisory lock on the open file or folder without waiting:
    // operation_would_block while another holds it; no_lock_available (or another reason) where
    // the filesystem takes none.
    std::error_code (*lockopen)(int descriptor, lockstate state);

    // The lock file in the folder, opened for reading without following a link and without
    // blocking: where fresh, made anew with exactly the mode given (file_exists where the name is
    // taken); otherwise only an existing one.
    std::error_code (*openlockfile)(const folderat& folder, const std::string& name, bool fresh, unsigned mode,
                                    int& descriptor);

    // A small file of the system's, whole (/proc/locks, /etc/passwd); function_not_supported
    // where it has none.
    std::error_code (*readsystemfile)(const std::string& path, std::string& text);
    // Windows: opens, or makes, the named mutex that runs in one folder take turns by, one that
    // every user may wait for; its handle comes back as a number. function_not_supported on
    // POSIX, which locks the folder itself.
    std::error_code (*opennamedmutex)(const std::string& name, std::intptr_t& handle);
    // Windows: takes the open mutex without waiting, lets go of it once held, and closes it;
    // function_not_supported on POSIX.
    std::error_code (*waitnamedmutex)(std::intptr_t handle, mutexwait& answer);
    std::error_code (*releasenamedmutex)(std::intptr_t handle);
    std::error_code (*closenamedmutex)(std::intptr_t handle);

    std::error_code (*removeat)(const folderat& folder, const std::string& name);
    std::error_code (*renameoverat)(const folderat& folder, const std::string& from, const std::string& to);

    // Swaps two existing names in the folder in one step; function_not_supported where the
    // system or the filesystem cannot.
    std::error_code (*exchangeat)(const folderat& folder, const std::string& first, const std::string& second);

    // Renames to a name that must be free, in one step; file_exists where it is taken,
    // function_not_supported where the filesystem cannot refuse to replace (renamefresh, in
    // pendingfile.hpp, then links and unlinks).
    std::error_code (*renamenoreplaceat)(const folderat& folder, const std::string& from, const std::string& to);

    // A second name for a file; file_exists where the new name is taken.
    std::error_code (*linkat)(const folderat& folder, const std::string& from, const std::string& to);

    // The names in the folder, "." and ".." left out; fails for a folder open only to be searched.
    std::error_code (*listfolderat)(const folderat& folder, std::vector<std::string>& names);

    // The calls copyattributes is made of (POSIX; function_not_supported elsewhere). An owner
    // or group of unchangedid is left as it is.
    std::error_code (*changeowner)(int descriptor, std::uint64_t owner, std::uint64_t group);
    std::error_code (*changemode)(int descriptor, unsigned mode);
    // Whether the filesystem that holds the open file keeps permission bits and owners at all:
    // false for one that gives every file the same (FAT), decided by its type once for each
    // filesystem. Its failures to change them are then what it cannot keep, not refusals.
    std::error_code (*keepsmodes)(int descriptor, bool& keeps);
    // The names of the extended attributes of the open file (open for its attributes only, too),
    // each ended by a null.
    std::error_code (*listattributes)(int descriptor, std::string& names);
    // no_message_available (ENODATA) where the file has no such attribute.
    std::error_code (*readattribute)(int descriptor, const std::string& name, std::string& value);
    std::error_code (*writeattribute)(int descriptor, const std::string& name, const std::string& value);
};

// An owner or group that changeowner leaves as it is.
constexpr std::uint64_t unchangedid = ~std::uint64_t{0};

// The table the tools call through: the system's own calls unless a test replaced some.
calls& systemcalls();

// The system's own calls, for a test to fall back on.
const calls& originalcalls();

inline void closeunchecked(int descriptor) noexcept { static_cast<void>(systemcalls().close(descriptor)); }

// The user the system checks rights for, as links are followed on their behalf.
std::uint64_t currentuser();

// Whether an open failed only because another program holds the file for a moment (a lease on
// Linux), so that trying again shortly may succeed.
bool heldforamoment(const std::error_code& error);

// The current folder's full path, for messages that say where a file was looked for; empty if
// it cannot be told.
std::string currentfolder();

// Makes the folder the current one, for a tool given a file of its own in another folder.
std::error_code enterfolder(const std::string& folder);

} // namespace platform
