/*
 * Checks the conversion of a map source into two fixed-size tables, which differ only in the byte
 * order of one four-byte field in each record. The tests of the in-memory builder compare it with
 * literal bytes, with the source itself, or with a table from referencetable. The folder tests
 * then go through real files, where reading comes first and the mapsource it returns feeds the
 * writing. The last group checks the exact notice given for a source length, without any file.
 */
#include "convertmapdata.hpp"
#include "maptable.hpp"
#include "referencetable.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

bytes expectedtable(const bytes& source, bool keepbyteorder)
{
    return referencetable(source.data(), source.size(), keepbyteorder);
}

bytes build(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()), keepbyteorder);
}

// Table records lie 197 bytes apart, not 200 as in the source, so record 2 starts at 394. The
// table must hold the whole record, since nothing here checks the range.
bytes recordof(const bytes& table, std::size_t record)
{
    const auto start = table.begin() + static_cast<std::ptrdiff_t>(record * 197);
    return bytes(start, start + 197);
}

} // namespace

TEST(BuildMacTable, ReversesTheFieldInVariantZeroOnlyAndLeavesItsNeighbours)
{
    const bytes source = makesource(95 * 200);
    const bytes variant0 = build(source, false);
    const bytes variant1 = build(source, true);
    // 95 records of 197 bytes make 18715. These assertions stop the test on a wrong size, before
    // recordof could step past the end.
    ASSERT_EQ(variant0.size(), 18715u);
    ASSERT_EQ(variant1.size(), 18715u);
    for (std::size_t record = 0; record < 95; ++record) {
        SCOPED_TRACE("record " + std::to_string(record));
        const bytes zero = recordof(variant0, record);
        const bytes one = recordof(variant1, record);
        // The slice takes bytes 63 to 68: the field is 64 to 67, and the markers 0xaa and 0xbb on
        // either side show a reversal that is one byte off or too wide.
        EXPECT_EQ(bytes(zero.begin() + 63, zero.begin() + 69), (bytes{0xaa, 0x04, 0x03, 0x02, 0x01, 0xbb}));
        EXPECT_EQ(bytes(one.begin() + 63, one.begin() + 69), (bytes{0xaa, 0x01, 0x02, 0x03, 0x04, 0xbb}));
        // Everything but the field is the first 197 bytes of the source record.
        const auto from = source.begin() + static_cast<std::ptrdiff_t>(record * 200);
        EXPECT_EQ(one, bytes(from, from + 197));
        EXPECT_TRUE(std::equal(zero.begin(), zero.begin() + 64, from));
        EXPECT_TRUE(std::equal(zero.begin() + 68, zero.end(), from + 68));
    }
}

TEST(BuildMacTable, DropsTheLastThreeBytesOfEveryRecord)
{
    const bytes source = makesource(95 * 200);
    for (const bool keepbyteorder : {false, true}) {
        const bytes table = build(source, keepbyteorder);
        EXPECT_EQ(std::count(table.begin(), table.end(), 0xee), 0) << "keepbyteorder " << keepbyteorder;
    }
}

TEST(BuildMacTable, IgnoresEverythingAfterTheFirst95Records)
{
    const bytes longer = makesource(130 * 200 + 17);
    const bytes first95(longer.begin(), longer.begin() + std::ptrdiff_t{95} * 200);
    EXPECT_EQ(build(longer, false), build(first95, false));
    EXPECT_EQ(build(longer, true), build(first95, true));
}

// Sources of every awkward length: empty, cut inside the field of the first record, cut in
// the dropped bytes, a partial last record, exactly full, and longer than the table.
class BuildMacTableLength : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BuildMacTableLength, MatchesTheByteByByteDefinitionWithAbsentBytesZero)
{
    const bytes source = makesource(GetParam());
    EXPECT_EQ(build(source, false), expectedtable(source, false));
    EXPECT_EQ(build(source, true), expectedtable(source, true));
}

// With 200-byte records, 64 ends just before the first field, 65 to 67 cut it and 68 completes it.
// 197 holds every kept byte of a record, and 199 ends among the dropped ones. The values must stay
// distinct, because each one becomes a test name.
INSTANTIATE_TEST_SUITE_P(Lengths, BuildMacTableLength,
                         ::testing::Values(0u, 1u, 64u, 65u, 66u, 67u, 68u, 197u, 199u, 200u, 201u, 2 * 200 + 66,
                                           94 * 200, 94 * 200 + 197, 95 * 200 - 1, 95 * 200, 95 * 200 + 1, 96 * 200,
                                           200 * 200 + 99),
                         ::testing::PrintToStringParamName());

