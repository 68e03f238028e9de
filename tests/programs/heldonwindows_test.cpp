// Windows, under Wine: another program holds a file for a while, as virus scanners and indexers
// do; tabcraft closed while it waits; which files are hidden.

#include "programs.hpp"

// Windows: another program holds a file open for a while, as virus scanners and indexers do to a
// file just written. Run under Wine with the helper that holds the file (TABTOOLS_HOLDFILE).
struct Held {
    const char* name;
    bool graft;
    bool exclusive; // nothing shared; otherwise read and write shared, delete not
    const char* file;
    int milliseconds;
    int status;
    const char* message; // the start of the one line, and what it must hold, split by '|'
    bool table0new;
    bool table1new;
    bool locked = false; // also locked as a run of tabgraft locks Tarvolen
};

void PrintTo(const Held& row, std::ostream* out) { *out << row.name; }

class TabcraftAndTabgraftOnWindows : public FolderTest, public ::testing::WithParamInterface<Held> {};

TEST_P(TabcraftAndTabgraftOnWindows, MeetAFileHeldByAnotherProgram)
{
    const char* const holdfile = std::getenv("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr || *holdfile == '\0') {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE): "
                        "run it with scripts/verify.sh windows";
    }
    const Held& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");
    // The helper starts the tool itself, so that the file is held before the tool begins.
    const std::string tool = pathfortool(row.graft ? tabgraftprogram() : tabcraftprogram());
    std::vector<std::string> arguments;
    if (row.exclusive || row.locked) {
        arguments.emplace_back(row.exclusive ? "--exclusive" : "--lock");
    }
    arguments.insert(arguments.end(), {std::to_string(row.milliseconds), row.file, tool});

    const programrun result = runtool(holdfile, aside, arguments);

    EXPECT_EQ(result.status, row.status) << result.err;
    const std::string message = row.message;
    if (message.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        const std::size_t split = message.find('|');
        EXPECT_TRUE(isonelinestartingwith(result.err, message.substr(0, split))) << result.err;
        if (split != std::string::npos) {
            EXPECT_NE(result.err.find(message.substr(split + 1)), std::string::npos) << result.err;
        }
    }
    if (row.graft) {
        EXPECT_TRUE(row.status == 0 ? tabgraftdone() : samesnapshot(snapshot("."), before));
    } else {
        const bytes source = readbytes("maps.dat");
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), row.table0new ? table(source, false) : oldvariant0));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), row.table1new ? table(source, true) : oldvariant1));
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftOnWindows,
    ::testing::Values(Held{"TableHeldForAMoment", false, false, "maps.dat.mac.0", 1000, 0, "", true, true},
                      // Held with nothing shared, the table cannot even be read meanwhile; the
                      // renames are written through all the same, and nothing else is said.
                      Held{"TableHeldExclusivelyForAMoment", false, true, "maps.dat.mac.0", 1000, 0, "", true, true},
                      // Either table held for good is told as held, not as a right refused.
                      Held{"TableHeldForLong", false, false, "maps.dat.mac.0", 4000, 1,
                           "tabcraft: cannot replace maps.dat.mac.0: it is in use by another program (waited two "
                           "seconds",
                           false, false},
                      Held{"SecondTableHeldForLong", false, false, "maps.dat.mac.1", 4000, 1,
                           "tabcraft: cannot replace maps.dat.mac.1: it is in use by another program (waited two "
                           "seconds|; maps.dat.mac.0 was put back as it was",
                           false, false},
                      Held{"TarvolenReadMeanwhile", true, false, "Tarvolen", 1000, 0, "", false, false},
                      Held{"TarvolenHeldExclusively", true, true, "Tarvolen", 2000, 1,
                           "tabgraft: cannot open Tarvolen: it is in use by another program", false, false},
                      // Locked as another tabgraft locks it while it writes: this one waits.
                      Held{"TarvolenLockedForAMoment", true, false, "Tarvolen", 1000, 0,
                           "tabgraft: another run of tabgraft is using Tarvolen", false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// Ends at once every process of that name, as closing its window would: under Wine each
// Windows program is a process of its own here, and the server tidies up after one that ends.
int killprocessesnamed(const std::string& name)
{
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string comm;
        if (std::getline(std::ifstream(entry.path() / "comm"), comm) && comm == name &&
            kill(static_cast<pid_t>(std::stol(pid)), SIGKILL) == 0) {
            ++killed;
        }
    }
    return killed;
}

} // namespace

