// Any table, target length and 32-bit offset, fitting or not: the fit test must agree with the
// plain arithmetic, and a table that fits must land byte for byte with nothing else changed.
//
// Input: 4 bytes offset (little-endian), 2 bytes target length, then the table.

#include "insertmacmapdata.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::uint32_t little(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t at = count; at-- > 0;) {
        value = (value << 8) | bytes[at];
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6) {
        return 0;
    }
    std::uint32_t offset = little(data, 4);
    const std::uint32_t targetsize = little(data + 4, 2);
    const std::uint8_t* table = data + 6;
    const auto tablesize = static_cast<std::uint32_t>(size - 6);
    // Offsets near the target's end matter most; fold most of them there, keep some raw.
    if ((offset & 0x80000000u) == 0) {
        offset %= targetsize + 2;
    }

    const bool fits = offset <= targetsize && tablesize <= targetsize - offset;
    if (tablefits(tablesize, targetsize, offset) != fits) {
        std::abort();
    }
    if (!fits) {
        return 0;
    }
    std::vector<unsigned char> target(targetsize);
    for (std::size_t at = 0; at < target.size(); ++at) {
        target[at] = static_cast<unsigned char>(at * 7);
    }
    placetable(table, tablesize, target.data(), offset);
    for (std::size_t at = 0; at < target.size(); ++at) {
        const bool inside = at >= offset && at - offset < tablesize;
        const unsigned char expected = inside ? table[at - offset] : static_cast<unsigned char>(at * 7);
        if (target[at] != expected) {
            std::abort();
        }
    }
    return 0;
}
