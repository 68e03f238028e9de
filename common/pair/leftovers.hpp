#pragma once

#include "platform/platformfile.hpp"

#include <optional>
#include <string>
#include <vector>

// The sweep of what earlier runs left beside a table's file, under the names ownnames.hpp gives.

// Of the names in the destination's folder, the old tables moved aside from it.
std::vector<std::string> movedasidefrom(const std::string& destination, const std::vector<std::string>& names);

// A destination and the folder it is in, open (pendingfile.hpp).
struct leftoverplace {
    platform::folderat folder;
    bool listable = true; // else its leftovers are looked for by their known names
    std::string destination;
};

// Where there is no old table at the destination's name, the old one a killed run moved aside,
// whose attributes the new table takes: its name in the folder, described into like, where one
// of the user's own is there. In a folder that cannot be listed, it is looked for under the
// names such a run could have given it.
std::optional<std::string> movedasideoriginal(const leftoverplace& place, platform::entry& like);

// Removes every leftover of the destinations given (the marker excepted), where no other run
// can still be using them: relative to each folder, by listing it, or by the known names where it
// cannot be listed.
void sweepleftovers(const std::vector<leftoverplace>& places);
