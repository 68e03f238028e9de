/*
 * Sets up tabgraft's command line: it ties each option to the function that does its work and
 * hands the whole description to runcommandline, whose result is the exit status. The actions
 * share one shape, taking a list of notices that they may add to, and leave the file work to
 * insertpair, restoreoriginal and checkpair. The check reports through keptline instead, which
 * aftercheck reads back, so it has to run first. The help text is put together from the same
 * offsets that the insertion's notices use.
 */
#include "cli/commandline.hpp"
#include "insertmacmapdata.hpp"
#include "pair/tablepair.hpp"

#include <cstdio>

namespace {

#if defined(_WIN32)
// These words set only the spelling that the help's prose shows. The rows for restoring and for
// writing in place in main carry both spellings on every platform, so a change here does not
// change what those rows accept.
constexpr const char* checkword = "/check";
constexpr const char* restoreword = "/restore";
constexpr const char* inplaceword = "/in-place";
#else
constexpr const char* checkword = "--check";
constexpr const char* restoreword = "--restore";
constexpr const char* inplaceword = "--in-place";
#endif

// Both ways of inserting come through here and differ only in the mode passed on. If insertpair
// throws, the loop below is not reached and no table is described as inserted.
void insertwith(notices& told, insertmode mode)
{
    const std::vector<std::uint64_t> lengths = insertpair(mappair, insertionname, tellatonce, mode, &told);
    // Offsets, names and the returned lengths are matched by position, table 0 first. The loop
    // runs to the number of lengths, so insertpair must return no more than two, or both arrays
    // would be read past their end.
    const std::uint32_t offsets[] = {variant0offset, variant1offset};
    const std::string* names[] = {&mappair.variant0, &mappair.variant1};
    for (std::size_t at = 0; at < lengths.size(); ++at) {
        std::string notice = describeinsertedtable(names[at]->c_str(), lengths[at], offsets[at]);
        // An empty description means there is nothing to tell about that table, and no blank
        // notice is added.
        if (!notice.empty()) {
            told.push_back(std::move(notice));
        }
    }
}

void insertboth(notices& told) { insertwith(told, insertmode::journaled); }

void insertinplace(notices& told) { insertwith(told, insertmode::inplace); }

void restore(notices& told) { restoreoriginal(insertionname, told, tellatonce); }

// Shared between checkboth, which passes its address to checkpair, and aftercheck; it is empty
// until a check has filled it.
std::string keptline; // what the check found of the kept original

// The check gives no notice of its own: a table of another length is compared with its length.
void checkboth(notices& /*told*/) { checkpair(mappair, insertionname, tellatonce, &keptline); }

std::string aftercheck() { return keptline; }

std::string hexadecimal(std::uint32_t value)
{
    // The longest result, "0xFFFFFFFF", takes 10 characters and the closing null, so 16 are
    // enough.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "0x%X", value);
    // A negative result from snprintf gives an empty string; cast unguarded, it would become a
    // huge length.
    return std::string(digits, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Gives both notations, decimal first: 1000 becomes "1000 (0x3E8)".
std::string describedoffset(std::uint32_t offset) { return std::to_string(offset) + " (" + hexadecimal(offset) + ")"; }

std::string usage()
{
    const std::string check = checkword;
    const std::string restore = restoreword;
    // tabgraft's own options, after help and the version.
    const std::vector<optionline> options = {
        {"/check, --check", "--check", "compare, and write nothing"},
        {"/restore, --restore", "--restore", "write the kept original back"},
        {"/in-place, --in-place", "--in-place", "insert with no journal and no kept original"},
    };
    // Line breaks inside the raw strings are printed as they stand, so the text must be wrapped by
    // hand, allowing for the length of the words and offsets spliced in.
    return R"(Usage: tabgraft [--check | --restore | --in-place | --help | --version]

Writes maps.dat.mac.0 into Tarvolen at offset )" +
           describedoffset(variant0offset) + R"( and
maps.dat.mac.1 at offset )" +
           describedoffset(variant1offset) + R"(, all in the current folder,
changing no other byte of Tarvolen and not its length, then prints
"Mapdata inserted.". Both go in or neither: the new bytes are first made
durable in .Tarvolen.original beside Tarvolen, and the first insertion
keeps there the bytes it replaces, so that )" +
           restore + R"( can put them back. A
run cut short is finished by the next one. Given a folder, or a path to a Tarvolen, as the one
argument (dropped onto tabgraft, say), it works in that folder instead;
given a maps.dat or a table, it refuses (tabcraft takes maps.dat and makes
the tables). Other arguments that are not options are ignored.

With )" + check +
           R"(, writes nothing: reads both tables and those two stretches of
Tarvolen, and prints "Mapdata in place." where they hold the same bytes,
or fails naming the first table that differs and the offset in Tarvolen
of its first differing byte; a second line says whether an original is
kept.

With )" + restore +
           R"(, writes the kept original back into Tarvolen, removes
.Tarvolen.original and prints "Original mapdata restored."; it needs no
tables, and refuses where Tarvolen was changed by another program since.

With )" + inplaceword +
           R"(, writes the tables straight into Tarvolen as two writes, with
no journal and no kept original: a run cut short can leave half of one
pair with half of another.

)" + usageoptions(options) +
           R"(
Exit status: 0 done (with )" +
           check + R"(: in place); 1 failed, with one line on
standard error saying why; 2 the command line was refused.
)" + usagemore("tabgraft");
}

} // namespace

// tabgraft: writes "maps.dat.mac.0" and "maps.dat.mac.1" into "Tarvolen" at their offsets.
int main(int argc, char** argv)
{
    // The values are matched to the fields by position, so their order matters: the insertion with
    // its closing line, then the check with its own.
    tooldescription tool{"tabgraft", insertionname,      usage(), "Mapdata inserted.", insertboth,
                         checkboth,  "Mapdata in place."};
    tool.aftercheck = aftercheck;
    tool.others = {{"--restore", "/restore", restore, "Original mapdata restored."},
                   {"--in-place", "/in-place", insertinplace, "Mapdata inserted."}};
    tool.otherfiles = {{mapsourcename, "is for tabcraft"},
                       {mappair.variant0.c_str(), "is made by tabcraft"},
                       {mappair.variant1.c_str(), "is made by tabcraft"}};
    // One text serves both tables, since a single tabcraft run makes the two.
    const std::string maketables =
        "run tabcraft first: it makes " + mappair.variant0 + " and " + mappair.variant1 + " from " + mapsourcename;
    tool.nextsteps = {{mappair.variant0.c_str(), maketables},
                      {mappair.variant1.c_str(), maketables},
                      {insertionname, workelsewhereadvice("tabgraft", insertionname)}};
    return runcommandline(argc, argv, tool);
}
