// The built programs, run whole in a prepared folder: their files, their lines and their exit
// status.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "preparedfolders.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Reads a stretch of a file too large to read whole.
bytes readstretch(const std::string& path, std::uint64_t offset, std::size_t length)
{
    // Only the wanted bytes are brought into memory, which is what lets the 8 GiB tests look at
    // both tables and at the far end of the target.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    bytes stretch(length);
    in.read(reinterpret_cast<char*>(stretch.data()), static_cast<std::streamsize>(length));
    // A read that meets the end of the file, or a file that did not open, delivers fewer bytes
    // than asked. Cutting the result to that count makes a later comparison fail on length instead
    // of comparing zeros that were never read.
    stretch.resize(static_cast<std::size_t>(in.gcount()));
    return stretch;
}

// The shared reason for skipping cases whose fixtures cannot be made when the tools run through a
// launcher.
const char* posixonly() { return "links, FIFOs and device nodes are POSIX fixtures"; }

// A message that names the test's folder, written "{here}", as the tool gives it.
std::string withhere(const std::string& message)
{
    // The tables of cases are built before a test has its folder, so they carry the placeholder
    // and the path is filled in here. It is taken from the current folder at the time of the call:
    // a test that changes folder must still be in the one the tool ran in. A message without the
    // placeholder comes back unchanged, and only the first one is replaced.
    std::string text = message;
    const std::size_t at = text.find("{here}");
    if (at != std::string::npos) {
        text.replace(at, 6, pathfortool(std::filesystem::current_path()));
    }
    return text;
}

} // namespace

// Fixture for tabcraft alone. The parameterized classes below derive from it to share run(), whose
// defaults mean no arguments and ordinary output.
class Tabcraft : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {}, const runoptions& options = {})
    {
        return runtool(tabcraftprogram(), aside, arguments, options);
    }
};

TEST_F(Tabcraft, WritesBothTablesOverOldOnesAndSaysSoOnce)
{
    const bytes source = makesource(fullsourcelength);
    writebytes("maps.dat", source);
    // The old tables are 40000 bytes, longer than the 18715 of a new one, so a tool that wrote
    // over them without shortening them would leave a tail of 0x55 and fail the comparisons.
    writebytes("maps.dat.mac.0", bytes(40000, 0x55));
    writebytes("maps.dat.mac.1", bytes(40000, 0x55));

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "");
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");
    EXPECT_TRUE(samebytes(variant0, table(source, false)));
    EXPECT_TRUE(samebytes(variant1, table(source, true)));
    // This has to be fatal: the iterators below reach into the fourth record and would run past
    // the end of a shorter table.
    ASSERT_EQ(variant0.size(), tablelength);
    // A table is 95 records of 197 bytes, so the fourth begins at 3 * 197 = 591 and the six bytes
    // checked are 654 to 659. They are written out literally, which ties the result to fixed
    // values as well as to what table() computes.
    constexpr std::ptrdiff_t fourthrecord = std::ptrdiff_t{tablerecordlength} * 3;
    EXPECT_EQ(bytes(variant0.begin() + fourthrecord + 63, variant0.begin() + fourthrecord + 69),
              (bytes{0xaa, 0x04, 0x03, 0x02, 0x01, 0xbb}));
    EXPECT_TRUE(samebytes(readbytes("maps.dat"), source));
    // The exact list also proves that no temporary file and no marker outlives a successful run.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

TEST_F(Tabcraft, TellsOfAShortSourceAndStillWritesFullTables)
{
    // The source is 3 * 200 + 10 = 610 bytes. Three records give 3 * 197 = 591 bytes of table and
    // the 10 bytes of the broken fourth are carried over as well, so 18715 - 601 = 18114 bytes
    // remain to be filled, the number in the message.
    const bytes source = makesource(3 * sourcerecordlength + 10);
    writebytes("maps.dat", source);

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "tabcraft: maps.dat holds 3 whole records and 10 bytes more, not 95 records: "
                          "filled 18114 bytes of each table with 0x00\n");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
}

TEST_F(Tabcraft, ReadsOnlyTheFirstRecordsOfAnEightGiBSource)
{
    const bytes first = makesource(fullsourcelength);
    writebytes("maps.dat", first);
    // Growing the file keeps its first 19000 bytes and adds zeros that need not take up disk
    // space. The expected tables can therefore be made from the short source.
    std::filesystem::resize_file("maps.dat", std::uint64_t{8} << 30);

    const programrun result = run();

    EXPECT_EQ(result.status, 0) << result.err;
    // 8 GiB is 8589934592 bytes, or 42949672 records of 200 and 192 bytes more. Less the 19000
    // bytes used, 8589915592 are ignored. The numbers are beyond 32 bits, so a narrower count
    // anywhere in the tool would show here.
    EXPECT_EQ(result.err, "tabcraft: maps.dat holds 42949672 whole records and 192 bytes more, not 95 records: "
                          "ignored the 8589915592 bytes after the last record\n");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(first, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(first, true)));
}

// One state of maps.dat that tabcraft cannot read. prepare is a plain function pointer, called
// inside the test so that it acts in that test's own folder, and message may hold "{here}".
struct UnreadableSource {
    const char* name;
    void (*prepare)();
    const char* message;
};

// Without such an overload beside each row type, GoogleTest would print the bytes of the struct,
// pointers included, when a case fails.
void PrintTo(const UnreadableSource& row, std::ostream* out) { *out << row.name; }

class TabcraftUnreadableSource : public Tabcraft, public ::testing::WithParamInterface<UnreadableSource> {};

