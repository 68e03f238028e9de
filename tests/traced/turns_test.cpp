// Two runs at once that share a table. One run is stopped by strace after each of its steps until
// the other has met it, and the two are started together over and over: however they meet, neither
// leaves nor reports half of one pair beside half of another, and a run that waits says so.
// Names that lead into another folder, a folder that can be written and searched but not read
// (mode 0333), a filesystem without locks, and Windows (under Wine, with a table held as a
// virus scanner holds it).

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using std::filesystem::path;

// The line of a run that waits for a tabcraft, the process given.
std::string waitingline(pid_t holder)
{
    return "tabcraft: another run of tabcraft (process " + std::to_string(holder) +
           ") is using maps.dat.mac.0 and maps.dat.mac.1\n";
}
// Where the holder's name cannot be told (Windows).
const char* const waitinglineunnamed =
    "tabcraft: another run of tabcraft or tabgraft is using maps.dat.mac.0 and maps.dat.mac.1\n";

bytes sourcemarked(unsigned char mark)
{
    bytes source = makesource(95 * 200);
    std::fill(source.begin() + 64, source.begin() + 68, mark);
    return source;
}

// Both tables as tabcraft makes them from the source.
void writepair(const path& folder, const bytes& source)
{
    writebytes((folder / "maps.dat.mac.0").string(), table(source, false));
    writebytes((folder / "maps.dat.mac.1").string(), table(source, true));
}

enum class pairstate { whole, marked, mixed };

const char* describe(pairstate state)
{
    return state == pairstate::whole ? "whole" : state == pairstate::marked ? "marked unfinished" : "mixed";
}

// What is at the names in the folder: one pair from one of the sources, a pair marked
// unfinished, or anything else (half of one pair beside half of another, unmarked).
pairstate pairin(const path& folder, const std::vector<bytes>& sources)
{
    if (exists((folder / ".maps.dat.mac.1.pending").string())) {
        return pairstate::marked;
    }
    const bytes variant0 = readbytes((folder / "maps.dat.mac.0").string());
    const bytes variant1 = readbytes((folder / "maps.dat.mac.1").string());
    for (const bytes& source : sources) {
        if (variant0 == table(source, false) && variant1 == table(source, true)) {
            return pairstate::whole;
        }
    }
    return pairstate::mixed;
}

// A command started in a folder other than the test's own.
runningprogram startin(const path& folder, const std::vector<std::string>& command, const path& output)
{
    const enteredfolder entered(folder);
    return startprogram(command, output);
}

// The calls a held tool may be stopped at, by every name they have on one system or another.
bool holdable(const std::string& name)
{
    static const std::set<std::string> names = {"openat", "open",     "flock",    "fsync",  "fdatasync", "renameat2",
                                                "rename", "renameat", "unlinkat", "unlink", "pwrite64"};
    return names.count(name) != 0;
}

// The calls of a plain run where another run meeting it matters: its lock, its files, its
// renames, removals and syncs.
std::vector<tracedcall> stepsof(const std::vector<tracedcall>& calls)
{
    std::vector<tracedcall> steps;
    for (const tracedcall& call : calls) {
        const bool onpair = call.line.find("maps.dat") != std::string::npos || call.name == "flock" ||
                            call.name == "fsync" || call.name == "fdatasync";
        if (holdable(call.name) && onpair) {
            steps.push_back(call);
        }
    }
    return steps;
}

} // namespace

