// Faults injected into the tools' own system calls with strace: writes and syncs that fail,
// renames that fail, runs killed part way, and other programs changing the files while a tool is
// held at its first write. Skipped where strace is missing or cannot trace here (a container
// without ptrace, say), and for tools run through a launcher or an emulator.

#include "convertmapdata.hpp"
#include "maptable.hpp"
#include "paths.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

bytes standardtable(bool keepbyteorder) { return buildmactable(nullptr, 0, keepbyteorder); }

// The number /proc shows for a tool inside pwrite64. strace, which every test here needs, is
// Linux's alone; elsewhere they skip.
#ifdef __linux__
constexpr long pwrite64call = SYS_pwrite64;
#else
constexpr long pwrite64call = -1;
#endif

} // namespace

class InjectedFault : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        const std::string why = whystraceisunusable(aside);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// Which call of a plain run a fault goes to: the nth whose traced line holds every text, or a
// call of the same name that many calls later (one the plain run does not make, such as an undo).
struct callpattern {
    std::vector<std::string> holding;
    int nth = 1;
    int later = 0;
};

std::size_t placeof(const std::vector<tracedcall>& calls, const callpattern& pattern)
{
    int nth = pattern.nth;
    for (std::size_t at = 0; at < calls.size(); ++at) {
        const std::string& line = calls[at].line;
        if (std::all_of(pattern.holding.begin(), pattern.holding.end(),
                        [&line](const std::string& text) { return line.find(text) != std::string::npos; }) &&
            --nth == 0) {
            return at;
        }
    }
    throw std::runtime_error("no call holding " + pattern.holding.back() + " in the plain run");
}

tracedcall findcall(const std::vector<tracedcall>& calls, const callpattern& pattern)
{
    tracedcall found = calls[placeof(calls, pattern)];
    found.occurrence += pattern.later;
    return found;
}

// strace options that inject into each call given, the calls of one name merged: where two
// share a name, the injection holds from the first of them on.
std::vector<std::string> injections(const std::vector<tracedcall>& calls, const std::string& what)
{
    std::map<std::string, int> first;
    for (const tracedcall& call : calls) {
        const auto known = first.find(call.name);
        first[call.name] = known == first.end() ? call.occurrence : std::min(known->second, call.occurrence);
    }
    std::vector<std::string> options{"-o", "/dev/null"};
    for (const auto& [called, occurrence] : first) {
        const std::string& name = called;
        const bool shared = std::count_if(calls.begin(), calls.end(),
                                          [&name](const tracedcall& call) { return call.name == name; }) > 1;
        std::string injection = "inject=";
        injection += name;
        injection += ":" + what + ":when=" + std::to_string(occurrence) + (shared ? "+" : "");
        options.push_back("-e");
        options.push_back(injection);
    }
    return options;
}

struct TabgraftFaultRow {
    const char* name;
    callpattern call;
    const char* injection; // what strace does to that call
    int status;            // -1: killed
    const char* message;
};

void PrintTo(const TabgraftFaultRow& row, std::ostream* out) { *out << row.name; }

// A kill part way, and a standard output that fails once the job is done; the calls are found in
// a plain run's trace, since a sanitized tool makes calls of its own.
class TabgraftFault : public InjectedFault, public ::testing::WithParamInterface<TabgraftFaultRow> {};

TEST_P(TabgraftFault, LeavesTarvolenItsLengthAndEveryByteOutsideTheStretches)
{
    const bytes variant0 = standardtable(false);
    const bytes variant1(tablelength, 0x5c);
    const bytes target = maketarget(standardtarget);
    const auto prepare = [&] {
        writebytes("maps.dat.mac.0", variant0);
        writebytes("maps.dat.mac.1", variant1);
        writebytes("Tarvolen", target);
    };
    prepare();
    const tracedcall call = findcall(tracecalls(tabgraftprogram(), aside), GetParam().call);
    prepare();

    const programrun result = runprogram(straced(injections({call}, GetParam().injection), tabgraftprogram()), aside);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().message);
    const bytes after = readbytes("Tarvolen");
    ASSERT_EQ(after.size(), target.size());
    // Blank out the two stretches; what is left must be the old file exactly.
    const bytes blank(tablelength);
    EXPECT_TRUE(samebytes(withtables(after, blank, blank), withtables(target, blank, blank)));

    // A second run, undisturbed, completes the job.
    const programrun rerun = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, variant0, variant1)));
}