TEST_P(TabcraftUnreadableSource, FailsAndLeavesBothTablesAlone)
{
    // A missing file and a folder can be set up anywhere, so these two cases also run through the
    // launcher; the others need a FIFO or a link.
    if (launched() && std::string(GetParam().name) != "missing" && std::string(GetParam().name) != "directory") {
        GTEST_SKIP() << posixonly();
    }
    GetParam().prepare();
    // Only the first table exists beforehand. That lets one run show both that an old table is
    // kept and that an absent one is not created. The bytes must equal oldvariant0, which they are
    // compared with below.
    writebytes("maps.dat.mac.0", bytes{9, 8, 7});

    // The limit matters for the FIFO: opening one for reading can wait for a writer that never
    // comes, and the test should then fail instead of hanging.
    const programrun result = run({}, {false, 10});

    EXPECT_FALSE(result.timedout);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, withhere(GetParam().message));
    EXPECT_EQ(readbytes("maps.dat.mac.0"), oldvariant0);
    EXPECT_FALSE(exists("maps.dat.mac.1"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftUnreadableSource,
    ::testing::Values(UnreadableSource{"missing", [] {},
                                       "tabcraft: cannot open maps.dat in {here}: No such file or directory\n"},
                      UnreadableSource{"directory", [] { std::filesystem::create_directory("maps.dat"); },
                                       "tabcraft: cannot use maps.dat: it is a folder, not a regular file\n"},
                      UnreadableSource{"fifo", [] { makefifo("maps.dat"); },
                                       "tabcraft: cannot use maps.dat: it is a FIFO, not a regular file\n"},
                      // What is missing is the link's target, and where it was looked for.
                      UnreadableSource{"danglinglink", [] { std::filesystem::create_symlink("gone.dat", "maps.dat"); },
                                       "tabcraft: cannot open maps.dat (which leads to gone.dat in {here}): No such "
                                       "file or directory\n"},
                      UnreadableSource{"danglinglinkintofolder",
                                       [] {
                                           // The folder exists and just the file in it is missing.
                                           // As the link's target names a folder itself, the
                                           // message gives that path alone, without the "in
                                           // {here}" that a bare name gets.
                                           std::filesystem::create_directory("old");
                                           std::filesystem::create_symlink("old/gone.dat", "maps.dat");
                                       },
                                       "tabcraft: cannot open maps.dat (which leads to old/gone.dat): No such file "
                                       "or directory\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The folder is named in full whatever its name holds; on Windows too, where the Cyrillic and
// the accented letters have no ANSI code page in common, and come out as UTF-8.
TEST_F(Tabcraft, NamesTheFolderItLookedInWhateverItsName)
{
    std::filesystem::create_directory("карты-été");
    // The tool is started in this folder, and withhere() below reads the current folder too, so
    // both speak of the same path.
    std::filesystem::current_path("карты-été");

    const programrun result = run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, withhere("tabcraft: cannot open maps.dat in {here}: No such file or directory\n"));
}

// A folder whose path is 251 characters long, as the tool sees it, gives temporary names of 278,
// past the 260 that Windows once allowed: the job is done all the same, and a message names the
// folder as the user would write it.
TEST_F(Tabcraft, WorksInAFolderOf251Characters)
{
    constexpr std::size_t length = 251;
    // At least two characters must be left, one for a separator and one for a name. A test root
    // that is already too long stops here with a clear failure, before the subtraction in the loop
    // could go wrong.
    ASSERT_LT(pathfortool(std::filesystem::current_path()).size(), length - 2);
    while (pathfortool(std::filesystem::current_path()).size() < length) {
        // What is left after the separator that the next folder adds. With 101 left, a name of 100
        // would end at 250 and leave room for a separator only; 101 - 2 = 99 ends at 249, and the
        // next pass adds a separator and one letter to reach 251.
        const std::size_t left = length - pathfortool(std::filesystem::current_path()).size() - 1;
        // (never one character left over, which a separator alone would take)
        const std::string name(left > 100 ? std::min<std::size_t>(100, left - 2) : left, 'f');
        std::filesystem::create_directory(name);
        std::filesystem::current_path(name);
    }
    // The length is the point of the test, so it is confirmed before anything is written.
    ASSERT_EQ(pathfortool(std::filesystem::current_path()).size(), length);
    writebytes("maps.dat", makesource(95 * 200));

    const programrun converted = run();

    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "File converted.\n");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    // The second half reuses the same deep folder to see how an error message writes its path; the
    // missing source is the simplest error that names it.
    std::filesystem::remove("maps.dat");
    const programrun missing = run();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, withhere("tabcraft: cannot open maps.dat in {here}: No such file or directory\n"));
}

// Table names that lead where no table may go: refused before anything is written, with
// maps.dat, both tables and whatever the names lead to left exactly as they were.
struct TableNameRefusal {
    const char* name;
    // The result tells an impossible fixture from a failed test. In the rows below it can be false
    // only where a device node is made; the rows with links return true.
    bool (*prepare)(); // false: the fixture cannot be made here
    const char* message;
};

void PrintTo(const TableNameRefusal& row, std::ostream* out) { *out << row.name; }

class TabcraftRefusesTableName : public Tabcraft, public ::testing::WithParamInterface<TableNameRefusal> {};

TEST_P(TabcraftRefusesTableName, AndChangesNothing)
{
    // The row is checked for the launcher before prepare runs, since each case below needs a link,
    // a hard link or a device node except the plain folder.
    if (launched()) {
        GTEST_SKIP() << posixonly();
    }
    writebytes("maps.dat", makesource(fullsourcelength));
    if (!GetParam().prepare()) {
        GTEST_SKIP() << "making device nodes is not permitted here";
    }
    // Taken after prepare, so that the planted links and nodes belong to the state that must
    // survive.
    const auto before = snapshot(".");

    const programrun result = run({}, {false, 10});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftRefusesTableName,
    ::testing::Values(
        TableNameRefusal{"SymbolicLinkToSource",
                         [] {
                             // The name leads to the source through a link, so replacing what it
                             // leads to would destroy maps.dat while it is being converted.
                             std::filesystem::create_symlink("maps.dat", "maps.dat.mac.0");
                             return true;
                         },
                         "tabcraft: maps.dat.mac.0 is maps.dat itself (the same file): a table must not replace "
                         "its own source\n"},
        TableNameRefusal{"HardLinkToSource",
                         [] {
                             // The first table is an ordinary file here, so the refusal can only
                             // come from the second. A hard link has no target to read: the tool
                             // has to recognize the same file by its identity, not by a path.
                             writebytes("maps.dat.mac.0", {9, 8, 7});
                             std::filesystem::create_hard_link("maps.dat", "maps.dat.mac.1");
                             return true;
                         },
                         "tabcraft: maps.dat.mac.1 is maps.dat itself (the same file): a table must not replace "
                         "its own source\n"},
        TableNameRefusal{"BothNamesOneFile",
                         [] {
                             writebytes("maps.dat.mac.0", {9, 8, 7});
                             std::filesystem::create_symlink("maps.dat.mac.0", "maps.dat.mac.1");
                             return true;
                         },
                         "tabcraft: maps.dat.mac.0 and maps.dat.mac.1 lead to one and the same file: each table "
                         "needs its own\n"},
        TableNameRefusal{"BothNamesOneNewFile",
                         [] {
                             // Neither link has an existing target, so there is no file yet whose
                             // identity could be compared. The tool must still see that both names
                             // would create the same one.
                             std::filesystem::create_symlink("new", "maps.dat.mac.0");
                             std::filesystem::create_symlink("new", "maps.dat.mac.1");
                             return true;
                         },
                         "tabcraft: maps.dat.mac.0 and maps.dat.mac.1 lead to one and the same file: each table "
                         "needs its own\n"},
        TableNameRefusal{"DeviceNode", [] { return makedevicenode("maps.dat.mac.0"); },
                         "tabcraft: cannot replace maps.dat.mac.0: it is a character device, not a regular file\n"},
        TableNameRefusal{"LinkToDeviceNode",
                         [] {
                             // The link is made before the node it leads to, which is allowed
                             // because a link may dangle. The result is that of making the node,
                             // the one step that may need more rights.
                             writebytes("maps.dat.mac.0", {9, 8, 7});
                             std::filesystem::create_symlink("node", "maps.dat.mac.1");
                             return makedevicenode("node");
                         },
                         "tabcraft: cannot replace maps.dat.mac.1 (which leads to node): it is a character device, "
                         "not a regular file\n"},
        TableNameRefusal{"Folder",
                         [] {
                             std::filesystem::create_directory("maps.dat.mac.1");
                             return true;
                         },
                         "tabcraft: cannot replace maps.dat.mac.1: it is a folder, not a regular file\n"},
        // A name is data: it must not forge a second line, nor its escapes pass for its own.
        TableNameRefusal{"LinkTargetThatForgesALine",
                         [] {
                             // The target holds one real backslash and one real line break. The
                             // expected message doubles the backslash and writes the break as a
                             // backslash and n, so the whole stays on one line and the two cannot
                             // be confused. The folder part does not exist, which is what causes
                             // the error.
                             std::filesystem::create_symlink("a\\b\ntabcraft: File converted./x", "maps.dat.mac.0");
                             return true;
                         },
                         "tabcraft: cannot create a temporary file for maps.dat.mac.0 in the folder "
                         "a\\\\b\\ntabcraft: File converted.: No such file or directory\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Fixture for tabgraft alone, the counterpart of Tabcraft. Its run() also passes the arguments on,
// which the tests of --check use.
class Tabgraft : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {}, const runoptions& options = {})
    {
        return runtool(tabgraftprogram(), aside, arguments, options);
    }
};

// The standard tables into a target of the usual length and into one that they end flush with.
class TabgraftFits : public Tabgraft, public ::testing::WithParamInterface<std::uint32_t> {};

// The parameter is the length of Tarvolen. The expected file is built in memory from the original
// target, so a byte changed outside the two stretches fails as surely as one missing inside them.
TEST_P(TabgraftFits, InsertsBothTablesAndKeepsEveryOtherByte)
{
    const bytes variant0 = table(makesource(fullsourcelength), false);
    const bytes variant1 = table(makesource(fullsourcelength), true);
    const bytes target = maketarget(GetParam());
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Mapdata inserted.\n");
    EXPECT_EQ(result.err, "");
    const bytes once = readbytes("Tarvolen");
    EXPECT_TRUE(samebytes(once, withtables(target, variant0, variant1)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), variant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), variant1));

    // A second run over the finished target must succeed and give the same file: inserting is a
    // matter of overwriting fixed stretches, and nothing may shift or grow.
    EXPECT_EQ(run().status, 0);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), once));
}

