// The built programs given a path alone, as a file or folder dropped onto them gives one; the
// options part of their help; and, on Windows, arguments whose names the ANSI code page cannot
// hold.

#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* toolname(bool graft) { return graft ? "tabgraft" : "tabcraft"; }

std::string programof(bool graft) { return graft ? tabgraftprogram() : tabcraftprogram(); }

// "{game}" at the start of an argument stands for the folder game/, absolute, as the tool sees it.
std::vector<std::string> withgame(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    for (std::string word : arguments) {
        if (word.rfind("{game}", 0) == 0) {
            word = pathfortool(std::filesystem::current_path() / "game") + word.substr(6);
        }
        words.push_back(word);
    }
    return words;
}

// Both tools' files in the current folder: maps.dat and the old pair for tabcraft, the pair as
// tabcraft makes it and Tarvolen for tabgraft.
void preparefor(bool graft)
{
    if (graft) {
        preparetabgraft();
        writebytes("maps.dat", makesource(95 * 200));
    } else {
        preparetabcraft();
        writebytes("Tarvolen", maketarget(standardtarget));
    }
}

} // namespace

// A path given alone: an existing folder is where the job is done; the other tool's file is
// refused with exit status 2, nothing done anywhere; anything else is ignored, with its notice,
// and the job done in the working folder. The working folder and game/ hold every file of both
// tools, so that a job done in the wrong one shows.
enum class outcome { ingame, refused, ignored };

struct Given {
    bool graft;
    std::vector<std::string> arguments;
    outcome onposix;
    outcome onwindows;
    const char* whose = ""; // for refused: what the line says of the file
};

void PrintTo(const Given& row, std::ostream* out)
{
    *out << toolname(row.graft);
    for (const std::string& word : row.arguments) {
        *out << " " << word;
    }
}

class TabcraftAndTabgraftGivenAPath : public FolderTest, public ::testing::WithParamInterface<Given> {};

TEST_P(TabcraftAndTabgraftGivenAPath, WorkThereRefuseOrIgnoreIt)
{
    const Given& row = GetParam();
    const std::string tool = toolname(row.graft);
    std::filesystem::create_directory("game");
    {
        const enteredfolder game("game");
        preparefor(row.graft);
    }
    preparefor(row.graft);
    const auto gamebefore = snapshot("game");
    const auto workingbefore = snapshot(".");
    const std::vector<std::string> arguments = withgame(row.arguments);

    const programrun result = runtool(programof(row.graft), aside, arguments);

    const std::string done = row.graft ? "Mapdata inserted." : "File converted.";
    switch (launched() ? row.onwindows : row.onposix) {
    case outcome::ingame: {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, done + " (in " + pathfortool(std::filesystem::current_path() / "game") + ")\n");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), workingbefore)) << "the working folder changed";
        const enteredfolder game("game");
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        break;
    }
    case outcome::refused:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, tool + ": '" + arguments.back() + "' " + row.whose + ": " + tool + " takes " +
                                  (row.graft ? "Tarvolen" : "maps.dat") + ", so nothing was done\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), workingbefore)) << "the working folder changed";
        EXPECT_TRUE(samesnapshot(snapshot("game"), gamebefore)) << "game/ changed";
        break;
    case outcome::ignored:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, done + "\n");
        EXPECT_EQ(result.err.rfind(tool + ": ignoring '", 0), 0u) << result.err;
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        EXPECT_TRUE(samesnapshot(snapshot("game"), gamebefore)) << "game/ changed";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftGivenAPath,
    ::testing::Values(
        // A folder, relative or absolute, also after "--".
        Given{false, {"game"}, outcome::ingame, outcome::ingame},
        Given{true, {"{game}"}, outcome::ingame, outcome::ingame},
        Given{true, {"--", "game"}, outcome::ingame, outcome::ingame},
        // The other tool's file, by any path to it; on Windows in any case.
        Given{false, {"game/Tarvolen"}, outcome::refused, outcome::refused, "is for tabgraft"},
        Given{true, {"game/maps.dat"}, outcome::refused, outcome::refused, "is for tabcraft"},
        Given{true, {"{game}/maps.dat.mac.0"}, outcome::refused, outcome::refused, "is made by tabcraft"},
        Given{true, {"--", "game/maps.dat.mac.1"}, outcome::refused, outcome::refused, "is made by tabcraft"},
        Given{false, {"game/TARVOLEN"}, outcome::ignored, outcome::refused, "is for tabgraft"},
        // Not alone, not there, or nothing of the tools': ignored.
        Given{false, {"game", "game"}, outcome::ignored, outcome::ignored},
        Given{true, {"game/maps.dat", "x"}, outcome::ignored, outcome::ignored},
        Given{false, {"game/none"}, outcome::ignored, outcome::ignored},
        Given{true, {"game/none/maps.dat"}, outcome::ignored, outcome::ignored},
        Given{false, {"game/maps.dat.mac.0"}, outcome::ignored, outcome::ignored}),
    [](const ::testing::TestParamInfo<Given>& row) { return "row" + std::to_string(row.index); });

