// What the two tools tell each other through the folder, run whole: the marker named in every
// refusal, the pair made whole from it where maps.dat is gone (and a marker of another length
// refused), and one that is not tabcraft's own reported as such; table names that lead into the
// tools' own names; a folder whose entries cannot be removed; the notices a replacement gives
// (no durability where nothing can give it, none where something can; a table with other hard
// links).

#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string marker = ".maps.dat.mac.1.pending";

// Whatever stands at the marker's name: what a test plants there.
struct Planted {
    const char* name;
    void (*plant)();
    const char* what;   // how the tools describe it
    const char* advice; // what they say to do: never to remove what may be another user's marker
};

void PrintTo(const Planted& row, std::ostream* out) { *out << row.name; }

class ForeignMarker : public FolderTest, public ::testing::WithParamInterface<Planted> {};

// Another user's file, a folder or a FIFO at the marker's name is nothing a run of tabcraft can
// clear: both tools name it, say what it is, and change nothing.
TEST_P(ForeignMarker, IsNamedByBothToolsAndNothingChanges)
{
    if (launched()) {
        GTEST_SKIP() << "FIFOs and owners are POSIX fixtures";
    }
    preparetabgraft();
    writebytes("maps.dat", makesource(fullsourcelength));
    GetParam().plant();
    if (IsSkipped()) {
        return;
    }
    const auto before = snapshot(".");
    const std::string line = "maps.dat.mac.0 and maps.dat.mac.1 are marked unfinished by " + marker + ", which is " +
                             GetParam().what + ", not a marker tabcraft made: nothing was changed (" +
                             GetParam().advice + ")\n";

    for (const char* tool : {"tabgraft", "tabcraft"}) {
        SCOPED_TRACE(tool);
        const programrun result =
            runtool(tool == std::string("tabgraft") ? tabgraftprogram() : tabcraftprogram(), aside);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, tool + (": " + line));
        EXPECT_TRUE(samesnapshot(snapshot("."), before));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignMarker,
                         ::testing::Values(Planted{"Folder", [] { std::filesystem::create_directory(marker); },
                                                   "a folder",
                                                   "remove .maps.dat.mac.1.pending, then run tabcraft in this folder"},
                                           Planted{"Fifo", [] { makefifo(marker); }, "a FIFO",
                                                   "remove .maps.dat.mac.1.pending, then run tabcraft in this folder"},
                                           Planted{"AnotherUsersFile",
                                                   [] {
                                                       writebytes(marker, {1});
                                                       if (geteuid() != 0 ||
                                                           chown(marker.c_str(), otheruser, othergroup) != 0) {
                                                           GTEST_SKIP() << "needs root, to give a file to another user";
                                                       }
                                                   },
                                                   "a file of another user",
                                                   "its owner can finish the pair by running tabcraft in this folder"}),
                         [](const auto& row) { return std::string(row.param.name); });

class Marker : public FolderTest {};