// The second length is 1337248 + 18715 = 1355963, at which the last byte of the second table is
// the last byte of the file. OneByteShort below is the same target with one byte less, and is
// refused.
INSTANTIATE_TEST_SUITE_P(TargetLengths, TabgraftFits, ::testing::Values(standardtarget, variant1offset + tablelength));

TEST_F(Tabgraft, InsertsTablesOfOtherLengthsWithTheirOwnAndTellsOfThem)
{
    // A table of 100 bytes and an empty one are both accepted. Only their own lengths are written,
    // so the bytes of Tarvolen after the hundredth, and the whole first stretch, keep their old
    // values.
    const bytes variant1 = makesource(100);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", {});
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Mapdata inserted.\n");
    EXPECT_EQ(
        result.err,
        "tabgraft: maps.dat.mac.0 holds 0 bytes, not 18715: it was inserted with its own length at offset 654656\n"
        "tabgraft: maps.dat.mac.1 holds 100 bytes, not 18715: it was inserted with its own length at offset "
        "1337248\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, {}, variant1)));
}

TEST_F(Tabgraft, WritesOnlyTheStretchesOfAnEightGiBTarget)
{
    // The length is past 4 GiB, so a size or an offset held in 32 bits would be noticed.
    constexpr std::uint64_t length = std::uint64_t{8} << 30;
    const bytes variant0 = table(makesource(fullsourcelength), false);
    const bytes variant1 = table(makesource(fullsourcelength), true);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    makesparsefile("Tarvolen", length);

    const programrun result = run();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::filesystem::file_size("Tarvolen"), length);
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", variant0offset, tablelength), variant0));
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", variant1offset, tablelength), variant1));
    // The target begins as zeros. The 4096 bytes just before the first table and the last 4096 of
    // the file stand in for all the rest, which is too large to compare in full.
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", variant0offset - 4096, 4096), bytes(4096, 0)));
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", length - 4096, 4096), bytes(4096, 0)));
    if (!launched()) {
        // The tables come to 37430 bytes together, so even with whole disk blocks around them the
        // file stays far below 1 MiB. Copying the target through a new file without keeping its
        // holes would use the full 8 GiB. Allocation is only asked about when the tools run
        // directly.
        EXPECT_LT(allocatedbytes("Tarvolen"), std::uint64_t{1} << 20) << "the target stays sparse";
    }
}

