/*
 * Checks inserting a table's bytes into a target file at an offset, along with the dry check and
 * the notice about odd table lengths. Each file test writes its table and target into the working
 * folder, runs the insertion by name and reads the files back. The expected bytes are built in
 * memory by inserted(), so the result is compared over the whole file, not just the stretch.
 */
#include "insertmacmapdata.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace {

// Takes target by value, so the caller's copy stays as the original to compare with. Nothing
// checks the bounds here: offset plus the table's size must not exceed the target's size.
bytes inserted(bytes target, const bytes& table, std::size_t offset)
{
    std::copy(table.begin(), table.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
    return target;
}

} // namespace

class InsertMacMapData : public FolderTest {};

// Tables of the standard length and of others, at the start, inside and flush with the end.
struct Insertion {
    std::uint32_t tablelength;
    std::uint32_t targetlength;
    std::uint32_t offset;
};

// GoogleTest finds this by argument-dependent lookup and shows it for a failing row; without it
// the row would be printed as raw bytes.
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

    // The return value is the table's own length, so an empty table gives 0 and leaves the target
    // as it was.
    EXPECT_EQ(insertmacmapdata("table", "target", row.offset), row.tablelength);
    EXPECT_EQ(readbytes("target"), inserted(target, table, row.offset));
    EXPECT_EQ(readbytes("table"), table);
}

// The last row ends exactly at the end: 1337248 + 18715 = 1355963, the target's length, so a
// bounds check that refused equality would fail here.
INSTANTIATE_TEST_SUITE_P(Cases, InsertMacMapDataFits,
                         ::testing::Values(Insertion{18715, 1400000, 654656}, Insertion{18715, 1400000, 1337248},
                                           Insertion{0, 1400000, 654656}, Insertion{0, 0, 0},
                                           Insertion{100, 1400000, 1337248}, Insertion{20000, 20000, 0},
                                           Insertion{18715, 1337248 + 18715, 1337248}),
                         [](const auto& row) {
                             // Test names must be unique and free of spaces and punctuation. The
                             // offset is needed in them: the first two rows differ in nothing
                             // else.
                             return "table" + std::to_string(row.param.tablelength) + "target" +
                                    std::to_string(row.param.targetlength) + "at" + std::to_string(row.param.offset);
                         });

TEST_F(InsertMacMapData, ATableThatDoesNotFitIsRefusedAndChangesNothing)
{
    // One byte short: the table would end at 1355963 in a file of 1355962 bytes.
    const bytes target = maketarget(1337248 + 18714);
    writebytes("table", makesource(18715));
    writebytes("target", target);
    try {
        insertmacmapdata("table", "target", 1337248);
        FAIL() << "an insertion past the end passed";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "table (18715 bytes) does not fit in target (1355962 bytes) at offset 1337248");
    }
    EXPECT_THROW(checkinsertmacmapdata("table", "target", 1337248), std::runtime_error);
    // An offset near the top of the 32-bit range must not wrap round into the file.
    EXPECT_THROW(insertmacmapdata("table", "target", 0xFFFFFFFFu), std::runtime_error);
    // Read after all three refusals. With 32-bit sums, 0xFFFFFFFF + 18715 would wrap to 18714 and
    // seem to fit.
    EXPECT_EQ(readbytes("target"), target);
}

TEST_F(InsertMacMapData, AMissingFileChangesNothingAndCreatesNothing)
{
    const bytes target = maketarget(2000);
    writebytes("table", makesource(100));
    writebytes("target", target);
    // The narrower type tells a failed system call from a table that does not fit, which is a
    // plain std::runtime_error.
    EXPECT_THROW(insertmacmapdata("missing", "target", 0), std::system_error);
    EXPECT_THROW(checkinsertmacmapdata("missing", "target", 0), std::system_error);
    EXPECT_THROW(insertmacmapdata("table", "absent", 0), std::system_error);
    EXPECT_THROW(checkinsertmacmapdata("table", "absent", 0), std::system_error);
    EXPECT_EQ(readbytes("target"), target);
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

    // Goes in through the symbolic link. Writing a new file and renaming it into place would
    // change the inode or turn the link into a file.
    insertmacmapdata("table", "pointer", 10);

    struct stat after {};
    ASSERT_EQ(stat("target", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(std::filesystem::is_symlink("pointer"));
    // The hard link shares the inode, so it shows the new bytes only if the file was changed in
    // place.
    EXPECT_EQ(readbytes("secondname"), inserted(maketarget(1000), makesource(50), 10));
}

TEST_F(InsertMacMapData, TwiceIsTheSameAsOnce)
{
    writebytes("table", makesource(18715));
    writebytes("target", maketarget(700000));
    insertmacmapdata("table", "target", 654656);
    const bytes once = readbytes("target");
    insertmacmapdata("table", "target", 654656);
    EXPECT_EQ(readbytes("target"), once);
}

TEST(DescribeInsertedTable, SpeaksOnlyOfATableOfAnotherLength)
{
    // The standard length yields no text at all, so a caller can test for empty.
    EXPECT_EQ(describeinsertedtable("maps.dat.mac.0", 18715, 654656), "");
    EXPECT_EQ(describeinsertedtable("maps.dat.mac.1", 0, 1337248),
              "maps.dat.mac.1 holds 0 bytes, not 18715: it was inserted with its own length at offset 1337248");
}
