#pragma once

#include <string>

// The names the tools give their own files, decided here alone. Beside the file at DESTINATION:
//
//   .NAME.tmp-XXXXXX   a new table being written, or the old one kept after an exchange
//   .NAME.old-XXXXXX   the old table moved aside, where two names cannot be exchanged
//   .NAME.pending      the pair's marker (beside the second table's file only; tablepair.hpp)
//   .NAME.original     tabgraft's journal and the original bytes it replaced (beside Tarvolen's file)
//
// NAME is the file name of DESTINATION; XXXXXX six lower-case letters and digits. In a folder
// that cannot be listed (mode 0333), XXXXXX is the attempt's number instead, among the first
// knownleftovers, so that the names a killed run left can be found there without a listing; only
// the holder of the folder's exclusive lock makes them, so no two runs take one at once. And in every
// folder whose turns are taken through a file (lock.hpp):
//
//   .maps.dat.mac.lock

enum class leftoverkind { temporary, movedaside };

// A fresh name of the kind beside the destination; attempt makes each try differ.
std::string leftovername(const std::string& destination, leftoverkind kind, unsigned attempt);

// How many names of each kind a folder that cannot be listed may hold.
constexpr unsigned knownleftovers = 16;

// The name of the kind beside the destination for that attempt, below knownleftovers, in a folder
// that cannot be listed.
std::string knownleftovername(const std::string& destination, leftoverkind kind, unsigned attempt);

// Whether a file name, without its folder, is one of that kind made beside the destination.
bool isleftoverof(const std::string& filename, const std::string& destination, leftoverkind kind);

// The marker of a pair whose second table is the file at this path.
std::string markerbeside(const std::string& variant1destination);

// tabgraft's journal and kept original beside the file at this path (Tarvolen's).
std::string keptbeside(const std::string& target);

// The lock file's name, in every folder that is locked through a file.
inline constexpr const char* lockfilename = ".maps.dat.mac.lock";

bool islockfilename(const std::string& filename);

// Whether a file name is one the tools give their temporaries and markers, for any table.
bool isownname(const std::string& filename);
