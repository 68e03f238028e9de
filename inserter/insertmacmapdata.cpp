#include "insertmacmapdata.hpp"

#include "maptable.hpp"
#include "wholefile.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

void requirefit(const char* tablepath, std::uint32_t tablesize, const char* targetpath, std::uint32_t targetsize,
                std::uint32_t insertoffset)
{
    if (!tablefits(tablesize, targetsize, insertoffset)) {
        throw std::runtime_error(std::string(tablepath) + " (" + std::to_string(tablesize) +
                                 " bytes) does not fit in " + targetpath + " (" + std::to_string(targetsize) +
                                 " bytes) at offset " + std::to_string(insertoffset));
    }
}

} // namespace

bool tablefits(std::uint32_t tablesize, std::uint32_t targetsize, std::uint32_t insertoffset)
{
    // In 64 bits the sum cannot wrap, whatever the two 32-bit numbers.
    return std::uint64_t{insertoffset} + tablesize <= targetsize;
}

void placetable(const unsigned char* table, std::uint32_t tablesize, unsigned char* target, std::uint32_t insertoffset)
{
    std::copy_n(table, tablesize, target + insertoffset);
}

std::uint32_t insertmacmapdata(const char* tablepath, const char* targetpath, std::uint32_t insertoffset)
{
    const filebuffer table = readwholefile(tablepath);
    const filebuffer target = readwholefile(targetpath);
    requirefit(tablepath, table.length, targetpath, target.length, insertoffset);
    placetable(table.bytes.get(), table.length, target.bytes.get(), insertoffset);
    overwritewholefile(targetpath, target.bytes.get(), target.length);
    return table.length;
}

void checkinsertmacmapdata(const char* tablepath, const char* targetpath, std::uint32_t insertoffset)
{
    const std::uint32_t tablesize = measurewholefile(tablepath);
    const std::uint32_t targetsize = measurewholefile(targetpath);
    requirefit(tablepath, tablesize, targetpath, targetsize, insertoffset);
}

std::string describeinsertedtable(const char* tablepath, std::uint32_t length, std::uint32_t insertoffset)
{
    if (length == tablelength) {
        return {};
    }
    return std::string(tablepath) + " holds " + std::to_string(length) + " bytes, not " + std::to_string(tablelength) +
           ": it was inserted with its own length at offset " + std::to_string(insertoffset);
}
