// tabcraft run whole in a prepared folder: its tables, its lines and its exit status, and the
// table names it refuses.

#include "programs.hpp"

// Runs the built tabcraft as a separate process and checks what it leaves behind: both table
// files, its exact lines on stdout and stderr, and its exit status. Each test first writes
// maps.dat, and old tables where they matter, under relative names in the current folder, then
// calls run(), then reads the folder again. Failures come from two lists of cases, one of sources
// that cannot be read and one of table names that must be refused; each case prepares its own
// folder and carries the message expected.
class Tabcraft : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {}, const runoptions& options = {})
    {
        return runtool(tabcraftprogram(), aside, arguments, options);
    }
};

// A complete source gives no line on stderr, so the one on stdout is all the user sees.
TEST_F(Tabcraft, WritesBothTablesOverOldOnesAndSaysSoOnce)
{
    const bytes source = makesource(fullsourcelength);
    writebytes("maps.dat", source);
    // The old tables are longer than the 18715 bytes of a new one, so a tool that wrote over them
    // without cutting them would leave a tail of 0x55 and fail the comparison.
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
    ASSERT_EQ(variant0.size(), tablelength);
    // Spells out one field as literal bytes, so that a mistake shared by the tool and the helper
    // that builds the expected table still shows. Three records of 197 bytes put the fourth at
    // 591, and the six bytes checked are 654 to 659: a reversed four-byte field between two
    // neighbours, 0xaa and 0xbb, that must not move.
    constexpr std::ptrdiff_t fourthrecord = std::ptrdiff_t{tablerecordlength} * 3;
    EXPECT_EQ(bytes(variant0.begin() + fourthrecord + 63, variant0.begin() + fourthrecord + 69),
              (bytes{0xaa, 0x04, 0x03, 0x02, 0x01, 0xbb}));
    EXPECT_TRUE(samebytes(readbytes("maps.dat"), source));
    // The whole listing is compared, so a temporary file left behind fails the test too.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// A short source is a warning, not a failure: the status stays 0 and the tables keep their full
// length. The bytes of the broken record count as well: 3 records give 591 bytes and the 10 odd
// bytes give 10 more, so 18715 - 601 = 18114 are filled.
TEST_F(Tabcraft, TellsOfAShortSourceAndStillWritesFullTables)
{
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
    // Growing the file adds zeros after the 95 real records without writing 8 GiB from here. The
    // size is past what 32 bits can hold, so the counts in the message need 64: 8589934592 is
    // 42949672 records of 200 bytes and 192 over, and less the 19000 bytes used it leaves
    // 8589915592.
    std::filesystem::resize_file("maps.dat", std::uint64_t{8} << 30);

    const programrun result = run();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "tabcraft: maps.dat holds 42949672 whole records and 192 bytes more, not 95 records: "
                          "ignored the 8589915592 bytes after the last record\n");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(first, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(first, true)));
}

// One way in which maps.dat cannot be read, with the message it must give.
struct UnreadableSource {
    // Becomes the end of the test's name, so it must be unique and hold only letters and digits;
    // the skip for launched tools also compares it.
    const char* name;
    // Runs inside the test, in that test's own folder, and not when the list is built; a plain
    // function pointer, so the lambdas can capture nothing.
    void (*prepare)();
    // May hold the fields that withhere fills in, since the folder's path is known only when the
    // test runs.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const UnreadableSource& row, std::ostream* out) { *out << row.name; }

class TabcraftUnreadableSource : public Tabcraft, public ::testing::WithParamInterface<UnreadableSource> {};

TEST_P(TabcraftUnreadableSource, FailsAndLeavesBothTablesAlone)
{
    // Under a launcher only the two cases that need no link or FIFO can run.
    if (launched() && std::string(GetParam().name) != "missing" && std::string(GetParam().name) != "directory") {
        GTEST_SKIP() << posixonly();
    }
    GetParam().prepare();
    // Only the first table exists beforehand, so the test sees both an old table being changed and
    // a new one being created.
    writebytes("maps.dat.mac.0", bytes{9, 8, 7});

    const programrun result = run({}, {false, 10});

    // Opening a FIFO to read waits until someone opens it to write, which nobody does here; a tool
    // that opened it before looking at its type would hang and be caught by this check.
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
                                       "tabcraft: cannot open maps.dat in {here}: No such file or directory"
                                       "{findmapsdat}\n"},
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
                                           // The folder exists and only the file in it is missing.
                                           // As the link's target names a folder itself, the
                                           // message does not add the current one, as it does for
                                           // the bare gone.dat.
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
    std::filesystem::current_path("карты-été");

