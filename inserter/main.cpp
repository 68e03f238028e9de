#include "insertmacmapdata.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char* targetpath = "Tarvolen";

struct insertion {
    const char* tablepath;
    std::uint32_t insertoffset;
};

// Variant 0 first, then variant 1.
constexpr insertion insertions[] = {{"maps.dat.mac.0", variant0offset}, {"maps.dat.mac.1", variant1offset}};

void insertandtell(const char* tablepath, std::uint32_t insertoffset)
{
    const std::uint32_t length = insertmacmapdata(tablepath, targetpath, insertoffset);
    const std::string notice = describeinsertedtable(tablepath, length, insertoffset);
    if (!notice.empty()) {
        static_cast<void>(std::fprintf(stderr, "tabgraft: %s\n", notice.c_str()));
    }
}

} // namespace

// tabgraft: writes "maps.dat.mac.0" and "maps.dat.mac.1" into "Tarvolen" at their offsets.
// It takes no arguments; any that are given are ignored.
// Lines to standard error are cast to void: one that cannot be written has nowhere else to go.
int main()
{
    try {
        // A table that is missing or does not fit is refused before either one is inserted, so
        // that such a run leaves Tarvolen as it was rather than half updated.
        for (const insertion& each : insertions) {
            checkinsertmacmapdata(each.tablepath, targetpath, each.insertoffset);
        }
        for (const insertion& each : insertions) {
            insertandtell(each.tablepath, each.insertoffset);
        }
    } catch (const std::exception& failure) {
        static_cast<void>(std::fprintf(stderr, "tabgraft: %s\n", failure.what()));
        return 1;
    }
    // A success line that never reached its reader must not pass for success.
    if (std::printf("%s\n", "Mapdata inserted.") < 0 || std::fflush(stdout) != 0) {
        static_cast<void>(std::fprintf(stderr, "tabgraft: cannot write to standard output\n"));
        return 1;
    }
    return 0;
}
