// The sample maker a newcomer runs first: it writes only into the folder it is named, and never
// over a real maps.dat or Tarvolen.

#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class Makesample : public FolderTest {
protected:
    // The program's path must be the first element and the arguments follow it in the order given.
    // The tests list the folder afterwards by exact names, so aside has to lie elsewhere.
    programrun run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{MAKESAMPLE_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runprogram(command, aside);
    }
};

// One refused or help-only command line, used by WritesNothing. The two outputs are compared
// differently: out by its beginning, err as a whole, so a changed word in an error line fails the
// row.
struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* out; // the start of standard output
    const char* err;
};

// GoogleTest finds this overload through the namespace of Refused, so the two must stay in the
// same one. Failures then show the row's name instead of its bytes.
void PrintTo(const Refused& row, std::ostream* out) { *out << row.name; }

class MakesampleCommandLine : public Makesample, public ::testing::WithParamInterface<Refused> {};

// Without a folder it used to write into ./sample (the source tree's, run from there), and
// "--help" made a folder of that name.
TEST_P(MakesampleCommandLine, WritesNothing)
{
    const Refused& row = GetParam();

    const programrun result = run(row.arguments);

    EXPECT_EQ(result.status, row.status);
    // A search backwards that starts at position 0 can match only there, which makes this a test
    // of the beginning.
    EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out;
    EXPECT_EQ(result.err, row.err);
    EXPECT_TRUE(namesin(".").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakesampleCommandLine,
    ::testing::Values(Refused{"nofolder",
                              {},
                              2,
                              "",
                              "makesample: name the one folder to write the sample into (see makesample --help)\n"},
                      Refused{"help", {"--help"}, 0, "Usage: makesample FOLDER\n", ""},
                      Refused{"twofolders",
                              {"a", "b"},
                              2,
                              "",
                              "makesample: name the one folder to write the sample into (see makesample --help)\n"},
                      Refused{"option",
                              {"-n"},
                              2,
                              "",
                              "makesample: unknown option '-n' (see makesample --help; a folder named so is ./-n)\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Makesample, MakesTheFolderItIsNamedAndWritesBothFilesThere)
{
    const programrun result = run({"try/it"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Sample maps.dat and Tarvolen written to try/it\n");
    EXPECT_EQ(namesin("try/it"), (std::vector<std::string>{"Tarvolen", "maps.dat"}));
    EXPECT_EQ(std::filesystem::file_size("try/it/maps.dat"), fullsourcelength);
    // The sample must reach at least the end of the second table's stretch, or tabgraft could not
    // fit that table in. Widening the offset first makes the sum in the type that file_size
    // returns.
    EXPECT_GE(std::filesystem::file_size("try/it/Tarvolen"), std::uintmax_t{variant1offset} + tablelength);
}

TEST_F(Makesample, NeverWritesOverARealFile)
{
    // Each name is planted alone, so either file by itself has to be enough for a refusal.
    for (const char* name : {"maps.dat", "Tarvolen"}) {
        SCOPED_TRACE(name);
        // Both passes share one test folder; without this the second would still find the first
        // pass's file.
        std::filesystem::remove_all("game");
        std::filesystem::create_directory("game");
        writebytes(std::string("game/") + name, bytes{1, 2, 3});

        const programrun result = run({"game"});

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string("makesample: game/") + name +
                                  " is already there: the sample goes only where neither maps.dat nor Tarvolen is\n");
        // The list holds the planted name alone, so the other half of the sample was not written
        // before the refusal either.
        EXPECT_EQ(namesin("game"), std::vector<std::string>{name});
        EXPECT_EQ(readbytes(std::string("game/") + name), (bytes{1, 2, 3}));
    }
}

} // namespace