TEST(BuildMacTable, AnEmptySourceGivesAnAllZeroTable)
{
    const bytes table = buildmactable(nullptr, 0, false);
    EXPECT_EQ(table, bytes(18715, 0x00));
}

class ConvertMapData : public FolderTest {};

TEST_F(ConvertMapData, WritesBothTablesFromOneReadAndReplacesLongerOldOnes)
{
    const bytes source = makesource(40 * 200 + 120);
    writebytes("maps.dat", source);
    // The old file is longer than the 18715 bytes of a table, so writing over it without
    // shortening it would leave 0x77 bytes at the end and fail the comparison below.
    writebytes("out.0", bytes(30000, 0x77));
    EXPECT_EQ(convertmaptables("maps.dat", "out.0", "out.1", "target").sourcelength, source.size());
    EXPECT_EQ(readbytes("out.0"), expectedtable(source, false));
    EXPECT_EQ(readbytes("out.1"), expectedtable(source, true));
    EXPECT_EQ(readbytes("maps.dat"), source);
    // The exact listing also fails if a temporary file is left behind.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "out.0", "out.1"}));
}

TEST_F(ConvertMapData, ReadsOnlyTheBytesTheTablesUse)
{
    writebytes("maps.dat", makesource(95 * 200 + 5000));
    const mapsource source = readmapsource("maps.dat");
    // The full length is kept although only 19000 bytes are held, because the notice about ignored
    // bytes is worked out from it.
    EXPECT_EQ(source.length, 95u * 200 + 5000);
    EXPECT_EQ(source.used, makesource(95 * 200));
}

TEST_F(ConvertMapData, ATableIsNeverWrittenOverItsOwnSource)
{
    const bytes original = makesource(95 * 200);
    writebytes("maps.dat", original);
    // The link gives the source a second name, so comparing the two names alone would not reveal
    // that they are one file.
    std::filesystem::create_symlink("maps.dat", "out.0");
    const mapsource source = readmapsource("maps.dat");
    try {
        convertmapdata(source, "out.0", false);
        FAIL() << "a table was made over its source";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(),
                     "out.0 is maps.dat itself (the same file): a table must not replace its own source");
    }
    EXPECT_EQ(readbytes("maps.dat"), original);
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "out.0"}));
}

struct SourceNotice {
    std::uint64_t length;
    const char* expected;
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct, pointer included.
void PrintTo(const SourceNotice& row, std::ostream* out) { *out << row.length << " bytes"; }

class DescribeMapSource : public ::testing::TestWithParam<SourceNotice> {};

TEST_P(DescribeMapSource, SaysWhatBecameOfTheSource)
{
    EXPECT_EQ(describemapsource("maps.dat", GetParam().length), GetParam().expected);
}

// Filled bytes are counted in the table, not in the source: 201 source bytes supply 197 + 1 table
// bytes, leaving 18715 - 198 = 18517. At 94 * 200 + 197 only dropped bytes are absent, so nothing
// is filled. The last row exceeds 32 bits, so a length narrowed on the way would give wrong
// counts.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DescribeMapSource,
    ::testing::Values(
        SourceNotice{19000, ""},
        SourceNotice{0, "maps.dat holds 0 whole records, not 95 records: filled 18715 bytes of each table with 0x00"},
        SourceNotice{1 * 200 + 1, "maps.dat holds 1 whole record and 1 byte more, not 95 records: "
                                  "filled 18517 bytes of each table with 0x00"},
        SourceNotice{94 * 200 + 197, "maps.dat holds 94 whole records and 197 bytes more, not 95 records: "
                                     "both tables are complete all the same"},
        SourceNotice{19001, "maps.dat holds 95 whole records and 1 byte more, not 95 records: "
                            "ignored the 1 byte after the last record"},
        SourceNotice{std::uint64_t{120} * 200, "maps.dat holds 120 whole records, not 95 records: "
                                               "ignored the 5000 bytes after the last record"},
        SourceNotice{(std::uint64_t{8} << 30) + 7, "maps.dat holds 42949672 whole records and 199 bytes more, not 95 "
                                                   "records: ignored the 8589915599 bytes after the last record"}),
    [](const auto& row) { return "length" + std::to_string(row.param.length); });
