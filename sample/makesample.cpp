// Writes a small, deterministic "maps.dat" and "Tarvolen" into the folder it is given, so that
// both tools can be seen at work without the real files. Built with the project, never installed:
// run it from the build folder (build/sample/makesample FOLDER).
//
// Every record of the sample maps.dat reads, by record offset:
//     0  "map record NN" and '-' up to byte 63
//    64  01 02 03 04    (the field the conversion reverses in variant 0)
//    68  NN ...         (the record number, up to byte 196)
//   197  ff ff ff       (dropped by the conversion)
// The sample Tarvolen is 1,400,000 bytes of the text "Tarvolen" repeated.

#include "maptable.hpp"

#include <algorithm>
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

constexpr const char* usage = "Usage: makesample FOLDER\n"
                              "Writes a sample maps.dat and Tarvolen into FOLDER (made if need be), to try\n"
                              "tabcraft and tabgraft on. A folder that already holds either file is refused,\n"
                              "so that no real Tarvolen is overwritten.\n";

int refuse(const std::string& reason)
{
    static_cast<void>(std::fprintf(stderr, "makesample: %s\n", reason.c_str()));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        return std::fputs(usage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A folder is always named: written by default into the current folder, the sample could land
    // in the source tree, or over the files of a real run.
    if (arguments.size() != 1 || arguments[0].empty()) {
        return refuse("name the one folder to write the sample into (see makesample --help)");
    }
    if (arguments[0][0] == '-') {
        return refuse("unknown option '" + arguments[0] + "' (see makesample --help; a folder named so is ./" +
                      arguments[0] + ")");
    }
    const std::filesystem::path folder = arguments[0];
    for (const char* name : {"maps.dat", "Tarvolen"}) {
        // (a name that cannot be looked at is left to the write below, which says why)
        std::error_code unseen;
        const std::filesystem::file_type found = std::filesystem::symlink_status(folder / name, unseen).type();
        if (found != std::filesystem::file_type::not_found && found != std::filesystem::file_type::none) {
            static_cast<void>(std::fprintf(stderr,
                                           "makesample: %s is already there: the sample goes only where "
                                           "neither maps.dat nor Tarvolen is\n",
                                           (folder / name).string().c_str()));
            return 1;
        }
    }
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
