#pragma once

#include "platform/platformfile.hpp"

#include <string>
#include <vector>

// The names tabcraft gives its own files beside a table's file, and the sweep of what earlier
// runs left under them. Beside the file at DESTINATION:
//
//   .NAME.tmp-XXXXXX   a new table being written, or the old one kept after an exchange
//   .NAME.old-XXXXXX   the old table moved aside, where two names cannot be exchanged
//   .NAME.pending      the pair's marker (beside the second table's file only; tablepair.hpp)
//
// NAME is the file name of DESTINATION; XXXXXX six lower-case letters and digits. In a folder
// that cannot be listed (mode 0333), XXXXXX is the attempt's number instead, among the first
// knownleftovers, so that the names a killed run left can be found there without a listing; only
// the holder of the folder's exclusive lock makes them, so no two runs take one at once.

enum class leftoverkind { temporary, movedaside };

// A fresh name of the kind beside the destination; attempt makes each try differ.
std::string leftovername(const std::string& destination, leftoverkind kind, unsigned attempt);

// How many names of each kind a folder that cannot be listed may hold.
constexpr unsigned knownleftovers = 16;

// The name of the kind beside the destination for that attempt, below knownleftovers, in a folder
// that cannot be listed.
std::string knownleftovername(const std::string& destination, leftoverkind kind, unsigned attempt);

// Whether a file name is one the tools give their own files, for any table.
bool isownname(const std::string& filename);

// Of the names in the destination's folder, the old tables moved aside from it.
std::vector<std::string> movedasidefrom(const std::string& destination, const std::vector<std::string>& names);

// A destination and the folder it is in, open (pendingfile.hpp).
struct leftoverplace {
    platform::folderat folder;
    bool listable = true; // else its leftovers are looked for by their known names
    std::string destination;
};

// Removes every leftover of the destinations given (the marker excepted), where no other run
// can still be using them: relative to each folder, by listing it, or by the known names where it
// cannot be listed.
void sweepleftovers(const std::vector<leftoverplace>& places);
