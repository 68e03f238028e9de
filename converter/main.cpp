#include "convertmapdata.hpp"

#include <cstdio>
#include <exception>
#include <string>

// tabcraft: converts "maps.dat" into the two map tables "maps.dat.mac.0" and "maps.dat.mac.1".
// It takes no arguments; any that are given are ignored.
// Lines to standard error are cast to void: one that cannot be written has nowhere else to go.
int main()
{
    try {
        const std::uint32_t length = convertmapdata("maps.dat", "maps.dat.mac.0", false);
        convertmapdata("maps.dat", "maps.dat.mac.1", true);
        const std::string notice = describemapsource("maps.dat", length);
        if (!notice.empty()) {
            static_cast<void>(std::fprintf(stderr, "tabcraft: %s\n", notice.c_str()));
        }
    } catch (const std::exception& failure) {
        static_cast<void>(std::fprintf(stderr, "tabcraft: %s\n", failure.what()));
        return 1;
    }
    // A success line that never reached its reader must not pass for success.
    if (std::printf("%s\n", "File converted.") < 0 || std::fflush(stdout) != 0) {
        static_cast<void>(std::fprintf(stderr, "tabcraft: cannot write to standard output\n"));
        return 1;
    }
    return 0;
}
