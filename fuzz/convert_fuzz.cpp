// Any source bytes, of any length: both table variants must match the byte-by-byte definition.

#include "convertmapdata.hpp"
#include "referencetable.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto length = static_cast<std::uint32_t>(size);
    for (const bool keepbyteorder : {false, true}) {
        if (buildmactable(data, length, keepbyteorder ? fieldorder::kept : fieldorder::reversed) !=
            referencetable(data, size, keepbyteorder)) {
            std::abort();
        }
    }
    return 0;
}