INSTANTIATE_TEST_SUITE_P(Calls, TabgraftFault,
                         ::testing::Values(
                             TabgraftFaultRow{
                                 "KilledAtTheSecondTable", {{"pwrite64(", "/Tarvolen>"}, 2}, "signal=SIGKILL", -1, ""},
                             TabgraftFaultRow{"StandardOutputFails",
                                              {{"write", "(1", "Mapdata inserted"}},
                                              "error=EIO",
                                              1,
                                              "tabgraft: cannot write to standard output\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

const char* const tabgraftrefusal =
    "tabgraft: maps.dat.mac.0 and maps.dat.mac.1 are unfinished: an interrupted tabcraft left them so and marked them "
    "with .maps.dat.mac.1.pending; run tabcraft again with the maps.dat they were made from to mend them, or remove "
    ".maps.dat.mac.1.pending\n";

std::vector<std::string> pairfolder(bool marked = false)
{
    std::vector<std::string> names{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"};
    if (marked) {
        names.insert(names.begin(), ".maps.dat.mac.1.pending");
    }
    return names;
}

// What a failed run leaves at the names: the old pair, the old pair marked unfinished, the new
// first table beside the old second one marked unfinished (with the old first one kept), or the
// new pair.
enum class pairafter { old, oldmarked, mixedmarked, fresh };

struct TabcraftFaultRow {
    const char* name;
    std::vector<callpattern> calls;
    const char* injection;
    int status;
    std::string message;
    pairafter pair;
};

void PrintTo(const TabcraftFaultRow& row, std::ostream* out) { *out << row.name; }

class TabcraftFault : public InjectedFault, public ::testing::WithParamInterface<TabcraftFaultRow> {};

// Whatever fails, the old pair stays at the names, or the new one is whole; a pair that cannot be
// put back whole stays marked, and nothing else is left in the folder.
TEST_P(TabcraftFault, KeepsBothOldTablesUnlessBothNewOnesAreInPlace)
{
    const TabcraftFaultRow& row = GetParam();
    preparetabcraft();
    const bytes source = readbytes("maps.dat");
    const std::vector<tracedcall> plain = tracecalls(tabcraftprogram(), aside);
    preparetabcraft();
    std::vector<tracedcall> targets;
    for (const callpattern& pattern : row.calls) {
        targets.push_back(findcall(plain, pattern));
    }

    const programrun result = runprogram(straced(injections(targets, row.injection), tabcraftprogram()), aside);

    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out, row.status == 0 ? "File converted.\n" : "");
    // A kept old file's name ends in six characters of its own.
    EXPECT_EQ(std::regex_replace(result.err, std::regex("\\.tmp-[a-z0-9]{6}"), ".tmp-XXXXXX"), row.message);
    const bytes new0 = table(source, false);
    const bytes new1 = table(source, true);
    const pairafter pair = row.pair;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"),
                          pair == pairafter::fresh || pair == pairafter::mixedmarked ? new0 : oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), pair == pairafter::fresh ? new1 : oldvariant1));
    EXPECT_TRUE(samebytes(readbytes("maps.dat"), source));
    std::vector<std::string> left = namesin(".");
    if (pair == pairafter::mixedmarked) {
        ASSERT_FALSE(left.empty());
        EXPECT_TRUE(samebytes(readbytes(left.front()), oldvariant0)) << "the old first table is kept";
        left.erase(left.begin());
    }
    EXPECT_EQ(left, pairfolder(pair == pairafter::oldmarked || pair == pairafter::mixedmarked));

    if (pair == pairafter::oldmarked || pair == pairafter::mixedmarked) {
        writebytes("Tarvolen", maketarget(standardtarget));
        const programrun refused = runtool(tabgraftprogram(), aside);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, tabgraftrefusal);
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
        std::filesystem::remove("Tarvolen");
        const programrun mended = runtool(tabcraftprogram(), aside);
        EXPECT_EQ(mended.status, 0) << mended.err;
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), new0));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), new1));
        EXPECT_EQ(namesin("."), pairfolder());
    }
}

const callpattern writeof0{{"pwrite", "/.maps.dat.mac.0.tmp-"}};
const callpattern writeof1{{"pwrite", "/.maps.dat.mac.1.tmp-"}};
const callpattern syncof0{{"sync(", "/.maps.dat.mac.0.tmp-"}};
const callpattern syncof1{{"sync(", "/.maps.dat.mac.1.tmp-"}};
const callpattern marking{{"rename", ".maps.dat.mac.1.pending\""}};
const callpattern exchange{{"rename", "EXCHANGE"}};
const callpattern putback{{"rename", "EXCHANGE"}, 1, 1};
const callpattern lastrename{{"rename", "\".maps.dat.mac.1.pending\", ", "\"maps.dat.mac.1\""}};
// The line on standard output: write from glibc, writev from musl.
const callpattern toldline{{"write", "File converted"}};

