#pragma once

#include <cstdint>
#include <string>

// Which file an open file or a name is: two names with the same identity are one file. The
// platform tells it (platformfile.hpp); the file layer compares it. The number tells only where
// it is known and not zero: some drives give every file the number 0 (network and encrypting
// ones on Windows) or numbers that change (FAT), and there the file's full path, as the system
// resolves it, is compared instead.
struct fileidentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    bool known = false;           // false where the filesystem cannot tell the number reliably
    std::uint64_t numberhigh = 0; // the upper half of a 128-bit file number (ReFS); else 0
    std::string resolvedpath;     // the full path as the system resolves it (Windows); else empty
};

// Whether the number tells the file.
inline bool isnumbered(const fileidentity& identity)
{
    return identity.known && (identity.number != 0 || identity.numberhigh != 0);
}

// Whether anything tells the file: its number or its resolved path.
inline bool isidentifiable(const fileidentity& identity)
{
    return isnumbered(identity) || !identity.resolvedpath.empty();
}

inline bool samefile(const fileidentity& a, const fileidentity& b)
{
    if (isnumbered(a) && isnumbered(b)) {
        return a.volume == b.volume && a.number == b.number && a.numberhigh == b.numberhigh;
    }
    return !a.resolvedpath.empty() && a.resolvedpath == b.resolvedpath;
}