struct Refusal {
    const char* name;
    // Runs after preparetabgraft(), so each row states only its one departure from a folder in
    // which the insertion would succeed.
    bool (*prepare)(); // changes the standard folder; false: cannot be made here
    const char* message;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class TabgraftRefuses : public Tabgraft, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TabgraftRefuses, BeforeChangingAnything)
{
    preparetabgraft();
    if (!GetParam().prepare()) {
        GTEST_SKIP() << posixonly();
    }
    // One snapshot serves both passes of the loop, so the check in the second pass also sees
    // anything the insertion left behind.
    const auto before = snapshot(".");

    // The check meets the same refusals as the insertion.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
        // The failure then says which of the two modes went wrong, since both expect the very same
        // message and status.
        SCOPED_TRACE(arguments.empty() ? "insert" : "check");
        const programrun result = run(arguments, {false, 10});

        EXPECT_FALSE(result.timedout);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, withhere(GetParam().message));
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabgraftRefuses,
    ::testing::Values(
        Refusal{"OneByteShort",
                [] {
                    // The second table would need bytes 1337248 to 1355962, and a target of
                    // 1355962 bytes ends at offset 1355961. The refusal must come before the first
                    // table is written, although that one would fit.
                    writebytes("Tarvolen", maketarget(variant1offset + tablelength - 1));
                    return true;
                },
                "tabgraft: maps.dat.mac.1 (18715 bytes) does not fit in Tarvolen (1355962 bytes) at offset 1337248\n"},
        Refusal{"SecondTableMissing",
                [] {
                    std::filesystem::remove("maps.dat.mac.1");
                    return true;
                },
                "tabgraft: cannot open maps.dat.mac.1 in {here}: No such file or directory\n"},
        Refusal{"NoTarget",
                [] {
                    std::filesystem::remove("Tarvolen");
                    return true;
                },
                "tabgraft: cannot open Tarvolen in {here}: No such file or directory\n"},
        Refusal{"FirstTableRunsIntoTheSecond",
                [] {
                    // The distance between the offsets is 1337248 - 654656 = 682592. One byte more
                    // makes the first table's last byte land on offset 1337248, the first byte of
                    // the second; a table of exactly 682592 bytes would only touch it.
                    writebytes("maps.dat.mac.0", makesource(variant1offset - variant0offset + 1));
                    return true;
                },
                "tabgraft: maps.dat.mac.0 (682593 bytes at offset 654656, up to 1337248) would run into "
                "maps.dat.mac.1 (18715 bytes at offset 1337248, up to 1355962) in Tarvolen\n"},
        Refusal{"TableIsTarvolen",
                [] {
                    if (launched()) {
                        return false;
                    }
                    // The old table has to go first, because a link cannot be created at a name
                    // that is taken.
                    std::filesystem::remove("maps.dat.mac.1");
                    std::filesystem::create_symlink("Tarvolen", "maps.dat.mac.1");
                    return true;
                },
                "tabgraft: maps.dat.mac.1 is Tarvolen itself (the same file): a file cannot be inserted into "
                "itself\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// tabgraft --check: whether Tarvolen holds both tables at their offsets, byte for byte; the first
// table that differs is named with the offset of its first differing byte. Nothing is written.
struct Check {
    // One state of Tarvolen and the verdict that --check must give on it. Status 0 goes with the
    // line on standard output, and any other status with silence there.
    const char* name;
    void (*prepare)(const bytes& variant0, const bytes& variant1); // Tarvolen, from the standard folder
    int status;
    // A std::string and not a pointer, because one row puts its message together from
    // unfinishedrefusal.
    std::string message; // standard error, or "" where all is in place
};

void PrintTo(const Check& row, std::ostream* out) { *out << row.name; }

class TabgraftCheck : public Tabgraft, public ::testing::WithParamInterface<Check> {};

// Tarvolen with the tables inserted and then one byte changed at each offset given.
void insertedwithbyteschanged(const bytes& variant0, const bytes& variant1, const std::vector<std::uint64_t>& offsets)
{
    // Starts from a target in which both tables are in place, so each offset given is a departure
    // from success; an empty list leaves it a perfect match.
    bytes target = withtables(maketarget(standardtarget), variant0, variant1);
    for (const std::uint64_t offset : offsets) {
        // Flipping a bit changes the byte whatever its value was, which storing a fixed value
        // would not guarantee. at() throws for an offset beyond the target, so a mistaken row
        // cannot pass unnoticed.
        target.at(static_cast<std::size_t>(offset)) ^= 0x80;
    }
    writebytes("Tarvolen", target);
}

TEST_P(TabgraftCheck, ComparesBothStretchesAndWritesNothing)
{
    preparetabgraft();
    // The tables are read back from the folder, so that the target a row prepares agrees with the
    // files the tool will compare.
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");
    GetParam().prepare(variant0, variant1);
    // Taken after prepare has rewritten Tarvolen; the check must leave that state alone whether it
    // finds a match or not.
    const auto before = snapshot(".");

    const programrun result = run({"--check"});

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, GetParam().status == 0 ? "Mapdata in place.\n" : "");
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the check changed the folder";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabgraftCheck,
    ::testing::Values(
        Check{"PristineTarvolen",
              [](const bytes& variant0, const bytes&) {
                  // The fixture's target and table differ from their first byte on.
                  ASSERT_NE(maketarget(standardtarget).at(variant0offset), variant0.at(0));
              },
              1,
              "tabgraft: maps.dat.mac.0 is not in place in Tarvolen: they first differ at offset 654656 (byte 0 of "
              "the table)\n"},
        Check{"AfterTabgraft", [](const bytes& v0, const bytes& v1) { insertedwithbyteschanged(v0, v1, {}); }, 0, ""},
        Check{"AByteChangedInTheFirstStretch",
              [](const bytes& v0, const bytes& v1) { insertedwithbyteschanged(v0, v1, {variant0offset + 100}); }, 1,
              "tabgraft: maps.dat.mac.0 is not in place in Tarvolen: they first differ at offset 654756 (byte 100 "
              "of the table)\n"},
        Check{"TheLastByteChangedInTheSecondStretch",
              [](const bytes& v0, const bytes& v1) {
                  // The last byte of the second table is at 1337248 + 18714 = 1355962. A
                  // comparison that stopped one byte early would call this target correct.
                  insertedwithbyteschanged(v0, v1, {variant1offset + tablelength - 1});
              },
              1,
              "tabgraft: maps.dat.mac.1 is not in place in Tarvolen: they first differ at offset 1355962 (byte "
              "18714 of the table)\n"},
        Check{"BothStretchesChangedTheFirstIsNamed",
              [](const bytes& v0, const bytes& v1) {
                  // The change in the second table is listed first and is at that table's first
                  // byte, while the first table differs only in its last, at 654656 + 18714 =
                  // 673370. The answer must follow the order of the tables, not how early in a
                  // table the difference lies.
                  insertedwithbyteschanged(v0, v1, {variant1offset, variant0offset + tablelength - 1});
              },
              1,
              "tabgraft: maps.dat.mac.0 is not in place in Tarvolen: they first differ at offset 673370 (byte "
              "18714 of the table)\n"},
        Check{"BytesChangedJustOutsideBothStretches",
              [](const bytes& v0, const bytes& v1) {
                  // These are the four neighbours of the stretches: 654655, 673371, 1337247 and
                  // 1355963. None belongs to a table, so the check must ignore them; a comparison
                  // one byte too wide at either end fails here.
                  insertedwithbyteschanged(v0, v1,
                                           {variant0offset - 1, variant0offset + tablelength, variant1offset - 1,
                                            variant1offset + tablelength});
              },
              0, ""},
        Check{"UnfinishedPair",
              [](const bytes& v0, const bytes& v1) {
                  // The target matches both tables byte for byte, and the marker alone makes the
                  // check refuse: a pair marked unfinished is not judged by its contents.
                  insertedwithbyteschanged(v0, v1, {});
                  writebytes(".maps.dat.mac.1.pending", v1);
              },
              1, "tabgraft: " + std::string(unfinishedrefusal) + "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A table of another length than the standard one is compared with its own length.
TEST_F(Tabgraft, ChecksATableOfAnotherLengthWithItsOwn)
{
    // Only the 100 bytes from offset 654656 on are compared. The rest of the standard stretch
    // still has the target's own bytes, which would count as differences if the check assumed
    // 18715.
    const bytes variant0(100, 0x42);
    const bytes variant1 = table(makesource(fullsourcelength), true);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", withtables(maketarget(standardtarget), variant0, variant1));

    const programrun result = run({"--check"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Mapdata in place.\n");
}

// A FIFO at any of the five names ends the tool at once: nothing waits for a writer or a reader.
struct Fifo {
    // True for tabgraft, false for tabcraft. It selects the program and also the folder prepared
    // for it.
    bool graft;
    const char* name;
};

void PrintTo(const Fifo& row, std::ostream* out) { *out << (row.graft ? "tabgraft " : "tabcraft ") << row.name; }

class TabcraftAndTabgraftMeetAFifo : public FolderTest, public ::testing::WithParamInterface<Fifo> {};

TEST_P(TabcraftAndTabgraftMeetAFifo, AndEndAtOnce)
{
    if (launched()) {
        GTEST_SKIP() << posixonly();
    }
    const Fifo& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    // The prepared folder has a regular file at this name, and a FIFO can only be made at a free
    // one.
    std::filesystem::remove(row.name);
    makefifo(row.name);

    // The tool opens the FIFO with nobody at its other end. An opening that waits would never
    // return, so the limit turns the hang into timedout and a failed test.
    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {false, 10});

    EXPECT_FALSE(result.timedout) << "it blocked";
    EXPECT_EQ(result.status, 1);
    // The prefix and the single line are checked apart from the reason, because the words between
    // them differ: one tool says it cannot use a file, the other that it cannot replace it,
    // depending on the name.
    EXPECT_TRUE(isonelinestartingwith(result.err, row.graft ? "tabgraft: " : "tabcraft: ")) << result.err;
    EXPECT_NE(result.err.find(std::string(row.name) + ": it is a FIFO, not a regular file"), std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Names, TabcraftAndTabgraftMeetAFifo,
                         ::testing::Values(Fifo{false, "maps.dat"}, Fifo{false, "maps.dat.mac.0"},
                                           Fifo{false, "maps.dat.mac.1"}, Fifo{true, "maps.dat.mac.0"},
                                           Fifo{true, "maps.dat.mac.1"}, Fifo{true, "Tarvolen"}),
                         [](const auto& row) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. The tool goes in front because both tools have rows
                             // for the two tables, and each dot is replaced: maps.dat.mac.0 for
                             // tabgraft becomes tabgraft_maps_dat_mac_0.
                             std::string name =
                                 std::string(row.param.graft ? "tabgraft_" : "tabcraft_") + row.param.name;
                             for (char& each : name) {
                                 each = each == '.' ? '_' : each;
                             }
                             return name;
                         });

// Options never do the job: the folder stays as it was. Other arguments are ignored, with a word.
struct CommandLine {
    bool graft;
    std::vector<std::string> arguments;
    int status;
    const char* out; // the whole standard output, or its start when it ends in "..."
    const char* err;
    // Whether the tool did its work in spite of the arguments. Where it is false, the folder has
    // to match its snapshot exactly.
    bool jobdone;
};

void PrintTo(const CommandLine& row, std::ostream* out)
{
    *out << (row.graft ? "tabgraft" : "tabcraft");
    for (const std::string& word : row.arguments) {
        *out << " " << word;
    }
}

class TabcraftAndTabgraftCommandLine : public FolderTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(TabcraftAndTabgraftCommandLine, DoesWhatItAsks)
{
    const CommandLine& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, row.arguments);

    EXPECT_EQ(result.status, row.status);
    const std::string out = row.out;
    // The dots are a sign in the table and not output. "Usage: tabcraft ..." becomes the beginning
    // "Usage: tabcraft ", with its space, so a longer tool name would not match.
    if (out.size() > 3 && out.compare(out.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(result.out.rfind(out.substr(0, out.size() - 3), 0), 0u) << result.out;
        const std::string tool = row.graft ? "tabgraft" : "tabcraft";
        const std::string more =
            launched() ? "More: README.txt, beside " + tool + ".exe\n" : "More: man " + tool + "\n";
        // The help must end in this line. The smaller of the two sizes is subtracted so that an
        // output shorter than the line is compared whole and fails, where a plain subtraction
        // would wrap around and make substr throw.
        EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), more.size())), more);
    } else {
        EXPECT_EQ(result.out, out);
    }
    EXPECT_EQ(result.err, row.err);
    if (row.jobdone) {
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
    } else {
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
    }
}

// Taken together the rows fix an order of precedence. An unknown option wins even when --help came
// before it; of --version and --help the first given counts, while --help wins over --check. After
// "--" each word is a plain argument, so "--check" is ignored there and the insertion is done. The
// last row shows that a line break and an escape character in an argument are printed as visible
// escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftCommandLine,
    ::testing::Values(
        CommandLine{false, {"--help"}, 0, "Usage: tabcraft ...", "", false},
        CommandLine{true, {"-h"}, 0, "Usage: tabgraft ...", "", false},
        CommandLine{false, {"--version"}, 0, "tabcraft " TABTOOLS_VERSION "\n", "", false},
        CommandLine{true, {"file", "--version", "--help"}, 0, "tabgraft " TABTOOLS_VERSION "\n", "", false},
        CommandLine{true, {"-n"}, 2, "", "tabgraft: unknown option '-n' (see tabgraft --help)\n", false},
        CommandLine{false,
                    {"--help", "--dry-run"},
                    2,
                    "",
                    "tabcraft: unknown option '--dry-run' (see tabcraft --help)\n",
                    false},
        CommandLine{true, {"other.bin", "-"}, 2, "", "tabgraft: unknown option '-' (see tabgraft --help)\n", false},
        CommandLine{false, {"--check"}, 2, "", "tabcraft: unknown option '--check' (see tabcraft --help)\n", false},
        CommandLine{true, {"--check", "--help"}, 0, "Usage: tabgraft ...", "", false},
        CommandLine{true,
                    {"--", "--check"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring '--check': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{true,
                    {"other.bin"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring 'other.bin': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{false,
                    {"a", "--", "-n"},
                    0,
                    "File converted.\n",
                    "tabcraft: ignoring 'a' and '-n': tabcraft works on maps.dat in the current folder\n",
                    true},
        CommandLine{true,
                    {"a", "b", "c"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring 'a', 'b' and 'c': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{false,
                    {"x\ntabcraft: File converted.\x1b[2J"},
                    0,
                    "File converted.\n",
                    "tabcraft: ignoring 'x\\ntabcraft: File converted.\\x1b[2J': tabcraft works on maps.dat in the "
                    "current folder\n",
                    true}),
    [](const ::testing::TestParamInfo<CommandLine>& row) { return "row" + std::to_string(row.index); });

// A standard output that cannot take the line, its reader gone or none there at all, is reported;
// the job itself was done.
class TabcraftAndTabgraftStandardOutput : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TabcraftAndTabgraftStandardOutput, ThatIsAClosedPipeIsReported)
{
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();

    // The output is a pipe whose reader has gone. On POSIX, writing to one raises a signal that by
    // default ends the program, so a status of 1 with a message shows that the tool got past it
    // and noticed the failed write.
    const programrun result = runtool(graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {true, 60});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              graft ? "tabgraft: cannot write to standard output\n" : "tabcraft: cannot write to standard output\n");
    // The status tells of the lost line only. The files must be complete, because the result is
    // announced after the work.
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
}

TEST_P(TabcraftAndTabgraftStandardOutput, ThatIsClosedIsReported)
{
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();

    // Here there is no standard output from the start. On POSIX the next file opened may then be
    // given its descriptor, and the result line could land in that file; the last check of this
    // test covers the finished files.
    const programrun result = runtool(graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {false, 60, true});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              graft ? "tabgraft: cannot write to standard output\n" : "tabcraft: cannot write to standard output\n");
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
}

INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftStandardOutput, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "tabgraft" : "tabcraft"); });

