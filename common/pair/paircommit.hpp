#pragma once

#include "files/filelayer.hpp"
#include "pair/lock.hpp"
#include "pair/pendingfile.hpp"
#include "pair/tablepair.hpp"
#include "platform/platformfile.hpp"

#include <string>
#include <vector>

// The pair's replacement, committed the way a database commits: both new tables are written and
// synced beside the files their names lead to first (pendingfile.hpp); the new second table waits
// as the pair's marker (tablepair.hpp) before the first visible change, and is made durable; the
// first table is swapped in, the old one kept; the second is exchanged in through a second name
// of the marker's, and the marker's removal ends the unfinished state; each step is made durable
// before the next, and undone if a later one fails. docs/design.md tells the protocol, what a
// power cut leaves after each step, and the lock.
//
// The protocol is one state at a time, in this order; each step is taken only from the state
// before it, and a failure is undone from the state reached:
//
//   state          the names hold                                     a power cut leaves
//   written        both new tables beside the old ones                the old pair, and leftovers
//   marked         the new second table at the marker                 the old pair, marked unfinished
//   swapped        the new first table in place, the old one kept     a pair marked unfinished
//   placedmarked   the new second in place, the marker a second       a pair marked unfinished, whose
//                  name of it                                         marker is the new second
//   placed         the new pair, the marker gone                      the new pair, and leftovers
//   cleared        the old tables and leftovers gone, all durable     the new pair
//
// The folder is synced after marked, after placedmarked and after cleared. Where the folder takes
// no exchange or no hard links, or there was no old second table, it is synced after swapped
// instead, and placed follows at once, by a rename of the marker over the second.
enum class pairstate { written, marked, swapped, placedmarked, placed, cleared };

// Puts both finished pending files in place as one, the second last, and consumes them: each is
// committed, or what the rollback left of it is dropped. It runs under the exclusive lock taken
// before the first was begun, and clears what earlier runs left where that lock is held.
// opened is a file the run holds open, through which the filesystem can be synced where a folder
// cannot be opened. facts are the platform's (platform::platformfacts(), or another's in a test).
// found is the marker as the run found it under the lock (findmarker), which the commit starts
// from rather than looking again. A failure is thrown as one line; otherwise the notices for the
// user.
std::vector<std::string> commitpair(pendingfile first, pendingfile second, const folderlocks& lock,
                                    const openfile& opened, const platform::facts& facts, const pairmarker& found);
