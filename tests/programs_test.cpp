// The built programs, run whole in a prepared folder: their files, their one line and their
// exit status.

#include "convertmapdata.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The second table ends at 1337248 + 18715 = 1355963, which leaves 44037 bytes behind it that must
// stay as they were.
constexpr std::uint32_t standardtarget = 1400000;

// Equality with these tables shows that the program agrees with buildmactable, not that
// buildmactable is right.
bytes table(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()), keepbyteorder);
}

// The first newline must be the last character, so text with no newline or with a second line
// fails. Empty text passes only with an empty start: size() - 1 then wraps to the npos that find
// returns.
bool isonelinestartingwith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

} // namespace

class Tabcraft : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {})
    {
        return runtool(tabcraftprogram(), aside, arguments);
    }
};

TEST_F(Tabcraft, WritesBothTablesOverOldOnesAndSaysSoOnce)
{
    const bytes source = makesource(95 * 200);
    writebytes("maps.dat", source);
    // Longer than the new 18715 bytes, so a write that did not shorten the file would leave a tail
    // of 0x55 and fail the comparison.
    writebytes("maps.dat.mac.0", bytes(40000, 0x55));
    writebytes("maps.dat.mac.1", bytes(40000, 0x55));

    // Arguments must change nothing: neither an option nor the name of an output file may alter
    // the conversion.
    const programrun result = run({"--help", "maps.dat.mac.1"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "");
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");
    EXPECT_EQ(variant0, table(source, false));
    EXPECT_EQ(variant1, table(source, true));
    ASSERT_EQ(variant0.size(), 18715u);
    // Records of 197 bytes put this one at 197 * 3 = 591, so the slice is bytes 654 to 659. The
    // literal values check the reversed field between its neighbours without going through
    // buildmactable.
    constexpr std::ptrdiff_t fourthrecord = std::ptrdiff_t{197} * 3;
    EXPECT_EQ(bytes(variant0.begin() + fourthrecord + 63, variant0.begin() + fourthrecord + 69),
              (bytes{0xaa, 0x04, 0x03, 0x02, 0x01, 0xbb}));
    EXPECT_EQ(readbytes("maps.dat"), source);
}

TEST_F(Tabcraft, TellsOfAShortSourceAndStillWritesFullTables)
{
    // Three records give 3 * 197 = 591 table bytes and the 10 loose bytes are kept too, so 18715 -
    // 591 - 10 = 18114 are filled. The shortage shows on stderr only; the run still counts as a
    // success.
    const bytes source = makesource(3 * 200 + 10);
    writebytes("maps.dat", source);

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "tabcraft: maps.dat holds 3 whole records and 10 bytes more, not 95 records: "
                          "filled 18114 bytes of each table with 0x00\n");
    EXPECT_EQ(readbytes("maps.dat.mac.0"), table(source, false));
    EXPECT_EQ(readbytes("maps.dat.mac.1"), table(source, true));
}

// prepare is a plain function pointer, so the lambdas given for it cannot capture. message is only
// the start of the line, since the system's own wording may follow.
struct UnreadableSource {
    const char* name;
    void (*prepare)();
    const char* message;
};

void PrintTo(const UnreadableSource& row, std::ostream* out) { *out << row.name; }

class TabcraftUnreadableSource : public Tabcraft, public ::testing::WithParamInterface<UnreadableSource> {};

// One table exists and the other does not, so the test catches both an old table being overwritten
// and a new one being created.
TEST_P(TabcraftUnreadableSource, FailsAndLeavesBothTablesAlone)
{
    GetParam().prepare();
    writebytes("maps.dat.mac.0", bytes{9, 8, 7});

    const programrun result = run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isonelinestartingwith(result.err, GetParam().message)) << result.err;
    EXPECT_EQ(readbytes("maps.dat.mac.0"), (bytes{9, 8, 7}));
    EXPECT_FALSE(exists("maps.dat.mac.1"));
}