// The folder is synced three times: before, while and after the tables are replaced.
callpattern foldersync(int nth) { return {{"fsync(", "/work>)"}, nth}; }

INSTANTIATE_TEST_SUITE_P(
    Calls, TabcraftFault,
    ::testing::Values(TabcraftFaultRow{"ExchangeUnsupported", {exchange}, "error=EINVAL", 0, "", pairafter::fresh},
                      TabcraftFaultRow{"StandardOutputFails",
                                       {toldline},
                                       "error=EIO",
                                       1,
                                       "tabcraft: cannot write to standard output\n",
                                       pairafter::fresh}),
    [](const auto& row) { return std::string(row.param.name); });

// The calls that matter, in the order the tool made them, each with the paths strace -y shows.
class SyncOrder : public InjectedFault {
protected:
    std::vector<std::string> calls(const std::string& program)
    {
        const std::string trace = (aside / "trace").string();
        const programrun result = runprogram(
            straced({"-y", "-s", "20", "-o", trace, "-e", "trace=pwrite64,fdatasync,fsync,rename,write,writev"},
                    program),
            aside);
        EXPECT_EQ(result.status, 0) << result.err;
        return tracedcalls(trace);
    }

    // The place of the first call that starts with the text and holds the other text, or -1.
    static int find(const std::vector<std::string>& lines, const std::string& start, const std::string& holding,
                    bool last = false)
    {
        int found = -1;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (lines[at].rfind(start, 0) == 0 && lines[at].find(holding) != std::string::npos) {
                found = static_cast<int>(at);
                if (!last) {
                    break;
                }
            }
        }
        return found;
    }
};

TEST_F(SyncOrder, TabgraftSyncsTarvolenAfterItsLastWriteAndBeforeItsLine)
{
    writebytes("maps.dat.mac.0", standardtable(false));
    writebytes("maps.dat.mac.1", standardtable(true));
    writebytes("Tarvolen", maketarget(standardtarget));

    const std::vector<std::string> lines = calls(tabgraftprogram());

    const int lastwrite = find(lines, "pwrite64(", "/Tarvolen>", true);
    const int synced = find(lines, "fdatasync(", "/Tarvolen>");
    const int told = find(lines, "write", "Mapdata inserted"); // write or writev
    ASSERT_GE(lastwrite, 0);
    EXPECT_LT(lastwrite, synced);
    EXPECT_LT(synced, told);
}

// Each step is durable before the next one starts (replacement.hpp), with five syncs in all.
TEST_F(SyncOrder, TabcraftMakesEachStepOfTheReplacementDurableBeforeTheNext)
{
    preparetabcraft();

    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside);

    EXPECT_LT(placeof(calls, writeof0), placeof(calls, syncof0));
    EXPECT_LT(placeof(calls, writeof1), placeof(calls, syncof1));
    EXPECT_LT(std::max(placeof(calls, syncof0), placeof(calls, syncof1)), placeof(calls, marking));
    const std::vector<callpattern> steps{marking,    foldersync(1), exchange, foldersync(2),
                                         lastrename, foldersync(3), toldline};
    for (std::size_t step = 1; step < steps.size(); ++step) {
        EXPECT_LT(placeof(calls, steps[step - 1]), placeof(calls, steps[step])) << "step " << step;
    }
    const auto syncs = std::count_if(calls.begin(), calls.end(), [](const tracedcall& call) {
        return call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
    });
    EXPECT_EQ(syncs, 5) << "two tables, and the folder before, while and after replacing them";
}

