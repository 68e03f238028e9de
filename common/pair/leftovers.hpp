#pragma once

#include <string>
#include <vector>

// The names tabcraft gives its own files beside a table's file, and the sweep of what earlier
// runs left under them. Beside the file at DESTINATION:
//
//   .NAME.tmp-XXXXXX   a new table being written, or the old one kept after an exchange
//   .NAME.old-XXXXXX   the old table moved aside, where two names cannot be exchanged
//   .NAME.pending      the pair's marker (beside the second table's file only; tablepair.hpp)
//
// NAME is the file name of DESTINATION; XXXXXX six lower-case letters and digits.

enum class leftoverkind { temporary, movedaside };

// A fresh name of the kind beside the destination; attempt makes each try differ.
std::string leftovername(const std::string& destination, leftoverkind kind, unsigned attempt);

// Whether a file name is one the tools give their own files, for any table.
bool isownname(const std::string& filename);

// Of the names in the destination's folder, the old tables moved aside from it.
std::vector<std::string> movedasidefrom(const std::string& destination, const std::vector<std::string>& names);

// Removes every leftover of the destinations given (the marker excepted), where no other run
// can still be using them; a folder that cannot be listed keeps them.
void sweepleftovers(const std::vector<std::string>& destinations);
