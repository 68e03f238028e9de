// tabgraft held at each of its steps while tabcraft replaces the pair; a run on Windows waiting for
// one that waits for a held table; the lock file as a table name; a lock held longer than a run
// waits.

#include "turns.hpp"

using std::filesystem::path;

// tabgraft stopped after each of its calls on its files and its lock while tabcraft replaces
// the pair. Stopped before its lock, it meets none: tabcraft goes first, and tabgraft inserts the
// new pair. Stopped holding its lock, tabcraft waits for it, and tabgraft inserts the old pair it
// read, whole. Stopped after it let go, having read and checked the old pair, tabcraft goes on
// without waiting and tabgraft inserts the old pair. Where the filesystem takes no locks at all,
// tabcraft refuses before it changes anything, since another run could mix the pair, and
// tabgraft inserts the pair that stayed (only its locks on the tables' folder fail there: its
// lock on Tarvolen, its third flock, is left to it).
struct TabgraftMeanwhileRow {
    const char* name;
    bool locks; // false: neither tool can lock, as on some network filesystems
};

void PrintTo(const TabgraftMeanwhileRow& row, std::ostream* out) { *out << row.name; }

class TabgraftWhileTabcraftRuns : public HeldRuns, public ::testing::WithParamInterface<TabgraftMeanwhileRow> {};

// The descriptor a traced call works on, as in "close(3</tmp/T>) = 0": "3".
std::string descriptorin(const std::string& line)
{
    const std::size_t open = line.find('(');
    return open == std::string::npos ? std::string()
                                     : line.substr(open + 1, line.find_first_of("<,)", open) - open - 1);
}

// Whether a successful flock of the pair's folder came at or before the step.
bool lockedby(const std::vector<tracedcall>& calls, const tracedcall& step)
{
    for (const tracedcall& call : calls) {
        if (lockspair(call) && call.line.find(") = 0") != std::string::npos) {
            return true;
        }
        if (call.name == step.name && call.occurrence == step.occurrence) {
            return false;
        }
    }
    return false;
}

// tabgraft's calls on its own files and on its lock; an emulator or a sanitizer also opens
// libraries and reads /proc, by their full paths, more or fewer times from run to run, and a
// sanitizer's closes are counted among the tools' own, so that none of those is a fixed step.
std::vector<tracedcall> tabgraftsteps(const std::vector<tracedcall>& calls)
{
    std::vector<tracedcall> steps;
    std::string lockdescriptor;
    for (const tracedcall& call : calls) {
        const std::string& line = call.line;
        const bool own = line.find("maps.dat") != std::string::npos || line.find("Tarvolen") != std::string::npos ||
                         line.find(", \".\"") != std::string::npos;
        if (lockspair(call)) {
            lockdescriptor = descriptorin(line);
        }
        const bool lock = call.name == "flock" || (call.name == "close" && descriptorin(line) == lockdescriptor);
        const bool byname = line.find(", \"/") == std::string::npos && line.find("(\"/") == std::string::npos;
        if ((own || lock) && byname && call.name != "write" && call.name != "writev" &&
            !runtimemakesitsown(call.name)) {
            steps.push_back(call);
        }
    }
    return steps;
}

