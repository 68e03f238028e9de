#pragma once

#include "files/filelayer.hpp"
#include "pair/lock.hpp"
#include "pair/pendingfile.hpp"
#include "platform/platformfile.hpp"

#include <string>
#include <vector>

// The pair's replacement, committed the way a database commits: both new tables are written and
// synced beside the files their names lead to first (pendingfile.hpp); the new second table waits
// as the pair's marker (tablepair.hpp) before the first visible change, and is made durable; the
// first table is swapped in, the old one kept; one rename of the marker over the second ends the
// unfinished state; each step is made durable before the next, and undone if a later one fails.
// docs/design.md tells the protocol, what a power cut leaves after each step, and the lock.
//
//   step                                     a power cut afterwards leaves
//   both temporaries written and synced      the old pair, and leftovers
//   second one renamed to the marker         the old pair, marked unfinished
//   first one swapped in                     a pair marked unfinished
//   marker renamed over the second           the new pair, and leftovers
//   kept old table and leftovers removed     the new pair

// Puts both finished pending files in place as one, the second last, under the exclusive lock
// taken before the first was begun; clears what earlier runs left where that lock is held.
// opened is a file the run holds open, through which the filesystem can be synced where a folder
// cannot be opened. facts are the platform's (platform::platformfacts(), or another's in a test).
// A failure is thrown as one line; otherwise the notices for the user.
std::vector<std::string> commitpair(pendingfile& first, pendingfile& second, const folderlocks& lock,
                                    const openfile& opened, const platform::facts& facts);