// A tool held by strace at the entry of its first pwrite64, for as long as another program
// takes to change its files.
class HeldAtFirstWrite : public InjectedFault {
protected:
    void hold(const std::string& program)
    {
        held = startprogram(
            straced({"-o", "/dev/null", "-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=2000000:when=1"},
                    program),
            aside);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string children =
            "/proc/" + std::to_string(held.pid) + "/task/" + std::to_string(held.pid) + "/children";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream childlist(children);
            long tool = 0;
            if (childlist >> tool) {
                std::ifstream call("/proc/" + std::to_string(tool) + "/syscall");
                long number = -1;
                if (call >> number && number == pwrite64call) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the tool never reached its first write";
    }

    programrun finish() { return finishprogram(held); }

    runningprogram held;
};

TEST_F(HeldAtFirstWrite, TabgraftKeepsAChangeMadeOutsideTheStretchesMeanwhile)
{
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", standardtable(false));
    writebytes("maps.dat.mac.1", standardtable(true));
    writebytes("Tarvolen", target);

    hold(tabgraftprogram());
    const int other = open("Tarvolen", O_WRONLY);
    ASSERT_GE(other, 0);
    const unsigned char change[3] = {0xde, 0xad, 0x01};
    ASSERT_EQ(pwrite(other, change, 3, 100), 3);
    ASSERT_EQ(pwrite(other, change, 3, 1399997), 3);
    close(other);
    const programrun result = finish();

    EXPECT_EQ(result.status, 0) << result.err;
    bytes expected = withtables(target, standardtable(false), standardtable(true));
    std::copy(change, change + 3, expected.begin() + 100);
    std::copy(change, change + 3, expected.begin() + 1399997);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}

TEST_F(HeldAtFirstWrite, TabgraftInsertsTheTablesAsTheyWereWhenItBegan)
{
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", standardtable(false));
    writebytes("maps.dat.mac.1", standardtable(true));
    writebytes("Tarvolen", target);

    hold(tabgraftprogram());
    writebytes("replacement", bytes(40000, 0x99));
    std::filesystem::rename("replacement", "maps.dat.mac.1");
    const programrun result = finish();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, standardtable(false), standardtable(true))));
}

TEST_F(HeldAtFirstWrite, TabcraftMakesThePairFromTheSourceItOpened)
{
    const bytes source = makesource(fullsourcelength);
    writebytes("maps.dat", source);

    hold(tabcraftprogram());
    writebytes("replacement", bytes(std::size_t{95} * 200, 0x44));
    std::filesystem::rename("replacement", "maps.dat");
    const programrun result = finish();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
}

TEST_F(HeldAtFirstWrite, TabcraftFailsWhenItsSourceChangesLengthAndKeepsBothOldTables)
{
    preparetabcraft();

    hold(tabcraftprogram());
    std::filesystem::resize_file("maps.dat", 100);
    const programrun result = finish();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: maps.dat changed length while being read (19000 bytes, now 100): no table was "
                          "changed\n");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Runs the command in another folder, with its output in a folder of its own there.
programrun runin(const std::filesystem::path& folder, const std::vector<std::string>& command,
                 const std::filesystem::path& outputfolder)
{
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    programrun run;
    try {
        run = runprogram(command, outputfolder);
    } catch (...) {
        std::filesystem::current_path(back);
        throw;
    }
    std::filesystem::current_path(back);
    return run;
}

void copyfolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::remove_all(to);
    std::filesystem::create_directory(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy(entry.path(), to / entry.path().filename(), std::filesystem::copy_options::copy_symlinks);
    }
}

// tabcraft killed at every call of a plain run, one after the other. After each kill, tabgraft
// (in a copy of the folder) inserts a pair that one run made whole, or refuses and changes
// nothing; and the next tabcraft ends with the new pair and nothing else.
TEST_F(InjectedFault, TabcraftKilledAtAnyCallNeverLeavesAPairThatTabgraftInstallsMixed)
{
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    const auto prepare = [&] {
        preparetabcraft();
        writebytes("Tarvolen", target);
    };
    prepare();
    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside);
    const bytes oldinstalled = withtables(target, oldvariant0, oldvariant1);
    const bytes newinstalled = withtables(target, table(source, false), table(source, true));
    std::vector<std::string> clean = pairfolder();
    clean.insert(clean.begin(), "Tarvolen");
    std::filesystem::create_directory(aside / "copy");
    std::filesystem::create_directory(aside / "copyoutput");
    int refusals = 0;

    for (const tracedcall& call : calls) {
        if (call.name == "execve") {
            continue; // strace starts the tool with it and does not inject there
        }
        if (call.line.find("</proc/") != std::string::npos || call.line.find("<pipe:") != std::string::npos) {
            continue; // a sanitizer's own look at the process, made more or fewer times from run to run
        }
        SCOPED_TRACE("killed at " + call.line);
        prepare();
        const programrun killed =
            runprogram(straced({"-o", "/dev/null", "-e",
                                "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.occurrence)},
                               tabcraftprogram()),
                       aside);
        ASSERT_EQ(killed.status, -1) << "the run was not killed";

        copyfolder(".", aside / "copy");
        const programrun grafted = runin(aside / "copy", toolcommand(tabgraftprogram()), aside / "copyoutput");
        const bytes installed = readbytes((aside / "copy" / "Tarvolen").string());
        if (grafted.status == 0) {
            EXPECT_TRUE(installed == oldinstalled || installed == newinstalled) << "a mixed pair was inserted";
        } else {
            ++refusals;
            EXPECT_EQ(grafted.status, 1);
            EXPECT_EQ(grafted.err, tabgraftrefusal);
            EXPECT_TRUE(samebytes(installed, target));
        }

        const programrun mended = runtool(tabcraftprogram(), aside);
        EXPECT_EQ(mended.status, 0) << mended.err;
        EXPECT_EQ(namesin("."), clean);
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
    }
    EXPECT_GT(refusals, 0) << "some kills fall between the first change and the last";
}