TEST_P(TabgraftWhileTabcraftRuns, InsertsThePairItsLockKeptWhole)
{
    const bytes before = sourcemarked(0x11);
    const bytes after = sourcemarked(0x5a);
    const bytes target = maketarget(standardtarget);
    const auto prepare = [&] {
        writebytes("maps.dat", after);
        writepair(".", before);
        writebytes("Tarvolen", target);
        std::filesystem::remove(".Tarvolen.original"); // each run the first
    };
    prepare();
    const std::vector<std::string> nolocks =
        GetParam().locks ? std::vector<std::string>{} : std::vector<std::string>{"-e", "inject=flock:error=ENOLCK"};
    const std::vector<std::string> nofolderlocks =
        GetParam().locks ? std::vector<std::string>{}
                         : std::vector<std::string>{"-e", "inject=flock:error=ENOLCK:when=1..2"};
    // Traced as the held runs go, with locks or without.
    const std::vector<tracedcall> calls = tracecalls(tabgraftprogram(), aside, nofolderlocks);
    const std::vector<tracedcall> steps = tabgraftsteps(calls);
    ASSERT_GE(steps.size(), 5u) << "the folder, its lock, Tarvolen, both tables";
    ASSERT_EQ(
        std::any_of(steps.begin(), steps.end(),
                    [&calls](const tracedcall& step) { return step.name == "pread64" && holdslockafter(calls, step); }),
        GetParam().locks)
        << "whether tabgraft reads its tables holding its lock";

    for (const tracedcall& step : steps) {
        if (!GetParam().locks && step.name == "flock") {
            continue; // its error is injected already; strace injects one thing per call
        }
        SCOPED_TRACE("tabgraft stopped after " + step.line);
        prepare();
        const stoppedrun held = stopat(".", tabgraftprogram(), step, nofolderlocks);
        std::vector<std::string> craft{"-o", "/dev/null"};
        craft.insert(craft.end(), nolocks.begin(), nolocks.end());
        const runningprogram crafting = startprogram(straced(craft, tabcraftprogram()), aside / "other");
        letgoonceothermet(held, crafting);
        const programrun crafted = finishprogram(crafting);
        const programrun grafted = finishprogram(held.strace);

        EXPECT_EQ(grafted.status, 0) << grafted.err;
        EXPECT_EQ(grafted.out, "Mapdata inserted.\n");
        bool tabcraftfirst = false;
        if (!GetParam().locks) {
            EXPECT_EQ(crafted.status, 1);
            EXPECT_EQ(crafted.err, "tabcraft: the current folder takes no locks (No locks available): another run at "
                                   "the same time could mix maps.dat.mac.0 and maps.dat.mac.1, so neither was "
                                   "changed\n");
            EXPECT_EQ(pairin(".", {before}), pairstate::whole);
        } else {
            tabcraftfirst = !lockedby(calls, step);
            EXPECT_EQ(crafted.status, 0) << crafted.err;
            EXPECT_EQ(crafted.err, holdslockafter(calls, step)
                                       ? "tabcraft: another run of tabgraft (process " + std::to_string(held.tool) +
                                             ") is using maps.dat.mac.0 and maps.dat.mac.1\n"
                                       : std::string());
            EXPECT_EQ(pairin(".", {after}), pairstate::whole);
        }
        const bytes& inserted = tabcraftfirst ? after : before;
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(inserted, false), table(inserted, true))))
            << (tabcraftfirst ? "the new pair" : "the old pair") << " was not inserted whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TabgraftWhileTabcraftRuns,
                         ::testing::Values(TabgraftMeanwhileRow{"Locked", true},
                                           TabgraftMeanwhileRow{"WithoutLocks", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Windows: the first run waits while another program holds its second table (sharing reads
// only, as a virus scanner does), and a second run from a newer maps.dat starts meanwhile. The
// second says it waits, and goes on once the first is done: both succeed and the newer pair is
// whole.
class TabcraftTurnsOnWindows : public FolderTest {};

TEST_F(TabcraftTurnsOnWindows, ASecondRunWaitsForOneThatWaitsForAHeldTable)
{
    const char* const holdfile = std::getenv("TABTOOLS_HOLDFILE");
    if (holdfile == nullptr || *holdfile == '\0' || !launched()) {
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE): "
                        "run it with scripts/verify.sh windows";
    }
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
    writebytes("maps.dat", first);
    writepair(".", sourcemarked(0x11));
    std::filesystem::create_directory(aside / "held");
    std::filesystem::create_directory(aside / "other");

    // The helper starts the first run itself, with the table already held.
    const runningprogram held =
        startprogram(toolcommand(holdfile, {"1500", "maps.dat.mac.1", pathfortool(tabcraftprogram())}), aside / "held");
    // The marker stands from after the first run locked until its last table is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!exists(".maps.dat.mac.1.pending") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists(".maps.dat.mac.1.pending")) << "the first run never began to replace the pair";
    writebytes("maps.dat.next", second);
    std::filesystem::rename("maps.dat.next", "maps.dat");
    const programrun otherrun = runtool(tabcraftprogram(), aside / "other");
    const programrun heldrun = finishprogram(held);

    EXPECT_EQ(heldrun.status, 0) << heldrun.err;
    EXPECT_EQ(otherrun.status, 0) << otherrun.err;
    EXPECT_EQ(otherrun.err, waitinglineunnamed);
    const pairstate now = pairin(".", {second});
    EXPECT_EQ(now, pairstate::whole) << describe(now);
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// A table name that leads to the file runs take turns through is refused before any change:
// replacing it would leave two runs locking two files, and the later one removing the table.
class TabcraftLockFile : public FolderTest {};

TEST_F(TabcraftLockFile, IsNoTableToReplace)
{
    if (launched()) {
        GTEST_SKIP() << "symbolic links are POSIX fixtures";
    }
    writebytes("maps.dat", sourcemarked(0x5a));
    writebytes("maps.dat.mac.1", table(sourcemarked(0x11), true));
    std::filesystem::create_symlink(".maps.dat.mac.lock", "maps.dat.mac.0");
    const auto before = snapshot(".");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: maps.dat.mac.0 leads to .maps.dat.mac.lock, the file runs take turns through: a "
                          "table must not replace it\n");
    EXPECT_TRUE(snapshot(".") == before);
}

// Another holds the folder's lock (or Tarvolen's) longer than a run waits: the run says at once
// that it waits, then gives its own one line, last, and changes nothing.
struct Outwaited {
    const char* name;
    bool graft;
    const char* locked; // what another holds the lock on: the tables' folder, or Tarvolen
    const char* held;   // as the lines name it
    const char* failure;
};

void PrintTo(const Outwaited& row, std::ostream* out) { *out << row.name; }

class TabcraftAndTabgraftOutwaited : public FolderTest, public ::testing::WithParamInterface<Outwaited> {};

TEST_P(TabcraftAndTabgraftOutwaited, SayTheyWaitedAndThenWhyTheyGaveUp)
{
    if (launched()) {
        GTEST_SKIP() << "the folder's lock is the tools' own there, not one this process can take";
    }
    const Outwaited& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");
    const int locked = open(row.locked, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside);
    close(locked);

    EXPECT_EQ(result.status, 1);
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    std::ifstream comm("/proc/self/comm");
    std::string me;
    std::getline(comm, me);
    EXPECT_EQ(result.err, tool + ": another program, " + me + " (process " + std::to_string(getpid()) +
                              "), holds the lock on " + row.held + "\n" + tool + ": " + row.failure + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(snapshot(".") == before);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TabcraftAndTabgraftOutwaited,
    ::testing::Values(Outwaited{"tabcraft", false, ".", "maps.dat.mac.0 and maps.dat.mac.1",
                                "maps.dat.mac.0 and maps.dat.mac.1 have been locked by another run or program for 5 "
                                "seconds: no table was changed (run tabcraft again once it is done)"},
                      Outwaited{"tabgraft", true, ".", "maps.dat.mac.0 and maps.dat.mac.1",
                                "maps.dat.mac.0 and maps.dat.mac.1 have been locked by another run or program for 5 "
                                "seconds: Tarvolen was left as it was (run tabgraft again once it is done)"},
                      // tabgraft's own lock, on the file it writes: another tabgraft holds it while it writes.
                      Outwaited{"TarvolenLocked", true, "Tarvolen", "Tarvolen",
                                "Tarvolen has been locked by another run or program for 5 seconds: it was left as it "
                                "was (run tabgraft again once it is done)"}),
    [](const auto& row) { return std::string(row.param.name); });