// The words Windows programs take for help and the version, in any case, and "-?"; any other
// word of "/" and no further "/" or "\\" is an option there too, and unknown. On POSIX each of
// them is what it always was: "-?" an unknown option, the others paths, ignored.
enum class answer { help, version, check, unknown, ignored };

// One word and what it means on either system. Each row is run once, and launched() decides which
// of the two answers is expected.
struct WindowsWord {
    bool graft;
    const char* word;
    answer onwindows;
    answer onposix;
};

void PrintTo(const WindowsWord& row, std::ostream* out) { *out << (row.graft ? "tabgraft " : "tabcraft ") << row.word; }

class TabcraftAndTabgraftWindowsWords : public FolderTest, public ::testing::WithParamInterface<WindowsWord> {};

TEST_P(TabcraftAndTabgraftWindowsWords, AreOptionsOnWindowsOnly)
{
    const WindowsWord& row = GetParam();
    // The name is needed as text because the expected lines are put together in each branch, not
    // stored in the rows.
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, {row.word});

    const std::string word = row.word;
    // Through the launcher the tool is the Windows program, so its column applies; run directly,
    // the POSIX one does.
    switch (launched() ? row.onwindows : row.onposix) {
    case answer::help:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("Usage: " + tool + " ", 0), 0u) << result.out;
        // The list of words is sought within the help and not at a fixed place, so the text around
        // it may change.
        EXPECT_NE(result.out.find("  /?, -?, /h, /help, -h, --help "), std::string::npos)
            << "every word for help is listed";
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    case answer::version:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, tool + " " TABTOOLS_VERSION "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The prepared folder has tables that were not inserted yet, so a check that really ran ends
    // with status 1 and names the first table. The tool's name is written out because this answer
    // occurs only for tabgraft.
    case answer::check:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("tabgraft: maps.dat.mac.0 is not in place in Tarvolen: ", 0), 0u) << result.err;
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // Status 2 is for a wrong command line and 1 for work that failed. The word is repeated as the
    // user typed it, in its own case.
    case answer::unknown:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, tool + ": unknown option '" + word + "' (see " + tool + " --help)\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The one answer after which the folder must have changed: the word is mentioned and the tool
    // does its normal work.
    case answer::ignored:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, tool + ": ignoring '" + word + "': " + tool + " works on " +
                                  (row.graft ? "Tarvolen" : "maps.dat") + " in the current folder\n");
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        break;
    }
}

