#pragma once

#include "insertmacmapdata.hpp"
#include "keptoriginal.hpp"

#include <string>
#include <vector>

// What tabgraft does with its journal and kept original (keptoriginal.hpp), each under
// Tarvolen's exclusive lock: the tables' insertion all or nothing, the mend of one cut short,
// and the original written back. Lines for the user beyond the result are added to told.

// The length of the stretch whose original is kept for a table: the standard table's, or the
// table's where that is longer, and never past the end of Tarvolen.
std::uint64_t keptlengthfor(std::uint64_t tablesize, std::uint32_t insertoffset, std::uint64_t targetsize);

// Where the kept file says an insertion is under way: finishes it from the journal, or, where
// the journal's bytes did not reach the disk whole and Tarvolen was not touched yet, closes it;
// says which in told. Throws where neither can be done.
void mendcutinsertion(keptfile& kept, const openfile& target, std::vector<std::string>& told);

// Writes the two tables (variant 0's first) into Tarvolen as one: the new bytes and, the first
// time, the original stretches made durable in the kept file before Tarvolen is touched, then
// Tarvolen written and synced, then the journal closed. Throws, without touching Tarvolen,
// where nothing can be kept there.
void insertjournaled(keptfile& kept, const std::vector<mactable>& tables, const openfile& target,
                     std::vector<std::string>& told);

// After an insertion in place (no journal): where an original is kept, it records what the
// stretches now hold, so that it is still the original that --restore writes back.
void recordinplace(keptfile& kept, const std::vector<mactable>& tables, const openfile& target);

// Writes the kept original back, all or nothing, and removes the kept file; throws, writing
// nothing, where nothing is kept, the kept file is damaged, or Tarvolen was changed by another
// program since tabgraft last wrote it.
void restorekept(keptfile& kept, const openfile& target, std::vector<std::string>& told);

// The line --check gives after its result: whether an original is kept.
std::string describekept(const keptfile& kept, const openfile& target);

// The refusal of --check where an insertion was cut short.
std::string describecut(const keptfile& kept, const openfile& target);
