#pragma once

#include <cstdint>

// Which file an open file or a name is: two names with the same identity are one file. The
// platform tells it (platformfile.hpp); the file layer compares it.
struct fileidentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    bool known = false; // false where the filesystem cannot tell
};

inline bool samefile(const fileidentity& a, const fileidentity& b)
{
    return a.known && b.known && a.volume == b.volume && a.number == b.number;
}
