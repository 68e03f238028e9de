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
        unsigned char* const target = table.data() + record * tablerecordlength;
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

std::string describemapsource(const char* sourcepath, std::uint32_t length)
{
    if (length == fullsourcelength) {
        return {};
    }
    const std::uint32_t wholerecords = length / sourcerecordlength;
    const std::uint32_t partialbytes = length % sourcerecordlength;
    std::string line = std::string(sourcepath) + " holds " + std::to_string(wholerecords) + " whole records";
    if (partialbytes != 0) {
        line += " and " + std::to_string(partialbytes) + " bytes more";
    }
    line += ", not " + std::to_string(tablerecordcount) + " records: ";

    if (length > fullsourcelength) {
        return line + "its last " + std::to_string(length - fullsourcelength) + " bytes were ignored";
    }
    std::uint32_t copied = wholerecords * tablerecordlength;
    copied += std::min(partialbytes, tablerecordlength);
    const std::uint32_t zerofilled = tablelength - copied;
    if (zerofilled == 0) {
        return line + "both tables are complete all the same";
    }
    return line + std::to_string(zerofilled) + " bytes of each table were filled with 0x00";
}
