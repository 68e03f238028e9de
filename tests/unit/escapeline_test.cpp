// A line to standard error is always one line: control bytes in names are escaped, and so the
// backslash where it could be part of a name.

#include "cli/escapeline.hpp"

#include <gtest/gtest.h>

namespace {

struct Escape {
    const char* name;
    std::string line;
    bool escapebackslash;
    std::string shown;
};

void PrintTo(const Escape& row, std::ostream* out) { *out << row.name; }

class EscapeLine : public ::testing::TestWithParam<Escape> {};

TEST_P(EscapeLine, ShowsEveryByteOnOneLine)
{
    EXPECT_EQ(escapeline(GetParam().line, GetParam().escapebackslash), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeLine,
    ::testing::Values(
        Escape{"PlainTextAsItIs", "tabcraft: cannot open maps.dat", true, "tabcraft: cannot open maps.dat"},
        Escape{"ForgedSecondLine", "x\ntabcraft: File converted.", true, "x\\ntabcraft: File converted."},
        Escape{"TabAndCarriageReturn", "a\tb\rc", true, "a\\tb\\rc"},
        Escape{"OtherControlBytesInHex", std::string("\x1b[2J\x01\x7f\0z", 8), true, "\\x1b[2J\\x01\\x7f\\x00z"},
        Escape{"BackslashWhereNamesHoldOne", "a\\nb", true, "a\\\\nb"},
        Escape{"BackslashKeptWhereItSeparatesFolders", "C:\\Games\\Map\n", false, "C:\\Games\\Map\\n"},
        Escape{"Utf8PassesAsItIs", "cartes-\xc3\xa9t\xc3\xa9", true, "cartes-\xc3\xa9t\xc3\xa9"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
