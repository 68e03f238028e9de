#include "convertmapdata.hpp"

#include "maptable.hpp"
#include "wholefile.hpp"

#include <algorithm>

std::vector<unsigned char> buildmactable(const unsigned char* source, std::uint32_t length, bool keepbyteorder)
{
    std::vector<unsigned char> table(tablelength, 0x00);
    for (std::uint32_t record = 0; record < tablerecordcount; ++record) {
        const std::uint32_t start = record * sourcerecordlength;
        if (start >= length) {
            break;
        }
        const std::uint32_t present = std::min(tablerecordlength, length - start);
        unsigned char* const target = table.data() + std::size_t{record} * tablerecordlength;
        std::copy_n(source + start, present, target);
        if (!keepbyteorder) {
            // Reversing in the table rather than in the source keeps a cut-off field right:
            // a field byte missing from the source is 0x00 here and lands where its mirror
            // position says, as every other missing byte would.
            std::reverse(target + fieldoffset, target + fieldoffset + fieldlength);
        }
    }
    return table;
}

std::uint32_t convertmapdata(const char* sourcepath, const char* targetpath, bool keepbyteorder)
{
    const filebuffer source = readwholefile(sourcepath);
    const std::vector<unsigned char> table = buildmactable(source.bytes.get(), source.length, keepbyteorder);
    writewholefile(targetpath, table.data(), tablelength);
    return source.length;
}

namespace {

std::string quantity(std::uint32_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

std::string describemapsource(const char* sourcepath, std::uint32_t length)
{
    if (length == fullsourcelength) {
        return {};
    }
    const std::uint32_t wholerecords = length / sourcerecordlength;
    const std::uint32_t partialbytes = length % sourcerecordlength;
    std::string line = std::string(sourcepath) + " holds " + quantity(wholerecords, "whole record");
    if (partialbytes != 0) {
        line += " and " + quantity(partialbytes, "byte") + " more";
    }
    line += ", not " + quantity(tablerecordcount, "record") + ": ";

    if (length > fullsourcelength) {
        return line + "ignored the " + quantity(length - fullsourcelength, "byte") + " after the last record";
    }
    const std::uint32_t copied = wholerecords * tablerecordlength + std::min(partialbytes, tablerecordlength);
    const std::uint32_t zerofilled = tablelength - copied;
    if (zerofilled == 0) {
        return line + "both tables are complete all the same";
    }
    return line + "filled " + quantity(zerofilled, "byte") + " of each table with 0x00";
}