// The words are given in mixed case on purpose. "/maps/other.bin", "//" and "/d/" have a second
// slash and "/" has no letters after it, so they stay paths on Windows too. "/Check" is an option
// of tabgraft, while tabcraft has none by that name and calls it unknown.
INSTANTIATE_TEST_SUITE_P(Words, TabcraftAndTabgraftWindowsWords,
                         ::testing::Values(WindowsWord{false, "/?", answer::help, answer::ignored},
                                           WindowsWord{true, "/h", answer::help, answer::ignored},
                                           WindowsWord{true, "/HELP", answer::help, answer::ignored},
                                           WindowsWord{false, "/Help", answer::help, answer::ignored},
                                           WindowsWord{true, "-?", answer::help, answer::unknown},
                                           WindowsWord{true, "/version", answer::version, answer::ignored},
                                           WindowsWord{false, "/V", answer::version, answer::ignored},
                                           WindowsWord{true, "/n", answer::unknown, answer::ignored},
                                           WindowsWord{false, "/dry-run", answer::unknown, answer::ignored},
                                           WindowsWord{true, "/maps/other.bin", answer::ignored, answer::ignored},
                                           WindowsWord{true, "/", answer::ignored, answer::ignored},
                                           WindowsWord{false, "//", answer::ignored, answer::ignored},
                                           WindowsWord{true, "/d/", answer::ignored, answer::ignored},
                                           WindowsWord{true, "/Check", answer::check, answer::ignored},
                                           WindowsWord{false, "/check", answer::unknown, answer::ignored}),
                         [](const ::testing::TestParamInfo<WindowsWord>& row) {
                             return "row" + std::to_string(row.index);
                         });

// A file dropped onto a tool: its path is the one argument, and the working folder is another
// one with files of its own (Explorer's is often the user's profile folder). The tool's own file
// is worked on in its folder, which the result line names; any other path stays ignored, and
// the working folder is worked on.
struct Drop {
    bool graft;
    std::vector<std::string> arguments; // "{game}" stands for the dropped file's folder, absolute
    // Expected when the tool runs directly, on a system whose file names differ by case; the next
    // field replaces it through the launcher.
    bool ingame;                        // the job is done in game/, not in the working folder
    bool ingameonwindows;               // the same on Windows, whose names fold case
};

void PrintTo(const Drop& row, std::ostream* out)
{
    *out << (row.graft ? "tabgraft" : "tabcraft");
    for (const std::string& word : row.arguments) {
        *out << " " << word;
    }
}

class TabcraftAndTabgraftDroppedOnto : public FolderTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(TabcraftAndTabgraftDroppedOnto, WorkInTheDroppedFilesFolder)
{
    const Drop& row = GetParam();
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    // Both folders are given everything the tool needs. Working in the wrong one would therefore
    // succeed too, and only the two snapshots and the result line can tell them apart.
    std::filesystem::create_directory("game");
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path("game");
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto gamebefore = snapshot(".");
    // Back to the working folder before it is prepared and before the tool starts, since the tool
    // is meant to begin here and not in game.
    std::filesystem::current_path(working);
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto workingbefore = snapshot(".");
    std::vector<std::string> arguments;
    // The word is a copy, so the row stays as it is for the other uses of its arguments. The
    // placeholder counts only at the beginning and is six characters long; the path that replaces
    // it is written as the tool itself would see it.
    for (std::string word : row.arguments) {
        if (word.rfind("{game}", 0) == 0) {
            word = pathfortool(working / "game") + word.substr(6);
        }
        arguments.push_back(word);
    }

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string done = row.graft ? "Mapdata inserted." : "File converted.";
    if (launched() ? row.ingameonwindows : row.ingame) {
        EXPECT_EQ(result.out, done + " (in " + pathfortool(working / "game") + ")\n");
        EXPECT_EQ(result.err, "");
        // The dropped file's folder was chosen, so nothing may be touched where the tool was
        // started, although the same files lie there.
        EXPECT_TRUE(samesnapshot(snapshot("."), workingbefore)) << "the working folder changed";
        // The check of finished work looks at the current folder, so the test steps into game for
        // it and back out afterwards.
        std::filesystem::current_path("game");
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        std::filesystem::current_path(working);
    } else {
        EXPECT_EQ(result.out, done + "\n");
        // Only the beginning of the notice is sought, as the rows ignore one word or several and
        // the rest of the line varies.
        EXPECT_NE(result.err.find(tool + ": ignoring '"), std::string::npos) << result.err;
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        EXPECT_TRUE(samesnapshot(snapshot("game"), gamebefore)) << "the dropped file's folder changed";
    }
}

// The first four rows give the path absolute and relative, and once after "--". "game/MAPS.DAT" is
// the row whose two expectations differ: on Windows it is the same file as maps.dat, elsewhere no
// such file exists. Naming the right file twice is still two arguments, so the working folder is
// used.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftDroppedOnto,
    ::testing::Values(Drop{false, {"{game}/maps.dat"}, true, true}, Drop{true, {"{game}/Tarvolen"}, true, true},
                      Drop{false, {"game/maps.dat"}, true, true}, Drop{true, {"--", "game/Tarvolen"}, true, true},
                      Drop{false, {"game/MAPS.DAT"}, false, true},
                      // Another tool's file, a missing one, two files:
                      // ignored.
                      Drop{false, {"game/Tarvolen"}, false, false}, Drop{true, {"game/maps.dat"}, false, false},
                      Drop{false, {"game/none/maps.dat"}, false, false},
                      Drop{false, {"game/maps.dat", "game/maps.dat"}, false, false}),
    [](const ::testing::TestParamInfo<Drop>& row) { return "row" + std::to_string(row.index); });