// A second table that cannot be replaced, on every run: each run keeps both old tables and
// leaves nothing behind, so the pair stays one.
class PersistentFault : public FolderTest {
protected:
    void TearDown() override
    {
        if (immutable) {
            runprogram({"chattr", "-i", "maps.dat.mac.1"}, aside);
        }
        FolderTest::TearDown();
    }

    void expectoldpairkept(const std::vector<std::string>& command)
    {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const programrun result = runprogram(command, aside);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "tabcraft: cannot replace maps.dat.mac.1: Operation not permitted; maps.dat.mac.0 "
                                  "was put back as it was\n");
            EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
            EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
            EXPECT_EQ(namesin("."), pairfolder());
        }
    }

    bool immutable = false;
};

TEST_F(PersistentFault, AnImmutableSecondTable)
{
    if (launched()) {
        GTEST_SKIP() << "the tools run through a launcher";
    }
    preparetabcraft();
    try {
        immutable = runprogram({"chattr", "+i", "maps.dat.mac.1"}, aside).status == 0;
    } catch (const std::runtime_error&) {
        immutable = false;
    }
    if (!immutable) {
        GTEST_SKIP() << "this filesystem or user cannot make a file immutable (chattr +i)";
    }
    expectoldpairkept(toolcommand(tabcraftprogram()));
}

TEST_F(PersistentFault, ASecondTableOfAnotherUserInASharedStickyFolder)
{
    if (launched() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make files of other users, and the tools run directly";
    }
    // The test's own folders, entered by the user who runs the tool.
    std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(01777));
    preparetabcraft();
    ASSERT_EQ(chown("maps.dat.mac.0", otheruser, othergroup), 0);
    ASSERT_EQ(chown("maps.dat.mac.1", 1234, 1234), 0);
    if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectoldpairkept(asotheruser({tabcraftprogram()}));
}

// What a power cut could keep of a tabcraft run, replayed from a trace of the run: a name change
// is on the disk only once the folder is synced after it (before that, any of the changes since
// the last folder sync may or may not be there), and a file's bytes only once the file is synced
// after its last write. In every state a cut could leave, tabgraft either meets the marker and
// refuses, or finds a pair that one run made whole; and once the tool says "File converted.",
// the disk holds the new pair and nothing else.
class PowerCut : public InjectedFault {
protected:
    enum class content { source, old0, old1, new0, new1, unsynced };

    struct file {
        content bytes;
        bool synced;
    };

    using names = std::map<std::string, int>; // name -> file

    struct change {
        std::string from; // empty: a name made or removed
        std::string to;   // empty: a name removed
        int file = -1;
        int other = -1; // the file at from after an exchange, else -1
    };

    static void apply(names& folder, const change& each)
    {
        if (!each.from.empty()) {
            folder.erase(each.from);
        }
        if (each.other >= 0) {
            folder[each.from] = each.other;
        }
        if (!each.to.empty()) {
            folder[each.to] = each.file;
        }
    }

    static std::vector<std::string> quoted(const std::string& line)
    {
        std::vector<std::string> found;
        const std::regex text("\"([^\"]*)\"");
        for (auto at = std::sregex_iterator(line.begin(), line.end(), text); at != std::sregex_iterator(); ++at) {
            found.push_back((*at)[1]);
        }
        return found;
    }