// A folder given that the user may not enter: the run fails saying so, and no job is done in the
// working folder instead.
class TabcraftGivenAFolder : public FolderTest {};

TEST_F(TabcraftGivenAFolder, ThatCannotBeEnteredFailsAndDoesNothingElsewhere)
{
    if (const std::string why = whytoolcannotrunasotheruser(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::filesystem::create_directory("game");
    {
        const enteredfolder game("game");
        preparefor(false);
    }
    preparefor(false);
    const std::filesystem::path work = std::filesystem::current_path();
    std::filesystem::permissions(work.parent_path(), std::filesystem::perms(0711));
    for (const char* name : {".", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1", "Tarvolen", "game"}) {
        ASSERT_EQ(chown(name, otheruser, othergroup), 0) << name;
    }
    std::filesystem::permissions("game", std::filesystem::perms(0600)); // described, never entered
    const auto before = snapshot(".");

    const programrun result = runprogram(asotheruser({tabcraftprogram(), "game"}), aside);

    std::filesystem::permissions("game", std::filesystem::perms(0755));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tabcraft: cannot work in game: Permission denied\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the working folder changed";
}

// A tool's own file dropped from a folder that cannot be entered by the time the tool goes there
// (its search right taken away meanwhile; here strace refuses the tool's chdir): the run fails
// naming the path given, and no job is done in either folder.
class TabcraftAndTabgraftGivenAFileWhoseFolderCannotBeEntered : public InjectedFault,
                                                                public ::testing::WithParamInterface<bool> {};

TEST_P(TabcraftAndTabgraftGivenAFileWhoseFolderCannotBeEntered, FailAndDoNothingElsewhere)
{
    const bool graft = GetParam();
    std::filesystem::create_directory("game");
    {
        const enteredfolder game("game");
        preparefor(graft);
    }
    preparefor(graft);
    const auto before = snapshot(".");
    const auto beforegame = snapshot("game");
    const std::string given = std::string("game/") + (graft ? "Tarvolen" : "maps.dat");

    const programrun result =
        runprogram(straced({"-o", "/dev/null", "-e", "inject=chdir:error=EACCES"}, {programof(graft), given}), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              std::string(toolname(graft)) + ": cannot work in the folder of " + given + ": Permission denied\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the working folder changed";
    EXPECT_TRUE(samesnapshot(snapshot("game"), beforegame)) << "game/ changed";
}

INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftGivenAFileWhoseFolderCannotBeEntered, ::testing::Bool(),
                         [](const auto& row) { return std::string(toolname(row.param)); });

// tabgraft in a folder without tables, as a double-click where tabcraft never ran: the line
// says to run tabcraft first, for the insert and the check alike.
class TabgraftWithoutTables : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TabgraftWithoutTables, SaysToRunTabcraftFirst)
{
    writebytes("Tarvolen", maketarget(standardtarget));
    const auto before = snapshot(".");

    const programrun result = runtool(tabgraftprogram(), aside,
                                      GetParam() ? std::vector<std::string>{"--check"} : std::vector<std::string>{});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabgraft: cannot open maps.dat.mac.0 in " + pathfortool(std::filesystem::current_path()) +
                              ": No such file or directory (" + maketablesfirst + ")\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Runs, TabgraftWithoutTables, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "check" : "insert"); });

// Every option of the help in one column: the words, then what each does, all starting at one
// place; on Windows every word for help listed, -h too.
class TabcraftAndTabgraftHelp : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TabcraftAndTabgraftHelp, ListsTheOptionsInOneColumn)
{
    const programrun result = runtool(programof(GetParam()), aside, {"--help"});

    ASSERT_EQ(result.status, 0);
    std::istringstream text(result.out);
    std::string line;
    while (std::getline(text, line) && line != "Options:") {
    }
    std::vector<std::string> options;
    while (std::getline(text, line) && !line.empty()) {
        options.push_back(line);
    }
    ASSERT_GE(options.size(), GetParam() ? 3u : 2u) << result.out;
    // Where what it does starts: after the words, and the two spaces or more that end them.
    const auto column = [](const std::string& option) {
        return option.find_first_not_of(' ', option.find("  ", option.find_first_not_of(' ')));
    };
    for (const std::string& option : options) {
        EXPECT_EQ(column(option), column(options.front())) << "out of column: " << option;
    }
    EXPECT_EQ(options.front().rfind(launched() ? "  /?, -?, /h, /help, -h, --help  " : "  -h, --help  ", 0), 0u)
        << options.front();
    if (GetParam()) {
        // After help and the version: tabgraft's own, --check first.
        EXPECT_EQ(options.at(2).rfind(launched() ? "  /check, --check  " : "      --check  ", 0), 0u) << options.at(2);
        EXPECT_EQ(options.back().rfind(launched() ? "  /in-place, --in-place  " : "      --in-place  ", 0), 0u)
            << options.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftHelp, ::testing::Bool(),
                         [](const auto& row) { return std::string(toolname(row.param)); });

// Windows before 10 1903 ignores the manifest's activeCodePage, and main's arguments then come
// in the ANSI code page, where a letter outside it turns into "?". Copies of the programs whose
// manifests lack that element (under Wine, which honours it, the element renamed) must still
// read a dropped path and name the folder they work in rightly, from every letter of it.
class TabcraftAndTabgraftWithoutUtf8CodePage : public FolderTest, public ::testing::WithParamInterface<bool> {
protected:
    // A copy of the tool whose manifest's activeCodePage element has another name.
    std::string copywithoutcodepage()
    {
        const std::string program = programof(GetParam());
        std::ifstream in(program, std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string element = "activeCodePage";
        std::size_t renamed = 0;
        for (std::size_t at = image.find(element); at != std::string::npos; at = image.find(element, at)) {
            image[at + element.size() - 1] = 'X';
            ++renamed;
        }
        EXPECT_EQ(renamed, 2u) << "the manifest's activeCodePage element was not found in " << program;
        const std::filesystem::path copy = aside / (std::string(toolname(GetParam())) + ".exe");
        std::ofstream(copy, std::ios::binary) << image;
        return copy.string();
    }
};

TEST_P(TabcraftAndTabgraftWithoutUtf8CodePage, ReadsEveryLetterOfADroppedPath)
{
    if (!launched()) {
        GTEST_SKIP() << "the ANSI code page is Windows's: run it with scripts/verify.sh windows";
    }
    const bool graft = GetParam();
    const std::string program = copywithoutcodepage();
    const std::string folder = "Legacy é 日本";
    std::filesystem::create_directory(folder);
    {
        const enteredfolder game(folder);
        preparefor(graft);
    }
    preparefor(graft);
    const auto workingbefore = snapshot(".");
    const std::string full = pathfortool(std::filesystem::current_path() / folder);
    const std::string dropped = full + (graft ? "\\Tarvolen" : "\\maps.dat");

    const programrun result = runtool(program, aside, {dropped});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(graft ? "Mapdata inserted." : "File converted.") + " (in " + full + ")\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(samesnapshot(snapshot("."), workingbefore)) << "the working folder's files were worked on";
    const enteredfolder game(folder);
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
    // Started in that folder with the file gone, the line names the folder as it is.
    std::filesystem::remove(graft ? "Tarvolen" : "maps.dat");
    const programrun missing = runtool(program, aside);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string(toolname(graft)) + ": cannot open " + (graft ? "Tarvolen" : "maps.dat") +
                               " in " + full + ": No such file or directory (" +
                               workelsewhere(toolname(graft), graft ? "Tarvolen" : "maps.dat") + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftWithoutUtf8CodePage, ::testing::Bool(),
                         [](const auto& row) { return std::string(toolname(row.param)); });
