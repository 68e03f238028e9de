#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How messages count and list things, the same in every line both tools print.

// "1 byte", "3 bytes".
std::string quantity(std::uint64_t count, const char* noun);

// "a", "a and b", "a, b and c".
std::string namelist(const std::vector<std::string>& names);
