#pragma once

#include "filelayer.hpp"
#include "lock.hpp"
#include "platformfile.hpp"

#include <string>
#include <vector>

// Files that belong together, replaced as one, the way a database commits: every new file is
// written and synced beside the file its name leads to first; a marker that readers honour is
// made durable before the first visible change; each change is undone if a later one fails; and
// the marker goes last. No reader that honours the marker ever meets half of a change.
//
// The marker is the last file of the set itself: its finished replacement waits beside it as
// ".NAME.pending" from before the first change until the final rename, which puts it in place
// and ends the unfinished state in one step. The others are swapped in first, each old file kept
// under its temporary's name until the end (one exchange where the filesystem can, else moved
// aside and the new one renamed in), so that a failure can put it back.
//
//   step                                         syncs          a power cut afterwards leaves
//   temporaries written, attributes given       one per file   the old set, and leftovers
//   last one renamed to .NAME.pending           one per folder the old set, marked unfinished
//   the others swapped in                       one per folder a set marked unfinished
//   .NAME.pending renamed over the last         one per folder the new set, and leftovers
//   old files and earlier runs' leftovers gone
//
// Leftovers are named ".NAME.tmp-XXXXXX" (XXXXXX six lower-case letters and digits) after the file
// a name leads to, in that file's folder, and the marker ".NAME.pending" beside the last file.
// Runs take turns through the locks of lock.hpp, so that a run never clears what another run
// still uses.

// A new file being written beside the file that a name leads to, to be put in its place; removed
// again unless it was put in place.
class replacement {
public:
    replacement() = default;
    ~replacement();
    replacement(replacement&& other) noexcept;
    replacement& operator=(replacement&& other) noexcept;
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    std::string name;         // the name as given, for messages
    std::string destination;  // the file the name leads to, links followed
    platform::entry original; // the file replaced, where it exists
    std::string staged;       // where the new file is now: its temporary, or the pending name
    openfile file;            // the new file, open until it is finished
    bool placed = false;      // in the set's hands: nothing of it is for this object to clear

private:
    void discard() noexcept;
};

// Follows the name's links (links.hpp), refuses what is not a regular file or nothing, and
// creates the temporary beside the file it leads to, open to the user alone.
replacement beginreplacement(const std::string& name);

// Once the new file is complete: gives it the old file's owner, group, access list, attributes
// and mode (a new one the usual mode), and syncs it.
void finishreplacement(replacement& pending);

// Whether two replacements would replace one and the same file.
bool samedestination(const replacement& a, const replacement& b);

// The marker of a set whose last name is this: where it would be, links followed.
std::string pendingpath(const std::string& lastname);

// Whether a set whose last name is this is marked unfinished.
bool unfinishedset(const std::string& lastname);

// Puts every finished replacement in place as one, the last one last, under the exclusive lock
// taken before the first was begun; clears what earlier runs left where that lock is held. Gives
// a notice where nothing could make the change durable, else an empty text.
std::string commitreplacements(const std::vector<replacement*>& pending, const folderlocks& lock);
