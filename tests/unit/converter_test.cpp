/*
 * Checks how a map source becomes the two variants of a table, first in memory and then through
 * files. Tables built by buildmactable are held against those of referencetable, a second builder
 * given the same bytes, so source contents and lengths can vary without stored tables. The file
 * tests work in the fixture's current folder and finish by listing it, which shows stray files as
 * well as wrong contents. The last cases pin the notice about a source that isn't exactly 95
 * records of 200 bytes.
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

// The length is narrowed to 32 bits for buildmactable; the longest source passed here is 40099
// bytes, so nothing is cut off.
bytes build(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()),
                         keepbyteorder ? fieldorder::kept : fieldorder::reversed);
}

// Record 2, for example, is bytes 394 to 590. There is no bounds check, so the caller must first
// know that the table reaches the end of that record.
bytes recordof(const bytes& table, std::size_t record)
{
    const auto start = table.begin() + static_cast<std::ptrdiff_t>(record * tablerecordlength);
    return bytes(start, start + tablerecordlength);
}

} // namespace

TEST(BuildMacTable, ReversesTheFieldInVariantZeroOnlyAndLeavesItsNeighbours)
{
    const bytes source = makesource(fullsourcelength);
    const bytes variant0 = build(source, false);
    const bytes variant1 = build(source, true);
    ASSERT_EQ(variant0.size(), tablelength);
    ASSERT_EQ(variant1.size(), tablelength);
    for (std::size_t record = 0; record < tablerecordcount; ++record) {
        SCOPED_TRACE("record " + std::to_string(record));
        const bytes zero = recordof(variant0, record);
        const bytes one = recordof(variant1, record);
        // Bytes 63 to 68 are the four field bytes at 64 to 67 with one neighbour on each side. A
        // reversal that started a byte early or ran a byte long would move aa or bb.
        EXPECT_EQ(bytes(zero.begin() + 63, zero.begin() + 69), (bytes{0xaa, 0x04, 0x03, 0x02, 0x01, 0xbb}));
        EXPECT_EQ(bytes(one.begin() + 63, one.begin() + 69), (bytes{0xaa, 0x01, 0x02, 0x03, 0x04, 0xbb}));
        // Everything but the field is the first 197 bytes of the source record.
        const auto from = source.begin() + static_cast<std::ptrdiff_t>(record * sourcerecordlength);
        EXPECT_TRUE(samebytes(one, bytes(from, from + tablerecordlength)));
        EXPECT_TRUE(samebytes(bytes(zero.begin(), zero.begin() + fieldoffset), bytes(from, from + fieldoffset)));
        EXPECT_TRUE(samebytes(bytes(zero.begin() + fieldoffset + fieldlength, zero.end()),
                              bytes(from + fieldoffset + fieldlength, from + tablerecordlength)));
    }
}

// Sources of every awkward length: empty (an all-zero table), cut inside the field of the first
// record, cut in the dropped bytes, a partial last record, exactly full, and longer than the
// table (everything after the first 95 records ignored). Whatever the length, none of the
// dropped bytes (ee in every source record) reaches a table.
class BuildMacTableLength : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BuildMacTableLength, MatchesTheByteByByteDefinitionWithAbsentBytesZero)
{
    const bytes source = makesource(GetParam());
    for (const bool keepbyteorder : {false, true}) {
        SCOPED_TRACE(keepbyteorder ? "variant 1" : "variant 0");
        const bytes table = build(source, keepbyteorder);
        EXPECT_TRUE(samebytes(table, expectedtable(source, keepbyteorder)));
        // This works only because makesource puts ee nowhere in the bytes that are kept. It
        // catches a copy with the wrong stride even if the reference table had the same mistake.
        EXPECT_EQ(std::count(table.begin(), table.end(), 0xee), 0) << "a dropped byte was copied";
    }
}

constexpr std::uint32_t afterfield = fieldoffset + fieldlength;
constexpr std::uint32_t lastrecord = fullsourcelength - sourcerecordlength;

// With 200-byte source records and the field at 64, fieldoffset + 2 is 66 and leaves two of the
// four field bytes absent; 2 * 200 + 66 makes the same cut in the third record. lastrecord +
// tablerecordlength is 18997, the shortest source that fills every table byte. The lengths also
// name the tests, so each may appear only once, as GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Lengths, BuildMacTableLength,
                         ::testing::Values(0u, 1u, fieldoffset, fieldoffset + 1, fieldoffset + 2, fieldoffset + 3,
                                           afterfield, tablerecordlength, sourcerecordlength - 1, sourcerecordlength,
                                           sourcerecordlength + 1, 2 * sourcerecordlength + fieldoffset + 2, lastrecord,
                                           lastrecord + tablerecordlength, fullsourcelength - 1, fullsourcelength,
                                           fullsourcelength + 1, fullsourcelength + sourcerecordlength,
                                           130 * sourcerecordlength + 17, 200 * sourcerecordlength + 99),
                         ::testing::PrintToStringParamName());

class ConvertMapData : public FolderTest {};

TEST_F(ConvertMapData, WritesBothTablesFromOneReadAndReplacesLongerOldOnes)
{
    const bytes source = makesource(40 * sourcerecordlength + 120);
    writebytes("maps.dat", source);
    // The old file is longer than the 18715 bytes of a table, so overwriting it without shortening
    // it would leave a tail of 77 bytes. out.1 doesn't exist yet, which covers creating a table in
    // the same run.
    writebytes("out.0", bytes(30000, 0x77));
    EXPECT_EQ(convertmaptables("maps.dat", {"out.0", "out.1"}, "target").sourcelength, source.size());
    EXPECT_TRUE(samebytes(readbytes("out.0"), expectedtable(source, false)));
    EXPECT_TRUE(samebytes(readbytes("out.1"), expectedtable(source, true)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat"), source));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "out.0", "out.1"}));
}

TEST_F(ConvertMapData, ReadsOnlyTheBytesTheTablesUse)
{
    writebytes("maps.dat", makesource(fullsourcelength + 5000));
    const mapsource source = readmapsource("maps.dat");
    // length reports the whole file, 24000 bytes, while used stops at the 19000 that 95 records
    // take. The notice about ignored bytes needs the former.
    EXPECT_EQ(source.length, fullsourcelength + 5000);
    EXPECT_TRUE(samebytes(source.used, makesource(fullsourcelength)));
}

TEST_F(ConvertMapData, ATableIsNeverWrittenOverItsOwnSource)
{
    const bytes original = makesource(fullsourcelength);
    writebytes("maps.dat", original);
    // The names differ, so comparing them as text would miss that writing out.0 through the link
    // would replace maps.dat.
    std::filesystem::create_symlink("maps.dat", "out.0");
    const mapsource source = readmapsource("maps.dat");
    try {
        convertmapdata(source, "out.0", fieldorder::reversed);
        FAIL() << "a table was made over its source";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(),
                     "out.0 is maps.dat itself (the same file): a table must not replace its own source");
    }
    EXPECT_TRUE(samebytes(readbytes("maps.dat"), original));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "out.0"}));
}

struct SourceNotice {
    std::uint64_t length;
    const char* expected;
};

void PrintTo(const SourceNotice& row, std::ostream* out) { *out << row.length << " bytes"; }

class DescribeMapSource : public ::testing::TestWithParam<SourceNotice> {};

TEST_P(DescribeMapSource, SaysWhatBecameOfTheSource)
{
    EXPECT_EQ(describemapsource("maps.dat", GetParam().length), GetParam().expected);
}

// The numbers follow from 197 table bytes per record: 201 source bytes supply 197 + 1 of the
// 18715, leaving 18517 to fill. At 94 records and 197 bytes only dropped bytes are absent, so the
// tables are complete though the source is short. The last row exceeds 32 bits: 8589934599 is
// 42949672 * 200 + 199, and taking off 19000 gives the ignored count. Singular and plural wording
// are both covered.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DescribeMapSource,
    ::testing::Values(
        SourceNotice{fullsourcelength, ""},
        SourceNotice{0, "maps.dat holds 0 whole records, not 95 records: filled 18715 bytes of each table with 0x00"},
        SourceNotice{sourcerecordlength + 1, "maps.dat holds 1 whole record and 1 byte more, not 95 records: "
                                             "filled 18517 bytes of each table with 0x00"},
        SourceNotice{lastrecord + tablerecordlength,
                     "maps.dat holds 94 whole records and 197 bytes more, not 95 records: "
                     "both tables are complete all the same"},
        SourceNotice{fullsourcelength + 1, "maps.dat holds 95 whole records and 1 byte more, not 95 records: "
                                           "ignored the 1 byte after the last record"},
        SourceNotice{std::uint64_t{120} * sourcerecordlength, "maps.dat holds 120 whole records, not 95 records: "
                                                              "ignored the 5000 bytes after the last record"},
        SourceNotice{(std::uint64_t{8} << 30) + 7, "maps.dat holds 42949672 whole records and 199 bytes more, not 95 "
                                                   "records: ignored the 8589915599 bytes after the last record"}),
    [](const auto& row) { return "length" + std::to_string(row.param.length); });
