// Writes a small, deterministic "maps.dat" and "Tarvolen" into a folder, so that both tools can
// be seen at work without the real files. Built with the project, never installed.
//
// Every record of the sample maps.dat reads, by record offset:
//     0  "map record NN" and '-' up to byte 63
//    64  01 02 03 04    (the field the conversion reverses in variant 0)
//    68  NN ...         (the record number, up to byte 196)
//   197  ff ff ff       (dropped by the conversion)
// The sample Tarvolen is 1,400,000 bytes of the text "Tarvolen" repeated.

#include "maptable.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> makesamplesource()
{
    std::vector<unsigned char> source(fullsourcelength, '-');
    for (std::uint32_t record = 0; record < tablerecordcount; ++record) {
        unsigned char* const bytes = source.data() + std::size_t{record} * sourcerecordlength;
        char title[16];
        const int titlelength = std::snprintf(title, sizeof title, "map record %02u", static_cast<unsigned>(record));
        std::copy(title, title + titlelength, bytes);
        const unsigned char field[fieldlength] = {0x01, 0x02, 0x03, 0x04};
        std::copy(field, field + fieldlength, bytes + fieldoffset);
        std::fill(bytes + fieldoffset + fieldlength, bytes + tablerecordlength, static_cast<unsigned char>(record));
        std::fill(bytes + tablerecordlength, bytes + sourcerecordlength, 0xff);
    }
    return source;
}

std::vector<unsigned char> makesampletarget()
{
    constexpr std::size_t targetlength = 1400000;
    const std::string pattern = "Tarvolen";
    std::vector<unsigned char> target(targetlength);
    for (std::size_t position = 0; position < targetlength; ++position) {
        target[position] = static_cast<unsigned char>(pattern[position % pattern.size()]);
    }
    return target;
}

bool writesample(const std::filesystem::path& path, const std::vector<unsigned char>& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : "sample";
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) {
        static_cast<void>(std::fprintf(stderr, "makesample: cannot make %s: %s\n", folder.string().c_str(),
                                       failure.message().c_str()));
        return 1;
    }
    for (const auto& [name, content] :
         {std::pair{"maps.dat", makesamplesource()}, std::pair{"Tarvolen", makesampletarget()}}) {
        if (!writesample(folder / name, content)) {
            static_cast<void>(std::fprintf(stderr, "makesample: cannot write %s\n", (folder / name).string().c_str()));
            return 1;
        }
    }
    std::printf("Sample maps.dat and Tarvolen written to %s\n", folder.string().c_str());
    return 0;
}