// A directory may fail at opening or at reading, so that row accepts either wording. The huge file
// is 2^32 bytes, one more than a 32-bit length can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftUnreadableSource,
    ::testing::Values(UnreadableSource{"missing", [] {}, "tabcraft: cannot open maps.dat: "},
                      UnreadableSource{"directory", [] { std::filesystem::create_directory("maps.dat"); },
                                       "tabcraft: cannot "},
                      UnreadableSource{"huge", [] { makesparsefile("maps.dat", 0x100000000ull); },
                                       "tabcraft: cannot read maps.dat: it is 4294967296 bytes long"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Tabcraft, AFullDiskFailsAndTheSecondTableIsNotAttempted)
{
    if (launched()) {
        GTEST_SKIP() << "a symbolic link to /dev/full is a POSIX fixture";
    }
    writebytes("maps.dat", makesource(95 * 200));
    // Writes to /dev/full fail with ENOSPC, so the link gives the first table a full disk without
    // filling one.
    std::filesystem::create_symlink("/dev/full", "maps.dat.mac.0");
    writebytes("maps.dat.mac.1", bytes{9, 8, 7});

    const programrun result = run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tabcraft: cannot write maps.dat.mac.0: No space left on device\n");
    EXPECT_EQ(readbytes("maps.dat.mac.1"), (bytes{9, 8, 7}));
}

class Tabgraft : public FolderTest {
protected:
    programrun run() { return runtool(tabgraftprogram(), aside); }
};

// The standard tables into a target of the usual length and into one that they end flush with.
class TabgraftFits : public Tabgraft, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(TabgraftFits, InsertsBothTablesAndKeepsEveryOtherByte)
{
    const bytes variant0 = table(makesource(95 * 200), false);
    const bytes variant1 = table(makesource(95 * 200), true);
    const bytes target = maketarget(GetParam());
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Mapdata inserted.\n");
    EXPECT_EQ(result.err, "");
    const bytes once = readbytes("Tarvolen");
    EXPECT_EQ(once, withtables(target, variant0, variant1));
    EXPECT_EQ(readbytes("maps.dat.mac.0"), variant0);
    EXPECT_EQ(readbytes("maps.dat.mac.1"), variant1);

    // The tables replace what lies at fixed offsets, so a second run over the result must give the
    // same bytes again.
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(readbytes("Tarvolen"), once);
}

// The second length is 1355963, the smallest that fits: the last byte of the second table is the
// last byte of the file.
INSTANTIATE_TEST_SUITE_P(TargetLengths, TabgraftFits, ::testing::Values(standardtarget, 1337248u + 18715u));

TEST_F(Tabgraft, InsertsTablesOfOtherLengthsWithTheirOwnAndTellsOfThem)
{
    const bytes variant1 = makesource(100);
    const bytes target = maketarget(standardtarget);
    // An empty table is accepted: nothing is replaced at offset 654656, and only the 100 bytes at
    // 1337248 change.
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
    EXPECT_EQ(readbytes("Tarvolen"), withtables(target, {}, variant1));
}

// message is compared whole, unlike the one in UnreadableSource, so it must hold the entire stderr
// text with its newline.
struct Refusal {
    const char* name;
    std::uint32_t targetlength; // 0: no Tarvolen at all
    bool secondtable;
    const char* message;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class TabgraftRefuses : public Tabgraft, public ::testing::WithParamInterface<Refusal> {};

// The first table is present in each row and fits wherever there is a target. An unchanged
// Tarvolen therefore shows that the second table was checked before the first was written.
TEST_P(TabgraftRefuses, BeforeChangingAnything)
{
    const Refusal& row = GetParam();
    const bytes target = maketarget(row.targetlength);
    writebytes("maps.dat.mac.0", table(makesource(95 * 200), false));
    if (row.secondtable) {
        writebytes("maps.dat.mac.1", table(makesource(95 * 200), true));
    }
    if (row.targetlength != 0) {
        writebytes("Tarvolen", target);
    }

    const programrun result = run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.message);
    if (row.targetlength != 0) {
        EXPECT_EQ(readbytes("Tarvolen"), target);
    } else {
        EXPECT_FALSE(exists("Tarvolen"));
    }
}

// 1337248 + 18714 = 1355962 is one byte less than the shortest length in TabgraftFits, so the two
// suites hold the limit from both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabgraftRefuses,
    ::testing::Values(
        Refusal{"OneByteShort", 1337248 + 18714, true,
                "tabgraft: maps.dat.mac.1 (18715 bytes) does not fit in Tarvolen (1355962 bytes) at offset 1337248\n"},
        Refusal{"SecondTableMissing", standardtarget, false,
                "tabgraft: cannot open maps.dat.mac.1: No such file or directory\n"},
        Refusal{"NoTarget", 0, true, "tabgraft: cannot open Tarvolen: No such file or directory\n"}),
    [](const auto& row) { return std::string(row.param.name); });

class WholeRoad : public FolderTest {};

// Tabgraft gets the very files tabcraft wrote, so a failed first step ends the test. The empty
// stderr at the end shows that both tables have the standard length, although the source runs 300
// bytes past its 95 records.
TEST_F(WholeRoad, FromMapsDatToTheFinishedTarget)
{
    const bytes source = makesource(95 * 200 + 300);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat", source);
    writebytes("Tarvolen", target);

    const programrun converted = runtool(tabcraftprogram(), aside);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "File converted.\n");
    const programrun inserted = runtool(tabgraftprogram(), aside);
    ASSERT_EQ(inserted.status, 0) << inserted.err;
    EXPECT_EQ(inserted.out, "Mapdata inserted.\n");
    EXPECT_EQ(inserted.err, "");

    EXPECT_EQ(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true)));
}
