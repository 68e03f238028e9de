/*
 * Offers two jobs on the table pair and the target through runcommandline: insertboth writes the
 * tables, while checkboth compares them and writes nothing. Both work on mappair and
 * insertionname, and a refusal reaches the caller as an exception from insertpair or checkpair.
 * The offsets shown in notices and help are the constants that insertpair itself inserts at.
 */
#include "cli/commandline.hpp"
#include "insertmacmapdata.hpp"
#include "pair/tablepair.hpp"

#include <cstdio>

namespace {

#if defined(_WIN32)
// The usage text is built with this word, so the help shows the form that belongs to the platform.
constexpr const char* checkword = "/check";
#else
constexpr const char* checkword = "--check";
#endif

void insertboth(notices& told)
{
    const std::vector<std::uint64_t> lengths = insertpair(mappair, insertionname, tellatonce);
    // Both arrays must keep insertpair's order, variant 0 first, because lengths is matched to
    // them by index: lengths[1] is reported with variant1offset, 1337248.
    const std::uint32_t offsets[] = {variant0offset, variant1offset};
    const std::string* names[] = {&mappair.variant0, &mappair.variant1};
    for (std::size_t at = 0; at < lengths.size(); ++at) {
        std::string notice = describeinsertedtable(names[at]->c_str(), lengths[at], offsets[at]);
        if (!notice.empty()) {
            told.push_back(std::move(notice));
        }
    }
}

// The check gives no notice of its own: a table of another length is compared with its length.
void checkboth(notices& /*told*/) { checkpair(mappair, insertionname, tellatonce); }

std::string usage()
{
    char text[1024];
    // Each offset is passed twice, for its decimal and its hexadecimal form, so variant 0 reads
    // 654656 (0x9FD40). The arguments must stay in the order of the placeholders.
    const int length = std::snprintf(text, sizeof text, R"(Usage: tabgraft [--check | --help | --version]

Writes maps.dat.mac.0 into Tarvolen at offset %u (0x%X) and
maps.dat.mac.1 at offset %u (0x%X), all in the current folder,
changing no other byte of Tarvolen and not its length, then prints
"Mapdata inserted.". Given a path to a Tarvolen as the one argument (a
file dropped onto tabgraft), it works in that file's folder instead; other
arguments that are not options are ignored.

With %s, writes nothing: reads both tables and those two stretches of
Tarvolen, and prints "Mapdata in place." where they hold the same bytes,
or fails naming the first table that differs and the offset in Tarvolen
of its first differing byte.

%s%s
Exit status: 0 done (with %s: in place); 1 failed, with one line on
standard error saying why; 2 the command line was refused.
)",
                                     variant0offset, variant0offset, variant1offset, variant1offset, checkword,
                                     usageoptions, usagecheckoption, checkword);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0) + usagemore("tabgraft");
}

} // namespace

// tabgraft: writes "maps.dat.mac.0" and "maps.dat.mac.1" into "Tarvolen" at their offsets.
int main(int argc, char** argv)
{
    return runcommandline(
        argc, argv,
        {"tabgraft", insertionname, usage(), "Mapdata inserted.", insertboth, checkboth, "Mapdata in place."});
}