    // The name in the test's folder that a descriptor shown by strace -y stands for; "." for the
    // folder itself, empty for anything elsewhere.
    std::string descriptorname(const std::string& line) const
    {
        std::smatch match;
        if (!std::regex_search(line, match, std::regex("^[a-z0-9_]+\\(\\d+<([^>]*)>"))) {
            return {};
        }
        const std::filesystem::path path = match[1].str();
        if (path == folder) {
            return ".";
        }
        return path.parent_path() == folder ? path.filename().string() : std::string();
    }

    std::filesystem::path folder;
};

TEST_F(PowerCut, AtAnyMomentOfTabcraftLeavesAMarkedOrAWholePair)
{
    folder = std::filesystem::current_path();
    preparetabcraft();
    const bytes source = readbytes("maps.dat");
    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside);

    std::vector<file> files{{content::source, true}, {content::old0, true}, {content::old1, true}};
    names current{{"maps.dat", 0}, {"maps.dat.mac.0", 1}, {"maps.dat.mac.1", 2}};
    names durable = current;
    std::vector<change> unsynced;
    int states = 0;
    bool told = false;

    const auto contentof = [&files](const names& state, const std::string& name) {
        const auto found = state.find(name);
        if (found == state.end()) {
            return content::unsynced; // no table at all is no whole pair either
        }
        const file& each = files[static_cast<std::size_t>(found->second)];
        return each.synced ? each.bytes : content::unsynced;
    };
    const auto checkcuts = [&](const std::string& after) {
        // Every subset of the unsynced changes, applied in order.
        const std::size_t subsets = std::size_t{1} << unsynced.size();
        for (std::size_t subset = 0; subset < subsets; ++subset) {
            names cut = durable;
            for (std::size_t at = 0; at < unsynced.size(); ++at) {
                if ((subset >> at & 1) != 0) {
                    apply(cut, unsynced[at]);
                }
            }
            ++states;
            if (cut.count(".maps.dat.mac.1.pending") != 0) {
                continue; // tabgraft refuses
            }
            const auto pair = std::make_pair(contentof(cut, "maps.dat.mac.0"), contentof(cut, "maps.dat.mac.1"));
            EXPECT_TRUE(pair == std::make_pair(content::old0, content::old1) ||
                        pair == std::make_pair(content::new0, content::new1))
                << "a power cut after " << after << " could leave a pair that is not one";
        }
    };

    for (const tracedcall& call : calls) {
        const std::string& line = call.line;
        if (line.find(") = 0") == std::string::npos && line.find(") = ") != std::string::npos &&
            call.name != "openat" && call.name != "open" && call.name.find("pwrite") == std::string::npos &&
            call.name != "write" && call.name != "writev") {
            continue; // failed calls change nothing
        }
        const std::vector<std::string> texts = quoted(line);
        if ((call.name == "openat" || call.name == "open") && line.find("O_CREAT") != std::string::npos) {
            const std::string name = filenameof(texts.at(0));
            files.push_back({name.rfind(".maps.dat.mac.0.", 0) == 0 ? content::new0 : content::new1, false});
            unsynced.push_back({"", name, static_cast<int>(files.size()) - 1});
            current[name] = static_cast<int>(files.size()) - 1;
        } else if (call.name.find("pwrite") == 0) {
            files[static_cast<std::size_t>(current.at(descriptorname(line)))].synced = false;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            const std::string name = descriptorname(line);
            if (name == ".") {
                durable = current;
                unsynced.clear();
            } else if (!name.empty()) {
                files[static_cast<std::size_t>(current.at(name))].synced = true;
            }
        } else if (call.name.find("rename") == 0) {
            const std::string from = filenameof(texts.at(0));
            const std::string to = filenameof(texts.at(1));
            const bool swapped = line.find("EXCHANGE") != std::string::npos;
            const change each{from, to, current.at(from), swapped ? current.at(to) : -1};
            apply(current, each);
            unsynced.push_back(each);
        } else if (call.name.find("unlink") == 0) {
            const std::string name = filenameof(texts.at(0));
            current.erase(name);
            unsynced.push_back({name, "", -1});
        } else if (call.name.rfind("write", 0) == 0 && line.find("File converted") != std::string::npos) {
            told = true;
            EXPECT_TRUE(unsynced.empty()) << "told before the last change was on the disk";
            EXPECT_EQ(durable.size(), 3u) << "something besides maps.dat and the pair stays behind";
        }
        checkcuts(line);
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(contentof(durable, "maps.dat.mac.0"), content::new0);
    EXPECT_EQ(contentof(durable, "maps.dat.mac.1"), content::new1);
    EXPECT_GT(states, static_cast<int>(calls.size())) << "the changes were replayed";
}
