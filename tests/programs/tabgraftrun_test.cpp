// tabgraft run whole in a prepared folder: Tarvolen, its lines and its exit status, the refusals
// and --check; and both tools, one after the other, from maps.dat to the finished Tarvolen.

#include "programs.hpp"

class Tabgraft : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {}, const runoptions& options = {})
    {
        return runtool(tabgraftprogram(), aside, arguments, options);
    }
};

// The standard tables into a target of the usual length and into one that they end flush with.
class TabgraftFits : public Tabgraft, public ::testing::WithParamInterface<std::uint32_t> {};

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

    EXPECT_EQ(run().status, 0);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), once));
}

INSTANTIATE_TEST_SUITE_P(TargetLengths, TabgraftFits, ::testing::Values(standardtarget, variant1offset + tablelength));

TEST_F(Tabgraft, InsertsTablesOfOtherLengthsWithTheirOwnAndTellsOfThem)
{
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
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", variant0offset - 4096, 4096), bytes(4096, 0)));
    EXPECT_TRUE(samebytes(readstretch("Tarvolen", length - 4096, 4096), bytes(4096, 0)));
    if (!launched()) {
        EXPECT_LT(allocatedbytes("Tarvolen"), std::uint64_t{1} << 20) << "the target stays sparse";
    }
}

struct Refusal {
    const char* name;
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
    const auto before = snapshot(".");

    // The check meets the same refusals as the insertion.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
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
                    writebytes("Tarvolen", maketarget(variant1offset + tablelength - 1));
                    return true;
                },
                "tabgraft: maps.dat.mac.1 (18715 bytes) does not fit in Tarvolen (1355962 bytes) at offset 1337248\n"},
        Refusal{"SecondTableMissing",
                [] {
                    std::filesystem::remove("maps.dat.mac.1");
                    return true;
                },
                "tabgraft: cannot open maps.dat.mac.1 in {here}: No such file or directory{maketables}\n"},
        Refusal{"NoTarget",
                [] {
                    std::filesystem::remove("Tarvolen");
                    return true;
                },
                "tabgraft: cannot open Tarvolen in {here}: No such file or directory{findtarvolen}\n"},
        Refusal{"FirstTableRunsIntoTheSecond",
                [] {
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
    const char* name;
    void (*prepare)(const bytes& variant0, const bytes& variant1); // Tarvolen, from the standard folder
    int status;
    std::string message; // standard error, or "" where all is in place
};

void PrintTo(const Check& row, std::ostream* out) { *out << row.name; }

class TabgraftCheck : public Tabgraft, public ::testing::WithParamInterface<Check> {};

// Tarvolen with the tables inserted and then one byte changed at each offset given.
void insertedwithbyteschanged(const bytes& variant0, const bytes& variant1, const std::vector<std::uint64_t>& offsets)
{
    bytes target = withtables(maketarget(standardtarget), variant0, variant1);
    for (const std::uint64_t offset : offsets) {
        target.at(static_cast<std::size_t>(offset)) ^= 0x80;
    }
    writebytes("Tarvolen", target);
}

TEST_P(TabgraftCheck, ComparesBothStretchesAndWritesNothing)
{
    preparetabgraft();
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");
    GetParam().prepare(variant0, variant1);
    const auto before = snapshot(".");

    const programrun result = run({"--check"});

    EXPECT_EQ(result.status, GetParam().status);
    // Its result is followed by a line saying that no original is kept, on the same stream.
    EXPECT_EQ(result.out, GetParam().status == 0 ? "Mapdata in place.\nNo original of Tarvolen is kept.\n" : "");
    const bool compared = GetParam().message.find("not in place") != std::string::npos;
    EXPECT_EQ(result.err, GetParam().message + (compared ? "tabgraft: no original of Tarvolen is kept\n" : ""));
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
                  insertedwithbyteschanged(v0, v1, {variant1offset + tablelength - 1});
              },
              1,
              "tabgraft: maps.dat.mac.1 is not in place in Tarvolen: they first differ at offset 1355962 (byte "
              "18714 of the table)\n"},
        Check{"BothStretchesChangedTheFirstIsNamed",
              [](const bytes& v0, const bytes& v1) {
                  insertedwithbyteschanged(v0, v1, {variant1offset, variant0offset + tablelength - 1});
              },
              1,
              "tabgraft: maps.dat.mac.0 is not in place in Tarvolen: they first differ at offset 673370 (byte "
              "18714 of the table)\n"},
        Check{"BytesChangedJustOutsideBothStretches",
              [](const bytes& v0, const bytes& v1) {
                  insertedwithbyteschanged(v0, v1,
                                           {variant0offset - 1, variant0offset + tablelength, variant1offset - 1,
                                            variant1offset + tablelength});
              },
              0, ""},
        Check{"UnfinishedPair",
              [](const bytes& v0, const bytes& v1) {
                  insertedwithbyteschanged(v0, v1, {});
                  writebytes(".maps.dat.mac.1.pending", v1);
              },
              1, "tabgraft: " + std::string(unfinishedrefusal) + "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// tabgraft's jobs are one at a time: two of --check, --restore and --in-place refuse the command
// line before any file is opened; tabcraft has none of them.
struct JobWords {
    bool graft;
    std::vector<std::string> words;
    std::string refusal;
};

void PrintTo(const JobWords& row, std::ostream* out) { *out << row.refusal; }

class TabgraftJobWords : public Tabgraft, public ::testing::WithParamInterface<JobWords> {};

TEST_P(TabgraftJobWords, TwoJobsAtOnceAreRefused)
{
    preparetabgraft();
    const auto before = snapshot(".");

    const programrun result =
        runtool(GetParam().graft ? tabgraftprogram() : tabcraftprogram(), aside, GetParam().words);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().refusal);
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Words, TabgraftJobWords,
    ::testing::Values(JobWords{true,
                               {"--check", "--restore"},
                               "tabgraft: '--check' and '--restore' cannot be given together (see tabgraft --help)\n"},
                      JobWords{
                          true,
                          {"--in-place", "x", "--restore"},
                          "tabgraft: '--in-place' and '--restore' cannot be given together (see tabgraft --help)\n"},
                      JobWords{false, {"--restore"}, "tabcraft: unknown option '--restore' (see tabcraft --help)\n"}),
    [](const auto& row) { return "row" + std::to_string(row.index); });

// A table of another length than the standard one is compared with its own length.
TEST_F(Tabgraft, ChecksATableOfAnotherLengthWithItsOwn)
{
    const bytes variant0(100, 0x42);
    const bytes variant1 = table(makesource(fullsourcelength), true);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", withtables(maketarget(standardtarget), variant0, variant1));

    const programrun result = run({"--check"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Mapdata in place.\nNo original of Tarvolen is kept.\n");
}

class WholeRoad : public FolderTest {};

TEST_F(WholeRoad, FromMapsDatToTheFinishedTarget)
{
    const bytes source = makesource(fullsourcelength + 300);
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

    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
}