namespace {

const char* helperfor(const char* variable)
{
    const char* const helper = std::getenv(variable);
    return helper != nullptr && *helper != '\0' && launched() ? helper : nullptr;
}

// Closes tabcraft (its window closed, say) while it waits for maps.dat.mac.1, which another
// program holds: by then the new first table is in place, the old one moved aside, and the
// marker stands. False if tabcraft never got that far.
bool closetabcraftwhileitwaits(const char* holdfile, const std::filesystem::path& aside)
{
    std::string tool = std::filesystem::absolute(tabcraftprogram()).string();
    for (char& each : tool) {
        each = each == '/' ? '\\' : each;
    }
    std::filesystem::create_directory(aside / "held");
    const runningprogram held =
        startprogram(toolcommand(holdfile, {"6000", "maps.dat.mac.1", "Z:" + tool}), aside / "held");
    // The marker stands from before the first table is swapped in until the last is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!exists(".maps.dat.mac.1.pending") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool waiting = exists(".maps.dat.mac.1.pending");
    // Once the first table is swapped in, the next step is the rename over the held second one.
    const bytes newvariant0 = table(readbytes("maps.dat"), false);
    const auto swappedin = [&newvariant0] {
        return exists("maps.dat.mac.0") && readbytes("maps.dat.mac.0") == newvariant0;
    };
    while (waiting && !swappedin() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool reached = swappedin();
    const bool closed = killprocessesnamed("tabcraft.exe") > 0;
    finishprogram(held);
    return waiting && reached && closed;
}

// What Windows says of each name in the current folder: "hidden", "read-only", "shown", ...
std::map<std::string, std::string> attributesinfolder(const char* fileattributes, const std::filesystem::path& aside)
{
    const std::vector<std::string> names = namesin(".");
    const programrun shown = runtool(fileattributes, aside, names);
    std::map<std::string, std::string> found;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        found[line.substr(space + 1)] = line.substr(0, space);
    }
    return found;
}

} // namespace

// Windows: tabcraft closed while it waits for a table another program holds. The pair it leaves
// is refused by tabgraft, and the next run mends it and clears up.
TEST_F(TabcraftAndTabgraftOnWindows, KilledWhileWaitingForAHeldTableTheNextRunMendsThePair)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr) {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE): "
                        "run it with scripts/verify.sh windows";
    }
    preparetabcraft();
    writebytes("Tarvolen", maketarget(standardtarget));
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    const programrun refused = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
    const programrun mended = runtool(tabcraftprogram(), aside);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Windows: the same, with maps.dat gone before the next run: each line's advice, followed, ends
// in the new pair inserted, made from the marker; the old one moved aside is cleared.
TEST_F(TabcraftAndTabgraftOnWindows, KilledWhileWaitingWithoutMapsDatEachLinesAdviceEndsInAWholePair)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr) {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE): "
                        "run it with scripts/verify.sh windows";
    }
    preparetabcraft();
    const bytes source = readbytes("maps.dat");
    const bytes target = maketarget(standardtarget);
    writebytes("Tarvolen", target);
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    EXPECT_TRUE(followadvicewithoutmapsdat(aside));

    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
    EXPECT_EQ(namesin("."),
              (std::vector<std::string>{".Tarvolen.original", "Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Windows hides only files with the attribute: the temporaries, the old table moved aside and
// the marker have it, from the moment they take their names; the tables never do.
TEST_F(TabcraftAndTabgraftOnWindows, LeftoversAreHiddenAndTablesShown)
{
    const char* const holdfile = helperfor("TABTOOLS_HOLDFILE");
    const char* const fileattributes = helperfor("TABTOOLS_FILEATTRIBUTES");
    if (holdfile == nullptr || fileattributes == nullptr) {
        GTEST_SKIP() << "needs Windows and the helpers that hold a file and show attributes (TABTOOLS_HOLDFILE, "
                        "TABTOOLS_FILEATTRIBUTES): run it with scripts/verify.sh windows";
    }
    writebytes(".plain", {1});
    if (attributesinfolder(fileattributes, aside)[".plain"] != "shown") {
        GTEST_SKIP() << "Wine hides every dot-file here: set ShowDotFiles to Y in HKCU\\Software\\Wine";
    }
    std::filesystem::remove(".plain");
    preparetabcraft();
    ASSERT_TRUE(closetabcraftwhileitwaits(holdfile, aside))
        << "tabcraft never reached the held table, or could not be closed";

    const std::map<std::string, std::string> left = attributesinfolder(fileattributes, aside);
    ASSERT_EQ(left.size(), 5u) << "the new first table, the old one moved aside, the old second, the marker, maps.dat";
    for (const auto& [name, attributes] : left) {
        EXPECT_EQ(attributes, name[0] == '.' ? "hidden" : "shown") << name;
    }
    const programrun mended = runtool(tabcraftprogram(), aside);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(attributesinfolder(fileattributes, aside),
              (std::map<std::string, std::string>{
                  {"maps.dat", "shown"}, {"maps.dat.mac.0", "shown"}, {"maps.dat.mac.1", "shown"}}));
    // tabgraft's journal and kept original too, from the moment it is made.
    writebytes("Tarvolen", maketarget(standardtarget));
    const programrun grafted = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(grafted.status, 0) << grafted.err;
    EXPECT_EQ(attributesinfolder(fileattributes, aside)[".Tarvolen.original"], "hidden");
}