// Windows: another program holds a file open for a while, as virus scanners and indexers do to a
// file just written. Run under Wine with the helper that holds the file (TABTOOLS_HOLDFILE).
struct Held {
    const char* name;
    bool graft;
    // Passed to the helper as --exclusive. It takes precedence over locked, as at most one option
    // is given.
    bool exclusive; // nothing shared; otherwise read and write shared, delete not
    const char* file;
    int milliseconds;
    int status;
    // With no '|' the whole text is the beginning. An empty message means that nothing at all may
    // be said.
    const char* message; // the start of the one line, and what it must hold, split by '|'
    // These two say whether each table must be the new one afterwards. They are read for tabcraft
    // only; the rows for tabgraft are judged by status instead.
    bool table0new;
    bool table1new;
    bool locked = false; // also locked as a run of tabgraft locks Tarvolen
};

void PrintTo(const Held& row, std::ostream* out) { *out << row.name; }

class TabcraftAndTabgraftOnWindows : public FolderTest, public ::testing::WithParamInterface<Held> {};

TEST_P(TabcraftAndTabgraftOnWindows, MeetAFileHeldByAnotherProgram)
{
    const char* const holdfile = std::getenv("TABTOOLS_HOLDFILE");
    // A variable that is set but empty counts as missing, so the suite can be run without the
    // helper and skips these cases.
    if (holdfile == nullptr || *holdfile == '\0') {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE)";
    }
    const Held& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");
    // The helper starts the tool itself, so that the file is held before the tool begins.
    const std::string tool = pathfortool(row.graft ? tabgraftprogram() : tabcraftprogram());
    std::vector<std::string> arguments;
    if (row.exclusive || row.locked) {
        arguments.emplace_back(row.exclusive ? "--exclusive" : "--lock");
    }
    // The order is the helper's command line: an option if there is one, the time, the file, then
    // the tool to start.
    arguments.insert(arguments.end(), {std::to_string(row.milliseconds), row.file, tool});

    const programrun result = runtool(holdfile, aside, arguments);

    EXPECT_EQ(result.status, row.status) << result.err;
    const std::string message = row.message;
    if (message.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        // The part before the bar must open the only line, and the part after it may stand
        // anywhere in it. Without a bar, substr takes the whole message, as the position is then
        // the largest possible.
        const std::size_t split = message.find('|');
        EXPECT_TRUE(isonelinestartingwith(result.err, message.substr(0, split))) << result.err;
        if (split != std::string::npos) {
            EXPECT_NE(result.err.find(message.substr(split + 1)), std::string::npos) << result.err;
        }
    }
    if (row.graft) {
        // For tabgraft there is no state in between: after success both tables are inserted, and
        // after a failure the folder is as it was.
        EXPECT_TRUE(row.status == 0 ? tabgraftdone() : samesnapshot(snapshot("."), before));
    } else {
        const bytes source = readbytes("maps.dat");
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), row.table0new ? table(source, false) : oldvariant0));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), row.table1new ? table(source, true) : oldvariant1));
        // Success or failure, the folder holds just these three names. After a failure the marker
        // and the tables moved aside must have been cleared up as well.
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

// The times are chosen around the two seconds that tabcraft waits: 1000 ends within them and 4000
// well after. With the second table held for long, the first has already been replaced and must be
// put back, so both flags are false. The last row succeeds and still prints a line, because it had
// to wait for the lock.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftOnWindows,
    ::testing::Values(Held{"TableHeldForAMoment", false, false, "maps.dat.mac.0", 1000, 0, "", true, true},
                      // Held with nothing shared, the table cannot even be read meanwhile; the
                      // renames are written through all the same, and nothing else is said.
                      Held{"TableHeldExclusivelyForAMoment", false, true, "maps.dat.mac.0", 1000, 0, "", true, true},
                      // Either table held for good is told as held, not as a right refused.
                      Held{"TableHeldForLong", false, false, "maps.dat.mac.0", 4000, 1,
                           "tabcraft: cannot replace maps.dat.mac.0: it is in use by another program (waited two "
                           "seconds",
                           false, false},
                      Held{"SecondTableHeldForLong", false, false, "maps.dat.mac.1", 4000, 1,
                           "tabcraft: cannot replace maps.dat.mac.1: it is in use by another program (waited two "
                           "seconds|; maps.dat.mac.0 was put back as it was",
                           false, false},
                      Held{"TarvolenReadMeanwhile", true, false, "Tarvolen", 1000, 0, "", false, false},
                      Held{"TarvolenHeldExclusively", true, true, "Tarvolen", 2000, 1,
                           "tabgraft: cannot open Tarvolen: it is in use by another program", false, false},
                      // Locked as another tabgraft locks it while it writes: this one waits.
                      Held{"TarvolenLockedForAMoment", true, false, "Tarvolen", 1000, 0,
                           "tabgraft: another run of tabgraft is using Tarvolen", false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// Ends at once every process of that name, as closing its window would: under Wine each
// Windows program is a process of its own here, and the server tidies up after one that ends.
int killprocessesnamed(const std::string& name)
{
    // Returns how many processes were ended, so that 0 tells the caller there was nothing to
    // close. The search covers the whole machine, so no other test may have a program of that name
    // running meanwhile.
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Processes are the entries of /proc whose names are all digits; the others are skipped
        // before the number is converted.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string comm;
        // A process can end between the listing and this read. Its name then cannot be read and it
        // is passed over. Linux cuts the name kept here to 15 characters, which tabcraft.exe with
        // its 12 does not reach.
        if (std::getline(std::ifstream(entry.path() / "comm"), comm) && comm == name &&
            kill(static_cast<pid_t>(std::stol(pid)), SIGKILL) == 0) {
            ++killed;
        }
    }
    return killed;
}

} // namespace

