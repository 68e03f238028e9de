// Any table sizes, target size and 32-bit offsets: the fit and overlap tests must agree with
// plain arithmetic done in 128 bits, where no sum can wrap.
//
// Input: 4 bytes offset a, 4 bytes offset b, 8 bytes length a, 8 bytes length b, 8 bytes
// target length (all little-endian).

#include "insertmacmapdata.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

std::uint64_t little(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t at = count; at-- > 0;) {
        value = (value << 8) | bytes[at];
    }
    return value;
}

using wide = unsigned __int128;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 32) {
        return 0;
    }
    const auto offseta = static_cast<std::uint32_t>(little(data, 4));
    const auto offsetb = static_cast<std::uint32_t>(little(data + 4, 4));
    const std::uint64_t lengtha = little(data + 8, 8);
    const std::uint64_t lengthb = little(data + 16, 8);
    const std::uint64_t targetsize = little(data + 24, 8);

    const bool fits = wide{offseta} + lengtha <= targetsize;
    if (tablefits(lengtha, targetsize, offseta) != fits) {
        std::abort();
    }
    const wide enda = wide{offseta} + lengtha;
    const wide endb = wide{offsetb} + lengthb;
    const wide start = offseta > offsetb ? offseta : offsetb;
    const wide end = enda < endb ? enda : endb;
    if (stretchesoverlap(offseta, lengtha, offsetb, lengthb) != (start < end)) {
        std::abort();
    }
    return 0;
}