// A run killed after its first table was swapped in, and maps.dat gone since: the pair is the new
// first table beside the old second, marked. Each line's advice, followed, ends in the new pair
// inserted whole, made from the marker alone; tabgraft never inserts the mixed pair.
TEST_F(Marker, LeftByAnInterruptedRunAndNoMapsDatEachLinesAdviceEndsInAWholePair)
{
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", table(source, false));
    writebytes("maps.dat.mac.1", oldvariant1);
    writebytes(marker, table(source, true));
    writebytes("Tarvolen", target);

    EXPECT_TRUE(followadvicewithoutmapsdat(aside));

    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
    EXPECT_EQ(namesin("."),
              (std::vector<std::string>{".Tarvolen.original", "Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// The notices of the replacement come before the line that says the pair was made whole.
TEST_F(Marker, MadeWholeWithoutMapsDatTellsTheReplacementsNoticesFirst)
{
    if (launched()) {
        GTEST_SKIP() << "hard links are a POSIX fixture";
    }
    const bytes source = makesource(fullsourcelength);
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
    writebytes(marker, table(source, true));
    std::filesystem::create_hard_link("maps.dat.mac.1", "copy-of-1");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string notice = "tabcraft: maps.dat.mac.1 had 1 other hard link, which still leads to the old table: "
                               "only maps.dat.mac.1 holds the new one\n";
    EXPECT_EQ(result.err.rfind(notice + "tabcraft: cannot open maps.dat in ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(mendedfrommarker), std::string::npos) << result.err;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("copy-of-1"), oldvariant1));
}

struct UntrustedMarker {
    const char* name;
    std::uint32_t length;
};

void PrintTo(const UntrustedMarker& row, std::ostream* out) { *out << row.name; }

class MarkerOfAnotherLength : public FolderTest, public ::testing::WithParamInterface<UntrustedMarker> {};

// Only a marker of a table's length is taken for the second table; any other is refused with
// what to do, and nothing changes.
TEST_P(MarkerOfAnotherLength, IsRefusedWithoutMapsDatAndNothingChanges)
{
    preparetabgraft();
    writebytes(marker, bytes(GetParam().length, 0x5a));
    const auto before = snapshot(".");

    const programrun crafted = runtool(tabcraftprogram(), aside);
    const programrun grafted = runtool(tabgraftprogram(), aside);

    EXPECT_EQ(crafted.status, 1);
    EXPECT_TRUE(isonelinestartingwith(crafted.err, "tabcraft: cannot open maps.dat in ")) << crafted.err;
    EXPECT_NE(crafted.err.find(": No such file or directory; maps.dat.mac.0 and maps.dat.mac.1 stay marked "
                               "unfinished by " +
                               marker + ", from which they cannot be made whole (it holds " +
                               std::to_string(GetParam().length) + (GetParam().length == 1 ? " byte" : " bytes") +
                               ", not the 18715 of a table): put a maps.dat in this folder and run tabcraft again\n"),
              std::string::npos)
        << crafted.err;
    EXPECT_EQ(grafted.status, 1);
    EXPECT_EQ(grafted.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
}

INSTANTIATE_TEST_SUITE_P(Lengths, MarkerOfAnotherLength,
                         ::testing::Values(UntrustedMarker{"Empty", 0}, UntrustedMarker{"OneByte", 1},
                                           UntrustedMarker{"OneByteShort", tablelength - 1},
                                           UntrustedMarker{"OneByteLong", tablelength + 1}),
                         [](const auto& row) { return std::string(row.param.name); });

class OwnNames : public FolderTest, public ::testing::WithParamInterface<const char*> {};

// maps.dat.mac.0 leads to a user's file under a name the tools give their own files: it is
// refused before anything is written, and the user's file stays.
TEST_P(OwnNames, AreNeverATablesFile)
{
    if (launched()) {
        GTEST_SKIP() << "links are POSIX fixtures";
    }
    preparetabcraft();
    std::filesystem::remove("maps.dat.mac.0");
    const bytes users{0x75, 0x73, 0x65, 0x72};
    writebytes(GetParam(), users);
    std::filesystem::create_symlink(GetParam(), "maps.dat.mac.0");
    const auto before = snapshot(".");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: cannot replace maps.dat.mac.0 (which leads to " + std::string(GetParam()) +
                              "): tabcraft keeps its own temporary files and marker under such names, so a table "
                              "must not have one\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
    EXPECT_TRUE(samebytes(readbytes(GetParam()), users));
}

INSTANTIATE_TEST_SUITE_P(Names, OwnNames,
                         ::testing::Values(".maps.dat.mac.1.tmp-backup", ".maps.dat.mac.1.pending",
                                           ".maps.dat.mac.0.tmp-abc123", ".maps.dat.mac.0.old-abc123"),
                         [](const auto& row) {
                             std::string name;
                             for (const char each : std::string(row.param)) {
                                 name += std::isalnum(static_cast<unsigned char>(each)) != 0 ? each : '_';
                             }
                             return name;
                         });

// maps.dat.mac.1 is a link to maps.dat.mac.0, symbolic or hard: both tools refuse the one file
// as both tables with the same line, and neither changes anything (tabgraft would insert variant
// 0 at both offsets).
class OneFileAtBothNames : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OneFileAtBothNames, IsRefusedByBothTools)
{
    if (launched()) {
        GTEST_SKIP() << "links are POSIX fixtures";
    }
    preparetabgraft();
    writebytes("maps.dat", makesource(fullsourcelength));
    std::filesystem::remove("maps.dat.mac.1");
    if (GetParam()) {
        std::filesystem::create_symlink("maps.dat.mac.0", "maps.dat.mac.1");
    } else {
        std::filesystem::create_hard_link("maps.dat.mac.0", "maps.dat.mac.1");
    }
    const auto before = snapshot(".");

    for (const char* tool : {"tabgraft", "tabcraft"}) {
        SCOPED_TRACE(tool);
        const programrun result =
            runtool(tool == std::string("tabgraft") ? tabgraftprogram() : tabcraftprogram(), aside);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(tool) +
                                  ": maps.dat.mac.0 and maps.dat.mac.1 lead to one and the same file: each table "
                                  "needs its own\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), before));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, OneFileAtBothNames, ::testing::Values(true, false),
                         [](const auto& row) { return std::string(row.param ? "Symbolic" : "Hard"); });

// A folder in which no entry can be removed or renamed (append-only) is refused before anything
// is created in it.
class AppendOnlyFolder : public FolderTest {
protected:
    void TearDown() override
    {
        if (appendonly) {
            runprogram({"chattr", "-a", std::filesystem::current_path().string()}, aside);
        }
        FolderTest::TearDown();
    }

    bool appendonly = false;
};

TEST_F(AppendOnlyFolder, IsRefusedBeforeAnythingIsCreated)
{
    if (launched()) {
        GTEST_SKIP() << "the tools run through a launcher";
    }
    preparetabcraft();
    const auto before = snapshot(".");
    try {
        appendonly = runprogram({"chattr", "+a", std::filesystem::current_path().string()}, aside).status == 0;
    } catch (const std::runtime_error&) {
        appendonly = false;
    }
    if (!appendonly) {
        GTEST_SKIP() << "this filesystem or user cannot make a folder append-only (chattr +a)";
    }

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: cannot replace maps.dat.mac.0: no file in the current folder can be renamed or "
                          "removed (it is append-only or immutable): nothing was changed\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
}

class Notices : public FolderTest {};

// In a folder the user may write and search but not read, with tables they may only write, the
// folder cannot be opened to sync it, but maps.dat is open on the same filesystem, which is
// synced whole: no notice that a power cut could undo the replacement.
TEST_F(Notices, NoneAboutDurabilityWhereTheFilesystemCanBeSyncedThroughMapsDat)
{
    if (const std::string why = whytoolcannotrunasotheruser(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    preparetabcraft();
    const std::filesystem::path work = std::filesystem::current_path();
    std::filesystem::permissions(work.parent_path(), std::filesystem::perms(0711));
    for (const char* name : {".", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}) {
        ASSERT_EQ(chown(name, otheruser, othergroup), 0) << name;
    }
    std::filesystem::permissions("maps.dat.mac.0", std::filesystem::perms(0200));
    std::filesystem::permissions("maps.dat.mac.1", std::filesystem::perms(0200));
    std::filesystem::permissions(work, std::filesystem::perms(0333));

    const programrun result = runprogram(asotheruser({tabcraftprogram()}), aside);

    std::filesystem::permissions(work, std::filesystem::perms(0755));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
}

// A table with another hard link: the other name keeps the old table, and the user is told.
TEST_F(Notices, TellWhereAReplacedTableHadOtherHardLinks)
{
    preparetabcraft();
    std::filesystem::create_hard_link("maps.dat.mac.0", "copy-of-0");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "tabcraft: maps.dat.mac.0 had 1 other hard link, which still leads to the old table: only "
                          "maps.dat.mac.0 holds the new one\n");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_TRUE(samebytes(readbytes("copy-of-0"), oldvariant0));
}

} // namespace
