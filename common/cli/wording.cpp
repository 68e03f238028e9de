/*
 * Builds message phrases by plain concatenation: zero takes the plural, as in "0 bytes", and no
 * names give an empty string.
 */
#include "cli/wording.hpp"

std::string quantity(std::uint64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string namelist(const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t at = 0; at < names.size(); ++at) {
        list += (at == 0 ? "" : at + 1 == names.size() ? " and " : ", ") + names[at];
    }
    return list;
}