// Runs that take turns, one stopped by strace just after one of its calls and let go only once
// the other has met it.
class HeldRuns : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        if (const std::string why = whystraceisunusable(aside); !why.empty()) {
            GTEST_SKIP() << why;
        }
        std::filesystem::create_directory(aside / "held");
        std::filesystem::create_directory(aside / "other");
    }

    // The program started in the folder under strace and stopped after the call; more are
    // further strace options. Its output goes to a folder of that name aside.
    stoppedrun stopat(const path& folder, const std::string& program, const tracedcall& call,
                      const std::vector<std::string>& more = {}, const std::string& output = "held")
    {
        std::filesystem::create_directories(aside / output);
        stoppedrun held = [&] {
            const enteredfolder entered(folder);
            return startstopped(program, call, aside / output, more);
        }();
        started.push_back(held);
        return held;
    }

    // A run a failed expectation left stopped would stay so, holding its lock, after the test.
    void TearDown() override
    {
        for (const stoppedrun& held : started) {
            int status = 0;
            if (waitpid(held.strace.pid, &status, WNOHANG) == 0) {
                kill(held.tool, SIGKILL);
                kill(held.strace.pid, SIGKILL);
                waitpid(held.strace.pid, &status, 0);
            }
        }
        FolderTest::TearDown();
    }

    // The other run has met the held one (it says it waits) or has ended without meeting it: the
    // held one is still stopped, and goes on now.
    static void letgoonceothermet(const stoppedrun& held, const runningprogram& other)
    {
        EXPECT_TRUE(waituntilmetorended(other)) << "the other run neither waited nor ended";
        EXPECT_TRUE(held.stopped()) << "the held run went on before the other met it";
        held.letgo();
    }

    std::vector<stoppedrun> started;
};