namespace {

const char* helperfor(const char* variable)
{
    // Null covers three cases alike: the variable is not set, it is empty, or the tools run
    // directly. Callers need a single test before they skip.
    const char* const helper = std::getenv(variable);
    return helper != nullptr && *helper != '\0' && launched() ? helper : nullptr;
}

// Closes tabcraft (its window closed, say) while it waits for maps.dat.mac.1, which another
// program holds: by then the new first table is in place, the old one moved aside, and the
// marker stands. False if tabcraft never got that far.
bool closetabcraftwhileitwaits(const char* holdfile, const std::filesystem::path& aside)
{
    // The helper is a Windows program and needs a Windows path for what it starts. Under Wine the
    // drive Z: is normally the root of the file system, so /build/tabcraft.exe is passed as
    // Z:\build\tabcraft.exe.
    std::string tool = std::filesystem::absolute(tabcraftprogram()).string();
    for (char& each : tool) {
        each = each == '/' ? '\\' : each;
    }
    // The program started here is still running when this function goes on, so it gets a folder of
    // its own within aside, apart from the later runs that use aside itself.
    std::filesystem::create_directory(aside / "held");
    // The table is held for 6000 milliseconds, longer than the two seconds tabcraft is ready to
    // wait, so the file does not come free before the tool is closed.
    const runningprogram held =
        startprogram(toolcommand(holdfile, {"6000", "maps.dat.mac.1", "Z:" + tool}), aside / "held");
    // The marker stands from before the first table is swapped in until the last is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This loop and the next share one deadline, so a tool that never gets so far costs 20 seconds
    // at most and yields false instead of a hang.
    while (!exists(".maps.dat.mac.1.pending") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool waiting = exists(".maps.dat.mac.1.pending");
    // Once the first table is swapped in, the next step is the rename over the held second one.
    const bytes newvariant0 = table(readbytes("maps.dat"), false);
    // The name is looked for before it is read, because the old table is moved aside and the name
    // may be free for a moment.
    const auto swappedin = [&newvariant0] {
        return exists("maps.dat.mac.0") && readbytes("maps.dat.mac.0") == newvariant0;
    };
    while (waiting && !swappedin() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked again, since the loop above also ends at the deadline, or is not entered when the
    // marker never appeared.
    const bool reached = swappedin();
    // Done whatever was reached, so that a run which went wrong is not left working in the folder.
    const bool closed = killprocessesnamed("tabcraft.exe") > 0;
    // The helper still has the table open after tabcraft is gone. It has to be finished before a
    // caller starts the next run, which must find the file free.
    finishprogram(held);
    return waiting && reached && closed;
}

// What Windows says of each name in the current folder: "hidden", "read-only", "shown", ...
std::map<std::string, std::string> attributesinfolder(const char* fileattributes, const std::filesystem::path& aside)
{
    // The names are listed first and handed to the helper as its arguments, so the result covers
    // leftovers whose names the test cannot know in advance.
    const std::vector<std::string> names = namesin(".");
    const programrun shown = runtool(fileattributes, aside, names);
    std::map<std::string, std::string> found;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        // A line is the attribute, a space and the name. Splitting at the first space keeps spaces
        // within a name: "hidden .plain" is stored as ".plain" with the value "hidden".
        const std::size_t space = line.find(' ');
        found[line.substr(space + 1)] = line.substr(0, space);
    }
    return found;
}

} // namespace

// Windows: tabcraft closed while it waits for a table another program holds. The pair it leaves
// is refused by tabgraft, and the next run mends it and clears up.
TEST_F(TabcraftAndTabgraftOnWindows, KilledWhileWaitingForAHeldTableTheNextRunMendsThePair)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr) {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE)";
    }
    preparetabcraft();
    // Tarvolen plays no part in tabcraft's work. It is there so that tabgraft has a target it
    // could spoil, and its refusal can only be due to the marked pair.
    writebytes("Tarvolen", maketarget(standardtarget));
    // Fatal, because the rest is meaningless unless the run was really stopped between the two
    // tables.
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    const programrun refused = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
    const programrun mended = runtool(tabcraftprogram(), aside);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_TRUE(tabcraftdone());
    // The old first table moved aside and the marker both came from the closed run, so this shows
    // that the next one removes what it did not create itself.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Windows: the same, with maps.dat gone before the next run: each line's advice, followed, ends
// in the new pair inserted, made from the marker; the old one moved aside is cleared.
TEST_F(TabcraftAndTabgraftOnWindows, KilledWhileWaitingWithoutMapsDatEachLinesAdviceEndsInAWholePair)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr) {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE)";
    }
    preparetabcraft();
    // Kept in memory because maps.dat is gone by the end, and the expected tables are still made
    // from it.
    const bytes source = readbytes("maps.dat");
    const bytes target = maketarget(standardtarget);
    writebytes("Tarvolen", target);
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    EXPECT_TRUE(followadvicewithoutmapsdat(aside));

    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
    // maps.dat is not in the list: the pair was made whole without one being put back.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Windows hides only files with the attribute: the temporaries, the old table moved aside and
// the marker have it, from the moment they take their names; the tables never do.
TEST_F(TabcraftAndTabgraftOnWindows, LeftoversAreHiddenAndTablesShown)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    const char* const fileattributes = helperfor("TABTOOLS_FILEATTRIBUTES");
    if (holdfile == nullptr || fileattributes == nullptr) {
        GTEST_SKIP() << "needs Windows and the helpers that hold a file and show attributes (TABTOOLS_HOLDFILE, "
                        "TABTOOLS_FILEATTRIBUTES)";
    }
    // A trial with a dot-file that nobody gave the attribute. If it is reported as anything but
    // shown, Wine hides such files by their names, and the test could not tell whether the tool
    // had set the attribute.
    writebytes(".plain", {1});
    if (attributesinfolder(fileattributes, aside)[".plain"] != "shown") {
        GTEST_SKIP() << "Wine hides every dot-file here: set ShowDotFiles to Y in HKCU\\Software\\Wine";
    }
    // Removed so that the count of five names below is made up of the tool's files and maps.dat
    // alone.
    std::filesystem::remove(".plain");
    preparetabcraft();
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    const std::map<std::string, std::string> left = attributesinfolder(fileattributes, aside);
    // Fatal, since the loop below judges only what it finds and would pass on a folder without
    // leftovers.
    ASSERT_EQ(left.size(), 5u) << "the new first table, the old one moved aside, the old second, the marker, maps.dat";
    for (const auto& [name, attributes] : left) {
        // The names of the leftovers begin with a dot and those of the tables and maps.dat do not,
        // so the first character decides what is expected.
        EXPECT_EQ(attributes, name[0] == '.' ? "hidden" : "shown") << name;
    }
    const programrun mended = runtool(tabcraftprogram(), aside);
    EXPECT_EQ(mended.status, 0) << mended.err;
    // The complete map is compared, so the second run must have cleared the hidden files and left
    // its new tables visible.
    EXPECT_EQ(attributesinfolder(fileattributes, aside),
              (std::map<std::string, std::string>{
                  {"maps.dat", "shown"}, {"maps.dat.mac.0", "shown"}, {"maps.dat.mac.1", "shown"}}));
}

class WholeRoad : public FolderTest {};

TEST_F(WholeRoad, FromMapsDatToTheFinishedTarget)
{
    // The source is 300 bytes longer than the 19000 that count, so the whole way is tried with an
    // input that is not of the exact length. The notice this causes is why the error output of the
    // first tool is not required to be empty.
    const bytes source = makesource(fullsourcelength + 300);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat", source);
    writebytes("Tarvolen", target);

    const programrun converted = runtool(tabcraftprogram(), aside);
    // Fatal, as the second tool would otherwise work on tables that are missing or only partly
    // made.
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "File converted.\n");
    // The test writes no tables itself: tabgraft takes the files just as tabcraft left them, names
    // and lengths included, and must find nothing to remark on.
    const programrun inserted = runtool(tabgraftprogram(), aside);
    ASSERT_EQ(inserted.status, 0) << inserted.err;
    EXPECT_EQ(inserted.out, "Mapdata inserted.\n");
    EXPECT_EQ(inserted.err, "");

    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
}
