/*
 * Writes the folders that tests of tabcraft and tabgraft start from, and judges what those jobs
 * leave behind. The expected bytes are computed anew at each check, with the tables rebuilt from
 * the maps.dat on disk and the target from a fresh maketarget plus the pair on disk. Other
 * functions run a job in-process and turn what it throws into text, or run the programs one after
 * another as a user following their messages would. File names are relative, so the current folder
 * must be the test's own throughout.
 */
#include "preparedfolders.hpp"

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "capturedlines.hpp"

// The two differ in length and in bytes, so a comparison also catches one left under the other's
// name.
const bytes oldvariant0{9, 8, 7};
const bytes oldvariant1{6, 5};

// The expected table comes from buildmactable itself: a match shows that a file holds what that
// function makes, not that its layout is right. The size is narrowed to 32 bits, so a source must
// stay below 4 GiB.
bytes table(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()),
                         keepbyteorder ? fieldorder::kept : fieldorder::reversed);
}

void preparetabcraft()
{
    writebytes("maps.dat", makesource(fullsourcelength));
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
}

// Both tables come from one source and differ only in field order. No maps.dat is written, so
// tabcraftdone and pairfolder do not fit this folder.
void preparetabgraft()
{
    writebytes("maps.dat.mac.0", table(makesource(fullsourcelength), false));
    writebytes("maps.dat.mac.1", table(makesource(fullsourcelength), true));
    writebytes("Tarvolen", maketarget(standardtarget));
}

::testing::AssertionResult tabcraftdone()
{
    const bytes source = readbytes("maps.dat");
    for (const bool keepbyteorder : {false, true}) {
        const char* const name = keepbyteorder ? "maps.dat.mac.1" : "maps.dat.mac.0";
        ::testing::AssertionResult same = samebytes(readbytes(name), table(source, keepbyteorder));
        if (!same) {
            return ::testing::AssertionFailure() << name << ": " << same.message();
        }
    }
    return ::testing::AssertionSuccess();
}

// A failed run must leave both old tables: one new beside one old fails here.
void expecttabcraftdoneorold(bool succeeded)
{
    if (succeeded) {
        EXPECT_TRUE(tabcraftdone());
    } else {
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    }
    // The whole listing is compared, so a leftover temporary or marker fails after success and
    // failure alike.
    EXPECT_EQ(namesin("."), pairfolder());
}

::testing::AssertionResult tabgraftdone()
{
    ::testing::AssertionResult same =
        samebytes(readbytes("Tarvolen"),
                  withtables(maketarget(standardtarget), readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1")));
    if (!same) {
        return ::testing::AssertionFailure() << "Tarvolen: " << same.message();
    }
    return same;
}

const char* const unfinishedrefusal =
    "maps.dat.mac.0 and maps.dat.mac.1 are unfinished: an interrupted tabcraft left them so and marked them with "
    ".maps.dat.mac.1.pending; run tabcraft again in this folder to make them whole, then tabgraft";

const char* const inplacewithkept = "Mapdata in place.\nThe original of Tarvolen is kept in .Tarvolen.original.\n";

// The marker goes first because a listing is compared in order, and '.' sorts before 'm'.
std::vector<std::string> pairfolder(bool marked)
{
    std::vector<std::string> names{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"};
    if (marked) {
        names.insert(names.begin(), ".maps.dat.mac.1.pending");
    }
    return names;
}

// An empty text means that nothing was thrown. The failure is also recorded through
// capturedfailure, which checkfailure and restorefailure do not do.
std::string tabgraftfailure()
{
    try {
        insertpair(mappair, insertionname);
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return {};
}

std::string workelsewhere(const std::string& tool, const std::string& file)
{
    return launched()
               ? "drop " + file + " onto " + tool + ".exe, or start " + tool + " in the folder that holds it"
               : "run " + tool + " in the folder that holds " + file + ", or name that folder: " + tool + " FOLDER";
}

const char* const maketablesfirst = "run tabcraft first: it makes maps.dat.mac.0 and maps.dat.mac.1 from maps.dat";

std::string checkfailure()
{
    try {
        checkpair(mappair, insertionname);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

std::string restorefailure()
{
    try {
        std::vector<std::string> notices;
        restoreoriginal(insertionname, notices);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

// Starts in mid-line, since the folder's path, which varies, comes before it in tabcraft's
// message.
const char* const mendedfrommarker =
    ": No such file or directory; made maps.dat.mac.0 and maps.dat.mac.1 whole from .maps.dat.mac.1.pending, as "
    "the interrupted tabcraft that marked them would have: tabgraft can insert them now\n";

::testing::AssertionResult followadvicewithoutmapsdat(const std::filesystem::path& aside)
{
    std::filesystem::remove("maps.dat");
    // Read before any program runs, because tabcraft is expected to take the marker away.
    const bool marked = exists(".maps.dat.mac.1.pending");
    programrun grafted = runtool(tabgraftprogram(), aside);
    if (marked) {
        if (grafted.status != 1 || grafted.err != "tabgraft: " + std::string(unfinishedrefusal) + "\n") {
            return ::testing::AssertionFailure()
                   << "tabgraft on the marked pair gave " << grafted.status << ": " << grafted.err;
        }
        // Status 1 is expected even though the pair is mended, because maps.dat still cannot be
        // opened.
        const programrun crafted = runtool(tabcraftprogram(), aside);
        const std::string start = "tabcraft: cannot open maps.dat in ";
        if (crafted.status != 1 || !isonelinestartingwith(crafted.err, start) ||
            crafted.err.find(mendedfrommarker) != crafted.err.size() - std::string(mendedfrommarker).size()) {
            return ::testing::AssertionFailure()
                   << "tabcraft without maps.dat gave " << crafted.status << ": " << crafted.err;
        }
        if (exists(".maps.dat.mac.1.pending")) {
            return ::testing::AssertionFailure() << "the pair is still marked";
        }
        grafted = runtool(tabgraftprogram(), aside);
    }
    // Judges the second tabgraft run where the pair was marked, and the first where it was not.
    if (grafted.status != 0 || grafted.out != "Mapdata inserted.\n") {
        return ::testing::AssertionFailure() << "tabgraft gave " << grafted.status << ": " << grafted.err;
    }
    const programrun checked = runtool(tabgraftprogram(), aside, {"--check"});
    if (checked.status != 0 || checked.out != inplacewithkept || !checked.err.empty()) {
        return ::testing::AssertionFailure() << "tabgraft --check gave " << checked.status << ": " << checked.err;
    }
    return ::testing::AssertionSuccess();
}