// The names are changed to lead into another folder while a run locks the folders they led to:
// the run follows them again once it holds those, and takes the lock of the new folder too, so it
// waits there for the run that works in that folder.
TEST_F(HeldRuns, ARunFollowsNamesChangedWhileItLocksAndWaitsWhereTheyLeadNow)
{
    const path here = std::filesystem::current_path();
    for (const char* folder : {"A", "T", "U"}) {
        std::filesystem::create_directory(here / folder);
    }
    const bytes old = sourcemarked(0x11);
    const bytes mine = sourcemarked(0x5a);
    const bytes theirs = sourcemarked(0xa5);
    writepair(here / "T", old);
    writepair(here / "U", old);
    writebytes((here / "U" / "maps.dat").string(), theirs);
    writebytes((here / "A" / "maps.dat").string(), mine);
    const auto leadinto = [&here](const char* folder) {
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            std::filesystem::create_symlink(std::string("../") + folder + "/" + name, here / "A" / "next");
            std::filesystem::rename(here / "A" / "next", here / "A" / name);
        }
    };
    leadinto("T");

    // The run in U holds U's lock, stopped after its first sync, while the run in A stops just
    // after it locked T, where the names led when it began.
    const stoppedrun inU = stopat(here / "U", tabcraftprogram(), {"fsync", 1, "fsync of the first table"}, {}, "U");
    const stoppedrun inA = stopat(here / "A", tabcraftprogram(), {"flock", 1, "the first flock"});
    leadinto("U");
    inA.letgo();
    letgoonceothermet(inU, inA.strace);
    const programrun runA = finishprogram(inA.strace);
    const programrun runU = finishprogram(inU.strace);

    EXPECT_EQ(runA.status, 0) << runA.err;
    EXPECT_EQ(runA.err, waitingline(inU.tool)) << "the run in A did not wait for the one in U";
    EXPECT_EQ(runU.status, 0) << runU.err;
    EXPECT_EQ(pairin(here / "U", {mine}), pairstate::whole);
    EXPECT_EQ(pairin(here / "T", {old}), pairstate::whole) << "the folder the names left was changed";
    EXPECT_EQ(namesin(here / "U"), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Each run held at each step of the other: in one folder, where the names of one folder lead
// into the other, or in one folder that they may write and search but not read. The pair is whole
// afterwards, both runs report success, and a run that met the other's lock says it waited.
enum class where {
    onefolder,  // both runs in "T"
    linked,     // one in "T", one in "A", whose table names are links into "T"
    unreadable, // both in "T", mode 0333, as uid 65534
};

struct Meeting {
    const char* name;
    where folders;
};

void PrintTo(const Meeting& row, std::ostream* out) { *out << row.name; }

class HeldAtEachStep : public HeldRuns, public ::testing::WithParamInterface<Meeting> {
protected:
    void SetUp() override
    {
        HeldRuns::SetUp();
        if (IsSkipped()) {
            return;
        }
        tables = std::filesystem::current_path() / "T";
        links = std::filesystem::current_path() / "A";
        std::filesystem::create_directory(tables);
        if (GetParam().folders == where::linked) {
            std::filesystem::create_directory(links);
            std::filesystem::create_symlink("../T/maps.dat.mac.0", links / "maps.dat.mac.0");
            std::filesystem::create_symlink("../T/maps.dat.mac.1", links / "maps.dat.mac.1");
        }
        if (GetParam().folders != where::unreadable) {
            return;
        }
        const passwd* user = getpwuid(otheruser); // NOLINT(concurrency-mt-unsafe): the tests run one at a time
        if (geteuid() != 0 || user == nullptr) {
            GTEST_SKIP() << "needs root and a name for uid 65534, to run the tools as a user a 0333 folder stops";
        }
        if (const std::string why = whyotheruserisunable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        asuser = {"-u", user->pw_name};
        heldprogram = programforotheruser(tabcraftprogram()); // the build may lie where that user cannot go
        std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
        std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    }

    void TearDown() override
    {
        if (unreadable() && exists(tables.string())) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        HeldRuns::TearDown();
    }

    // T holds the tables made from first and maps.dat; A (where the names are links) its own
    // maps.dat, second.
    static bool unreadable() { return GetParam().folders == where::unreadable; }

    void prepare()
    {
        if (unreadable()) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        writebytes((tables / "maps.dat").string(), first);
        writepair(tables, sourcemarked(0x11));
        if (GetParam().folders == where::linked) {
            writebytes((links / "maps.dat").string(), second);
        }
        if (!unreadable()) {
            return;
        }
        for (const auto& entry : std::filesystem::directory_iterator(tables)) {
            chown(entry.path().c_str(), otheruser, othergroup);
        }
        chown(tables.c_str(), otheruser, othergroup);
        std::filesystem::permissions(tables, std::filesystem::perms(0333));
    }

    // The other run: in the folder the held one is not in; or, in one folder, from a maps.dat
    // that another version replaced meanwhile.
    runningprogram startother(const path& folder)
    {
        if (GetParam().folders != where::linked) {
            writebytes((tables / "maps.dat.next").string(), second);
            chown((tables / "maps.dat.next").c_str(), otheruser, othergroup);
            std::filesystem::rename(tables / "maps.dat.next", tables / "maps.dat");
        }
        return startin(folder, unreadable() ? asotheruser({tabcraftprogram()}) : toolcommand(tabcraftprogram()),
                       aside / "other");
    }

    void meet(const path& heldin, const path& otherin)
    {
        prepare();
        const std::vector<tracedcall> calls = [&] {
            const enteredfolder entered(heldin);
            return tracecalls(heldprogram, aside, asuser);
        }();
        const std::vector<tracedcall> steps = stepsof(calls);
        ASSERT_GE(steps.size(), 8u) << "the lock, both temporaries, the marker, the renames and the syncs";

        for (const tracedcall& step : steps) {
            SCOPED_TRACE("held in " + heldin.filename().string() + " at " + step.line);
            prepare();
            const stoppedrun held = stopat(heldin, heldprogram, step, asuser);
            const runningprogram other = startother(otherin);
            letgoonceothermet(held, other);
            const programrun otherrun = finishprogram(other);
            const programrun heldrun = finishprogram(held.strace);

            EXPECT_EQ(heldrun.status, 0) << heldrun.err;
            EXPECT_EQ(otherrun.status, 0) << otherrun.err;
            EXPECT_EQ(heldrun.out, "File converted.\n");
            EXPECT_EQ(otherrun.out, "File converted.\n");
            const pairstate now = pairin(tables, {first, second});
            EXPECT_EQ(now, pairstate::whole) << describe(now);
            EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
            if (holdslockafter(calls, step)) {
                EXPECT_EQ(otherrun.err, waitingline(held.tool)) << "the other run did not wait for the held one";
            } else {
                EXPECT_EQ(otherrun.err, "") << "the other run waited for a run that held no lock";
            }
        }
    }

    path tables;
    path links;
    std::vector<std::string> asuser;
    std::string heldprogram = tabcraftprogram(); // the held run's tool, as the user it runs as can start it
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
};

TEST_P(HeldAtEachStep, LeavesAWholePairAndTwoTrueLines)
{
    const bool linked = GetParam().folders == where::linked;
    meet(tables, linked ? links : tables);
    if (linked) {
        meet(links, tables);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, HeldAtEachStep,
                         ::testing::Values(Meeting{"OneFolder", where::onefolder},
                                           Meeting{"NamesLeadIntoAnotherFolder", where::linked},
                                           Meeting{"UnreadableFolder", where::unreadable}),
                         [](const auto& row) { return std::string(row.param.name); });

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
// libraries and reads /proc, by their full paths, more or fewer times from run to run.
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
        if ((own || lock) && byname && call.name != "write" && call.name != "writev") {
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

// Two runs started together, over and over, in one folder or in a folder whose names lead into
// the other's: every time both succeed and the pair is whole, with nothing left beside it. On
// Windows (under Wine) too, where folders take no flock.
class TabcraftRunsStartedTogether : public FolderTest, public ::testing::WithParamInterface<Meeting> {};

TEST_P(TabcraftRunsStartedTogether, NeverLeaveOrReportAMixedPair)
{
    const bool linked = GetParam().folders == where::linked;
    if (linked && launched()) {
        GTEST_SKIP() << "symbolic links are POSIX fixtures";
    }
    const path tables = std::filesystem::current_path() / "T";
    const path links = std::filesystem::current_path() / "A";
    std::filesystem::create_directory(tables);
    std::filesystem::create_directory(aside / "first");
    std::filesystem::create_directory(aside / "second");
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
    if (linked) {
        std::filesystem::create_directory(links);
        std::filesystem::create_symlink("../T/maps.dat.mac.0", links / "maps.dat.mac.0");
        std::filesystem::create_symlink("../T/maps.dat.mac.1", links / "maps.dat.mac.1");
        writebytes((links / "maps.dat").string(), second);
    }
    const int rounds = launched() ? 10 : 40;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writebytes((tables / "maps.dat").string(), first);
        writepair(tables, sourcemarked(0x11));
        const runningprogram one = startin(tables, toolcommand(tabcraftprogram()), aside / "first");
        const runningprogram two = startin(linked ? links : tables, toolcommand(tabcraftprogram()), aside / "second");
        const programrun onerun = finishprogram(one);
        const programrun tworun = finishprogram(two);

        EXPECT_EQ(onerun.status, 0) << onerun.err;
        EXPECT_EQ(tworun.status, 0) << tworun.err;
        const pairstate now = pairin(tables, {first, second});
        ASSERT_EQ(now, pairstate::whole) << describe(now);
        EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TabcraftRunsStartedTogether,
                         ::testing::Values(Meeting{"OneFolder", where::onefolder},
                                           Meeting{"NamesLeadIntoAnotherFolder", where::linked}),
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
        GTEST_SKIP() << "needs Windows and the helper that holds a file (TABTOOLS_HOLDFILE)";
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

// Another holds the folder's lock longer than a run waits: the run says at once that it waits,
// then gives its own one line, last, and changes nothing.
struct Outwaited {
    const char* name;
    bool graft;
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
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside);
    close(folder);

    EXPECT_EQ(result.status, 1);
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    std::ifstream comm("/proc/self/comm");
    std::string me;
    std::getline(comm, me);
    EXPECT_EQ(result.err, tool + ": another program, " + me + " (process " + std::to_string(getpid()) +
                              "), holds the lock on maps.dat.mac.0 and maps.dat.mac.1\n" + tool + ": " + row.failure +
                              "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(snapshot(".") == before);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TabcraftAndTabgraftOutwaited,
    ::testing::Values(Outwaited{"tabcraft", false,
                                "maps.dat.mac.0 and maps.dat.mac.1 have been locked by another run or program for 5 "
                                "seconds: no table was changed (run tabcraft again once it is done)"},
                      Outwaited{"tabgraft", true,
                                "maps.dat.mac.0 and maps.dat.mac.1 have been locked by another run or program for 5 "
                                "seconds: Tarvolen was left as it was (run tabgraft again once it is done)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Runs stopped, not delayed: strace stops the tool (SIGSTOP) just after the call given, and it
// goes on only once the test continues it, so the other run certainly meets it there.
class StoppedRuns : public HeldRuns {
protected:
    // The program started in the folder given, stopped just after the nth call of the name.
    stoppedrun startstoppedin(const path& folder, const std::string& program, const std::string& call, int occurrence)
    {
        std::filesystem::create_directories(aside / "held");
        const enteredfolder entered(folder);
        return startstopped(program, {call, occurrence, "its call of " + call}, aside / "held");
    }

    // Continues the stopped run once the other has said that it waits (or has ended), and waits
    // for both.
    static std::pair<programrun, programrun> continuewhenwaiting(const stoppedrun& stopped, const runningprogram& other)
    {
        EXPECT_TRUE(waituntilmetorended(other)) << "the other run neither waited nor ended";
        stopped.letgo();
        const programrun otherrun = finishprogram(other);
        return {finishprogram(stopped.strace), otherrun};
    }
};

// Two tabgraft runs on one Tarvolen: the first stopped after its first write (the first table
// in, the second not), a tabcraft makes a new pair meanwhile, and a second tabgraft inserts it.
// The second waits for the first, says so, and Tarvolen ends with the new pair whole; without
// the lock on Tarvolen it would hold the new first table and the old second.
TEST_F(StoppedRuns, TwoTabgraftRunsNeverMixTheirPairsInTarvolen)
{
    const bytes before = sourcemarked(0x11);
    const bytes after = sourcemarked(0x5a);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat", after);
    writepair(".", before);
    writebytes("Tarvolen", target);

    const stoppedrun first = startstoppedin(".", tabgraftprogram(), "pwrite64", 1);
    const bytes untouched(target.begin() + variant1offset, target.begin() + variant1offset + tablelength);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(before, false), untouched)))
        << "the first run was to be stopped between its two writes";
    const programrun crafted = runtool(tabcraftprogram(), aside / "other");
    ASSERT_EQ(crafted.status, 0) << crafted.err;
    const runningprogram second = startprogram(toolcommand(tabgraftprogram()), aside / "other");
    const auto [firstrun, secondrun] = continuewhenwaiting(first, second);

    EXPECT_EQ(firstrun.status, 0) << firstrun.err;
    EXPECT_EQ(firstrun.out, "Mapdata inserted.\n");
    EXPECT_EQ(secondrun.status, 0) << secondrun.err;
    EXPECT_EQ(secondrun.out, "Mapdata inserted.\n");
    EXPECT_EQ(secondrun.err,
              "tabgraft: another run of tabgraft (process " + std::to_string(first.tool) + ") is using Tarvolen\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(after, false), table(after, true))));
}

// Runs of two users in a folder that both may write to and search but not read (0333), so that
// they lock through the lock file: made by root under umask 077, it is still one that the other
// user opens, so the other user's run waits for root's and the pair ends whole, the lock file
// gone with the last run.
class StoppedRunsOfTwoUsers : public StoppedRuns {
protected:
    void SetUp() override
    {
        StoppedRuns::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run the tools as uid 65534 too";
        }
        if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
            GTEST_SKIP() << why;
        }
        tables = std::filesystem::current_path() / "T";
        std::filesystem::create_directory(tables);
        std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
        std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    }

    void TearDown() override
    {
        if (!tables.empty() && exists(tables.string())) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        StoppedRuns::TearDown();
    }

    path tables;
};

TEST_F(StoppedRunsOfTwoUsers, ALockFileMadeUnderUmask077IsOneTheOtherUserWaitsOn)
{
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
    writebytes((tables / "maps.dat").string(), first);
    writepair(tables, sourcemarked(0x11));
    for (const auto& entry : std::filesystem::directory_iterator(tables)) {
        ASSERT_EQ(chown(entry.path().c_str(), otheruser, othergroup), 0);
    }
    std::filesystem::permissions(tables, std::filesystem::perms(0333));

    const mode_t saved = umask(077);
    const stoppedrun rootrun = startstoppedin(tables, tabcraftprogram(), "fsync", 1);
    umask(saved);
    struct stat lockfile {};
    ASSERT_EQ(lstat((tables / ".maps.dat.mac.lock").c_str(), &lockfile), 0) << "root's run locks through the file";
    EXPECT_EQ(lockfile.st_mode & 07777, 0644u);
    writebytes((tables / "maps.dat.next").string(), second);
    ASSERT_EQ(chown((tables / "maps.dat.next").c_str(), otheruser, othergroup), 0);
    std::filesystem::rename(tables / "maps.dat.next", tables / "maps.dat");
    const runningprogram other = startin(tables, asotheruser({tabcraftprogram()}), aside / "other");
    const auto [rootresult, otherresult] = continuewhenwaiting(rootrun, other);

    EXPECT_EQ(rootresult.status, 0) << rootresult.err;
    EXPECT_EQ(otherresult.status, 0) << otherresult.err;
    EXPECT_EQ(otherresult.err, waitingline(rootrun.tool)) << "the other user's run did not wait";
    const pairstate now = pairin(tables, {second});
    EXPECT_EQ(now, pairstate::whole) << describe(now);
    EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// What stands at the lock file's name in a shared sticky folder that runs lock through the file
// (1333) and that no run of the user's can open or lock: another user's file that only its owner
// may read, a FIFO, a folder, a link. tabcraft refuses with one line naming it, what it is and
// what to do, and changes nothing; tabgraft, whose checks after reading stand in for the tables'
// lock, inserts the pair.
struct PlantedLock {
    const char* name;
    void (*plant)(const path& at);
    const char* refusal; // after "...cannot be locked through .maps.dat.mac.lock"
};

void PrintTo(const PlantedLock& row, std::ostream* out) { *out << row.name; }

class PlantedLockFile : public FolderTest, public ::testing::WithParamInterface<PlantedLock> {};

TEST_P(PlantedLockFile, IsNamedAndTabcraftChangesNothing)
{
    if (launched() || geteuid() != 0) {
        GTEST_SKIP() << "needs root and POSIX, to plant a file of root's and run the tools as uid 65534";
    }
    if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const path shared = std::filesystem::current_path() / "S";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    const bytes made = sourcemarked(0x5a);
    const bytes old = sourcemarked(0x11);
    const bytes target = maketarget(standardtarget);
    writebytes((shared / "maps.dat").string(), made);
    writepair(shared, old);
    writebytes((shared / "Tarvolen").string(), target);
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        ASSERT_EQ(chown(entry.path().c_str(), otheruser, othergroup), 0);
    }
    GetParam().plant(shared / ".maps.dat.mac.lock");
    const auto before = snapshot(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01333));

    const auto inshared = [this, &shared](const std::string& program) {
        return finishprogram(startin(shared, asotheruser({program}), aside));
    };
    const programrun crafted = inshared(tabcraftprogram());

    EXPECT_EQ(crafted.status, 1);
    const bool unreadable = std::string(GetParam().name) == "UnreadableFileOfRoot";
    EXPECT_EQ(crafted.err, "tabcraft: the current folder cannot be locked through .maps.dat.mac.lock" +
                               std::string(GetParam().refusal) +
                               ": another run at the same time could mix maps.dat.mac.0 and maps.dat.mac.1, so "
                               "neither was changed (" +
                               (unreadable ? "ask root to remove it; the next run makes it anew, for every user to open"
                                           : "remove .maps.dat.mac.lock and run again: the tools make a regular file "
                                             "there") +
                               ")\n");
    EXPECT_TRUE(samesnapshot(snapshot(shared), before));

    const programrun grafted = inshared(tabgraftprogram());
    EXPECT_EQ(grafted.status, 0) << grafted.err;
    EXPECT_TRUE(
        samebytes(readbytes((shared / "Tarvolen").string()), withtables(target, table(old, false), table(old, true))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedLockFile,
    ::testing::Values(
        PlantedLock{"UnreadableFileOfRoot",
                    [](const path& at) {
                        writebytes(at.string(), {});
                        std::filesystem::permissions(at, std::filesystem::perms::none);
                    },
                    ", which belongs to root and cannot be opened (Permission denied)"},
        PlantedLock{"Fifo", [](const path& at) { makefifo(at.string()); }, ", which is a FIFO"},
        PlantedLock{"Folder", [](const path& at) { std::filesystem::create_directory(at); }, ", which is a folder"},
        PlantedLock{"SymbolicLink", [](const path& at) { std::filesystem::create_symlink("maps.dat", at); },
                    ", which is a symbolic link"}),
    [](const auto& row) { return std::string(row.param.name); });
