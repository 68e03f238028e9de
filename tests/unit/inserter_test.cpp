/*
 * Checks the insertion of tables into a target file at given offsets: the arithmetic that decides
 * whether a table fits and whether two stretches collide, then whole runs on real files. A run is
 * judged by comparing the complete target with an expected copy built in memory, so a stray byte
 * outside the stretch is noticed too. Refused runs are compared by their full message, and the
 * target must then still hold its old bytes. The offsets and lengths in the expected messages are
 * written out as numbers, so they change with the constants they come from.
 */
#include "insertmacmapdata.hpp"
#include "testfolder.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace {

// Builds the expected target on a copy, as target is taken by value. The table must end within the
// target: std::copy checks no bounds, and the vector does not grow.
bytes inserted(bytes target, const bytes& table, std::size_t offset)
{
    std::copy(table.begin(), table.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
    return target;
}

// Gives "no failure" when the insertion goes through, so a refusal that does not come fails the
// comparison.
std::string failureof(const std::vector<macinsertion>& insertions, const char* target)
{
    try {
        insertmactables(insertions, target);
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return "no failure";
}

} // namespace

TEST(TableFits, AgreesWithPlainArithmeticAtTheEdges)
{
    // The table ends exactly at the end of the target: 1337248 + 18715 = 1355963. One byte less in
    // the next line and it no longer fits.
    EXPECT_TRUE(tablefits(tablelength, variant1offset + tablelength, variant1offset));
    EXPECT_FALSE(tablefits(tablelength, variant1offset + tablelength - 1, variant1offset));
    EXPECT_TRUE(tablefits(0, 0, 0));
    // Even an empty table may not start beyond the end, here at 11 in a target of 10 bytes;
    // starting right at the end, as in the line above, is allowed.
    EXPECT_FALSE(tablefits(0, 10, 11));
    // Added in 64 bits, the largest length plus 1 gives 0, which would pass a plain comparison of
    // the sum with the target's length.
    EXPECT_FALSE(tablefits(~std::uint64_t{0}, ~std::uint64_t{0}, 1)) << "a sum that would wrap";
    // The end lies at 4294967395, past 32 bits, so the sum must not be formed in a 32-bit type.
    EXPECT_TRUE(tablefits(100, std::uint64_t{8} << 30, 0xFFFFFFFFu));
}

TEST(StretchesOverlap, OnlyWhenTheyShareAByte)
{
    // The first stretch ends before 654656 + 18715 = 673371, far short of 1337248.
    EXPECT_FALSE(stretchesoverlap(variant0offset, tablelength, variant1offset, tablelength));
    EXPECT_FALSE(stretchesoverlap(variant0offset, variant1offset - variant0offset, variant1offset, tablelength))
        << "flush against each other";
    // The gap is 1337248 - 654656 = 682592 bytes; with one more, the first stretch takes byte
    // 1337248, where the second begins.
    EXPECT_TRUE(stretchesoverlap(variant0offset, variant1offset - variant0offset + 1, variant1offset, tablelength));
    EXPECT_TRUE(stretchesoverlap(variant1offset, tablelength, variant0offset, 700000)) << "in either order";
    EXPECT_TRUE(stretchesoverlap(100, 1, 100, 1));
    EXPECT_FALSE(stretchesoverlap(100, 0, 100, 50)) << "an empty table takes no byte";
    EXPECT_TRUE(stretchesoverlap(0, ~std::uint64_t{0}, 0xFFFFFFFFu, 1));
}

class InsertMacMapData : public FolderTest {};

// Tables of the standard length and of others, at the start, inside and flush with the end, and
// one longer than the buffer, which is copied through it.
struct Insertion {
    // Inside this struct the name hides the constant tablelength; the rows below are built outside
    // it and so get the constant.
    std::uint32_t tablelength;
    std::uint32_t targetlength;
    std::uint32_t offset;
};

void PrintTo(const Insertion& row, std::ostream* out)
{
    *out << row.tablelength << " bytes into " << row.targetlength << " at " << row.offset;
}

class InsertMacMapDataFits : public FolderTest, public ::testing::WithParamInterface<Insertion> {};

TEST_P(InsertMacMapDataFits, ReplacesOnlyTheStretchAndKeepsTheLength)
{
    const Insertion& row = GetParam();
    const bytes table = makesource(row.tablelength);
    const bytes target = maketarget(row.targetlength);
    writebytes("table", table);
    writebytes("target", target);

    // The lengths come back one for each insertion, so a single table gives a vector of one.
    EXPECT_EQ(insertmactables({{"table", row.offset}}, "target"), (std::vector<std::uint64_t>{row.tablelength}));
    EXPECT_TRUE(samebytes(readbytes("target"), inserted(target, table, row.offset)));
    EXPECT_TRUE(samebytes(readbytes("table"), table));
}

// The rows include an empty table in an empty target and a table that covers all 20000 bytes of
// its target. The longest table has 3 * 65536 + 17 = 196625 bytes, so it is no whole multiple of
// 65536.
INSTANTIATE_TEST_SUITE_P(Cases, InsertMacMapDataFits,
                         ::testing::Values(Insertion{tablelength, 1400000, variant0offset},
                                           Insertion{tablelength, 1400000, variant1offset},
                                           Insertion{0, 1400000, variant0offset}, Insertion{0, 0, 0},
                                           Insertion{100, 1400000, variant1offset}, Insertion{20000, 20000, 0},
                                           Insertion{tablelength, variant1offset + tablelength, variant1offset},
                                           Insertion{3 * 65536 + 17, 400000, 1000}),
                         [](const auto& row) {
                             // Joined without spaces or signs, since GoogleTest takes only
                             // letters, digits and underscores in these names, and each must be
                             // unique.
                             return "table" + std::to_string(row.param.tablelength) + "target" +
                                    std::to_string(row.param.targetlength) + "at" + std::to_string(row.param.offset);
                         });

struct InsertRefusal {
    const char* name;
    // Only the first table varies; the second always has the standard length.
    std::uint32_t table0length;
    std::uint32_t targetlength;
    const char* message;
};

void PrintTo(const InsertRefusal& row, std::ostream* out) { *out << row.name; }

class InsertMacMapDataRefuses : public FolderTest, public ::testing::WithParamInterface<InsertRefusal> {};

// Each is refused before the first byte is written: the first table does not reach the target.
TEST_P(InsertMacMapDataRefuses, BeforeWritingAnything)
{
    const InsertRefusal& row = GetParam();
    const bytes target = maketarget(row.targetlength);
    writebytes("t0", makesource(row.table0length));
    writebytes("t1", makesource(tablelength));
    writebytes("target", target);

    // In the first row t0 fits by itself, so a run that checked and wrote table by table would
    // already have changed the target before it refused t1.
    EXPECT_EQ(failureof({{"t0", variant0offset}, {"t1", variant1offset}}, "target"), row.message);
    EXPECT_TRUE(samebytes(readbytes("target"), target));
}

// The second row leaves room for each table alone and is refused only for the shared byte. Its "up
// to" names the last byte taken, not the one after it: 654656 + 682593 - 1 = 1337248.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertMacMapDataRefuses,
    ::testing::Values(InsertRefusal{"SecondDoesNotFit", tablelength, variant1offset + tablelength - 1,
                                    "t1 (18715 bytes) does not fit in target (1355962 bytes) at offset 1337248"},
                      InsertRefusal{
                          "FirstRunsIntoSecond", variant1offset - variant0offset + 1, 1400000,
                          "t0 (682593 bytes at offset 654656, up to 1337248) would run into t1 (18715 bytes at "
                          "offset 1337248, up to 1355962) in target"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(InsertMacMapData, ATableThatIsTheTargetItselfIsRefused)
{
    const bytes target = maketarget(1400000);
    writebytes("target", target);
    // A hard link gives the file a second name, so comparing names would not find it out. At
    // offset 0 the table would also fit exactly, which leaves being the same file as the only
    // ground for refusal.
    std::filesystem::create_hard_link("target", "table");
    EXPECT_EQ(failureof({{"table", 0}}, "target"),
              "table is target itself (the same file): a file cannot be inserted into itself");
    EXPECT_TRUE(samebytes(readbytes("target"), target));
}

TEST_F(InsertMacMapData, AMissingFileChangesNothingAndCreatesNothing)
{
    const bytes target = maketarget(2000);
    writebytes("table", makesource(100));
    writebytes("target", target);
    const std::string here = std::filesystem::current_path().string();
    // The table that exists comes first in the list, so the unchanged target shows that nothing is
    // written before the missing one is noticed.
    EXPECT_EQ(failureof({{"table", 0}, {"missing", 1000}}, "target"),
              "cannot open missing in " + here + ": No such file or directory");
    EXPECT_EQ(failureof({{"table", 0}}, "absent"), "cannot open absent in " + here + ": No such file or directory");
    EXPECT_TRUE(samebytes(readbytes("target"), target));
    EXPECT_FALSE(exists("absent"));
}

TEST_F(InsertMacMapData, KeepsTheFileItselfItsLinksAndItsMode)
{
    writebytes("table", makesource(50));
    writebytes("target", maketarget(1000));
    ASSERT_EQ(chmod("target", 0640), 0);
    std::filesystem::create_hard_link("target", "secondname");
    std::filesystem::create_symlink("target", "pointer");
    struct stat before {};
    ASSERT_EQ(stat("target", &before), 0);

    // Goes in through the symbolic link, while the checks look at the file behind it. The same
    // inode number means the target was written in place and not replaced, and so the hard link
    // secondname shows the new bytes too.
    insertmactables({{"table", 10}}, "pointer");

    struct stat after {};
    ASSERT_EQ(stat("target", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(std::filesystem::is_symlink("pointer"));
    EXPECT_TRUE(samebytes(readbytes("secondname"), inserted(maketarget(1000), makesource(50), 10)));
}

TEST_F(InsertMacMapData, TwiceIsTheSameAsOnce)
{
    writebytes("table", makesource(tablelength));
    writebytes("target", maketarget(700000));
    insertmactables({{"table", variant0offset}}, "target");
    const bytes once = readbytes("target");
    // This local hides the helper of the same name, so the expected bytes are copied in by hand.
    bytes inserted = maketarget(700000);
    const bytes table = readbytes("table");
    std::copy(table.begin(), table.end(), inserted.begin() + static_cast<std::ptrdiff_t>(variant0offset));
    ASSERT_TRUE(samebytes(once, inserted)); // an insertion that does nothing is also the same twice
    insertmactables({{"table", variant0offset}}, "target");
    EXPECT_TRUE(samebytes(readbytes("target"), once));
}

TEST(DescribeInsertedTable, SpeaksOnlyOfATableOfAnotherLength)
{
    // A table of the standard length gives an empty description, so there is nothing to report;
    // another length, even 0, is told together with the offset.
    EXPECT_EQ(describeinsertedtable("maps.dat.mac.0", tablelength, variant0offset), "");
    EXPECT_EQ(describeinsertedtable("maps.dat.mac.1", 0, variant1offset),
              "maps.dat.mac.1 holds 0 bytes, not 18715: it was inserted with its own length at offset 1337248");
}
