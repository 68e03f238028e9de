#pragma once

#include <string>
#include <vector>

// The sweep of what earlier runs left beside a table's file, under the names ownnames.hpp gives.

// Of the names in the destination's folder, the old tables moved aside from it.
std::vector<std::string> movedasidefrom(const std::string& destination, const std::vector<std::string>& names);

// Removes every leftover of the destinations given (the marker excepted), where no other run
// can still be using them; a folder that cannot be listed keeps them.
void sweepleftovers(const std::vector<std::string>& destinations);