    const programrun result = run();

    EXPECT_EQ(result.status, 1);
    // withhere asks for the current folder when it is called, so the test must still be in the
    // folder where the tool ran.
    EXPECT_EQ(result.err,
              withhere("tabcraft: cannot open maps.dat in {here}: No such file or directory{findmapsdat}\n"));
}

// A folder whose path is 251 characters long, as the tool sees it, gives temporary names of 278,
// past the 260 that Windows once allowed: the job is done all the same, and a message names the
// folder as the user would write it.
TEST_F(Tabcraft, WorksInAFolderOf251Characters)
{
    constexpr std::size_t length = 251;
    // Leaves room for at least one separator and a name of two characters; a test folder with a
    // longer path could not be brought to exactly 251.
    ASSERT_LT(pathfortool(std::filesystem::current_path()).size(), length - 2);
    while (pathfortool(std::filesystem::current_path()).size() < length) {
        // What is left for the name once its separator is counted. From a path of 149, left is
        // 101: a name of 100 would end at 250, with room for a separator but no name, so 99 is
        // taken, giving 249, and the next turn adds a separator and one letter to reach 251.
        const std::size_t left = length - pathfortool(std::filesystem::current_path()).size() - 1;
        // (never one character left over, which a separator alone would take)
        const std::string name(left > 100 ? std::min<std::size_t>(100, left - 2) : left, 'f');
        std::filesystem::create_directory(name);
        std::filesystem::current_path(name);
    }
    ASSERT_EQ(pathfortool(std::filesystem::current_path()).size(), length);
    writebytes("maps.dat", makesource(95 * 200));

    const programrun converted = run();

    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "File converted.\n");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    // With the source gone, the second run must fail and print the long path, which the successful
    // run never shows.
    std::filesystem::remove("maps.dat");
    const programrun missing = run();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              withhere("tabcraft: cannot open maps.dat in {here}: No such file or directory{findmapsdat}\n"));
}

// Table names that lead where no table may go: refused before anything is written, with
// maps.dat, both tables and whatever the names lead to left exactly as they were.
struct TableNameRefusal {
    const char* name;
    bool (*prepare)(); // false: the fixture cannot be made here
    // Compared as it stands, without withhere, so it cannot use the fields in braces.
    const char* message;
};

void PrintTo(const TableNameRefusal& row, std::ostream* out) { *out << row.name; }

class TabcraftRefusesTableName : public Tabcraft, public ::testing::WithParamInterface<TableNameRefusal> {};

TEST_P(TabcraftRefusesTableName, AndChangesNothing)
{
    if (launched()) {
        GTEST_SKIP() << posixonly();
    }
    // Comes before prepare because a hard link needs its target to exist, and a full source leaves
    // the table name as the only thing to refuse.
    writebytes("maps.dat", makesource(fullsourcelength));
    if (!GetParam().prepare()) {
        GTEST_SKIP() << "making device nodes is not permitted here";
    }
    // Taken after prepare, so that the links, nodes and old tables it made are part of what must
    // not change.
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
                             std::filesystem::create_symlink("maps.dat", "maps.dat.mac.0");
                             return true;
                         },
                         "tabcraft: maps.dat.mac.0 is maps.dat itself (the same file): a table must not replace "
                         "its own source\n"},
        TableNameRefusal{"HardLinkToSource",
                         [] {
                             // A hard link has no target to read, so the tool has to see that two
                             // names are one file. The first table is an ordinary file, and its
                             // three bytes show that nothing is written before the second name has
                             // been checked.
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
                             // Neither link's target exists yet, so there is no file to compare:
                             // the clash shows only in where the two names lead.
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
                             writebytes("maps.dat.mac.0", {9, 8, 7});
                             // The link may be made before the node it leads to; the node comes
                             // last because its result decides whether the case runs or is
                             // skipped.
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
                             // The target's folder part is everything before the slash, line break
                             // included, and does not exist, so creating the temporary file there
                             // fails. In the message the line break must come out as a backslash
                             // and an n, and the real backslash doubled; otherwise a name holding
                             // those two characters would look the same as one holding a line
                             // break.
                             std::filesystem::create_symlink("a\\b\ntabcraft: File converted./x", "maps.dat.mac.0");
                             return true;
                         },
                         "tabcraft: cannot create a temporary file for maps.dat.mac.0 in the folder "
                         "a\\\\b\\ntabcraft: File converted.: No such file or directory\n"}),
    [](const auto& row) { return std::string(row.param.name); });
