#pragma once

#include <cstddef>
#include <vector>

// A target map table built straight from its definition, byte by byte: byte k of record i is
// source byte 200*i + m(k), where m mirrors the field (bytes 64 to 67) in variant 0 and is k
// otherwise; a byte whose source position lies past the source's end is 0x00. Kept apart from
// the converter's own way of building it, so that the two check each other.
inline std::vector<unsigned char> referencetable(const unsigned char* source, std::size_t length, bool keepbyteorder)
{
    std::vector<unsigned char> table(std::size_t{95} * 197, 0x00);
    for (std::size_t record = 0; record < 95; ++record) {
        for (std::size_t k = 0; k < 197; ++k) {
            const bool mirrored = !keepbyteorder && k >= 64 && k <= 67;
            const std::size_t from = record * 200 + (mirrored ? 64 + 67 - k : k);
            if (from < length) {
                table[record * 197 + k] = source[from];
            }
        }
    }
    return table;
}
