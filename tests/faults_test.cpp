// Faults injected into the tools' own system calls with strace: writes and syncs that fail,
// renames that fail, runs killed part way, and other programs changing the files while a tool is
// held at its first write. Skipped where strace is missing or cannot trace here (a container
// without ptrace, say), and for tools run through a launcher or an emulator.

#include "convertmapdata.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string whystraceisunusable(const std::filesystem::path& aside)
{
    if (launched()) {
        return "the tools run through a launcher, whose system calls are not theirs";
    }
    const std::string emulator = interpreterof(tabcraftprogram());
    if (!emulator.empty()) {
        return "the tools run under " + emulator + ", whose system calls strace would see instead of theirs";
    }
    try {
        const programrun probe = runprogram({"strace", "-o", "/dev/null", "true"}, aside);
        if (probe.status != 0) {
            return "strace cannot trace here: " + probe.err;
        }
    } catch (const std::runtime_error&) {
        return "strace is not installed";
    }
    return {};
}

// LeakSanitizer cannot work under ptrace; in a sanitized build the untraced runs check leaks.
std::vector<std::string> straced(const std::vector<std::string>& options, const std::string& program)
{
    std::vector<std::string> command{"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    command.push_back(program);
    return command;
}

programrun runinjected(const std::string& program, const std::string& syscall, const std::string& injection,
                       const std::filesystem::path& aside)
{
    return runprogram(
        straced({"-o", "/dev/null", "-e", "trace=" + syscall, "-e", "inject=" + syscall + ":" + injection}, program),
        aside);
}

bytes standardtable(bool keepbyteorder) { return buildmactable(nullptr, 0, keepbyteorder); }

// What tabcraft may leave beside the tables when it is killed: a temporary, by its pattern.
bool istemporary(const std::string& name)
{
    const std::string prefixes[] = {".maps.dat.mac.0.tmp-", ".maps.dat.mac.1.tmp-"};
    return std::any_of(std::begin(prefixes), std::end(prefixes), [&name](const std::string& prefix) {
        return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
    });
}

struct Fault {
    const char* name;
    const char* syscall;
    const char* injection; // what strace does to the tool's calls, numbered from 1
    int status;            // -1: killed
    const char* message;
};

void PrintTo(const Fault& row, std::ostream* out) { *out << row.syscall << ":" << row.injection; }

std::string nameof(const ::testing::TestParamInfo<Fault>& row) { return row.param.name; }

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

// tabgraft writes each table with one pwrite64, variant 0 first, syncs Tarvolen with one
// fdatasync, then writes its line.
class TabgraftFault : public InjectedFault, public ::testing::WithParamInterface<Fault> {};

TEST_P(TabgraftFault, LeavesTarvolenItsLengthAndEveryByteOutsideTheStretches)
{
    const bytes variant0 = standardtable(false);
    const bytes variant1(18715, 0x5c);
    const bytes target = maketarget(1400000);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = runinjected(tabgraftprogram(), GetParam().syscall, GetParam().injection, aside);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().message);
    const bytes after = readbytes("Tarvolen");
    ASSERT_EQ(after.size(), target.size());
    // Blank out the two stretches; what is left must be the old file exactly.
    EXPECT_TRUE(withtables(after, bytes(18715), bytes(18715)) == withtables(target, bytes(18715), bytes(18715)));

    // A second run, undisturbed, completes the job.
    const programrun rerun = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_TRUE(readbytes("Tarvolen") == withtables(target, variant0, variant1));
}

INSTANTIATE_TEST_SUITE_P(Calls, TabgraftFault,
                         ::testing::Values(Fault{"FullDiskInTheFirstTable", "pwrite64", "error=ENOSPC:when=1", 1,
                                                 "tabgraft: cannot write Tarvolen: No space left on device\n"},
                                           Fault{"IoErrorInTheSecondTable", "pwrite64", "error=EIO:when=2", 1,
                                                 "tabgraft: cannot write Tarvolen: Input/output error\n"},
                                           Fault{"KilledAtTheSecondTable", "pwrite64", "signal=SIGKILL:when=2", -1, ""},
                                           Fault{"SyncFails", "fdatasync", "error=EIO:when=1", 1,
                                                 "tabgraft: cannot sync Tarvolen to disk: Input/output error\n"},
                                           Fault{"StandardOutputFails", "write", "error=EIO:when=1", 1,
                                                 "tabgraft: cannot write to standard output\n"}),
                         nameof);

// tabcraft writes each new table into its temporary with one pwrite64 and syncs it with one
// fdatasync, variant 0 first; renames both into place; syncs the folder with fsync; then writes
// its line.
enum class pairafter { old, oldperhapstemporary, mixed, fresh };

struct TabcraftFaultRow {
    Fault fault;
    pairafter pair;
};

void PrintTo(const TabcraftFaultRow& row, std::ostream* out) { PrintTo(row.fault, out); }

class TabcraftFault : public InjectedFault, public ::testing::WithParamInterface<TabcraftFaultRow> {};

TEST_P(TabcraftFault, KeepsBothOldTablesUntilBothNewOnesAreComplete)
{
    const Fault& fault = GetParam().fault;
    const bytes source = makesource(95 * 200);
    writebytes("maps.dat", source);
    writebytes("maps.dat.mac.0", bytes{9, 8, 7});
    writebytes("maps.dat.mac.1", bytes{6, 5});

    const programrun result = runinjected(tabcraftprogram(), fault.syscall, fault.injection, aside);

    EXPECT_EQ(result.status, fault.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, fault.message);
    const bytes old0{9, 8, 7};
    const bytes old1{6, 5};
    const bytes new0 = buildmactable(source.data(), 95 * 200, false);
    const bytes new1 = buildmactable(source.data(), 95 * 200, true);
    const pairafter pair = GetParam().pair;
    const bool fresh0 = pair == pairafter::mixed || pair == pairafter::fresh;
    EXPECT_EQ(readbytes("maps.dat.mac.0"), fresh0 ? new0 : old0);
    EXPECT_EQ(readbytes("maps.dat.mac.1"), pair == pairafter::fresh ? new1 : old1);
    EXPECT_EQ(readbytes("maps.dat"), source);
    std::vector<std::string> left;
    for (const std::string& name : namesin(".")) {
        if (name != "maps.dat" && name != "maps.dat.mac.0" && name != "maps.dat.mac.1") {
            left.push_back(name);
            EXPECT_TRUE(pair == pairafter::oldperhapstemporary && istemporary(name)) << "left behind: " << name;
        }
    }
    EXPECT_LE(left.size(), 2u) << "at most one temporary for each table";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TabcraftFault,
    ::testing::Values(
        TabcraftFaultRow{{"FullDiskInTheFirstTable", "pwrite64", "error=ENOSPC:when=1", 1,
                          "tabcraft: cannot write maps.dat.mac.0: No space left on device\n"},
                         pairafter::old},
        TabcraftFaultRow{{"IoErrorInTheSecondTable", "pwrite64", "error=EIO:when=2", 1,
                          "tabcraft: cannot write maps.dat.mac.1: Input/output error\n"},
                         pairafter::old},
        TabcraftFaultRow{{"KilledAtTheSecondTable", "pwrite64", "signal=SIGKILL:when=2", -1, ""},
                         pairafter::oldperhapstemporary},
        TabcraftFaultRow{{"FirstSyncFails", "fdatasync", "error=EIO:when=1", 1,
                          "tabcraft: cannot sync maps.dat.mac.0 to disk: Input/output error\n"},
                         pairafter::old},
        TabcraftFaultRow{{"SecondSyncFails", "fdatasync", "error=EIO:when=2", 1,
                          "tabcraft: cannot sync maps.dat.mac.1 to disk: Input/output error\n"},
                         pairafter::old},
        TabcraftFaultRow{{"KilledAtTheFirstRename", "rename", "signal=SIGKILL:when=1", -1, ""},
                         pairafter::oldperhapstemporary},
        TabcraftFaultRow{{"FirstRenameFails", "rename", "error=EIO:when=1", 1,
                          "tabcraft: cannot replace maps.dat.mac.0: Input/output error\n"},
                         pairafter::old},
        TabcraftFaultRow{{"SecondRenameFails", "rename", "error=EIO:when=2", 1,
                          "tabcraft: cannot replace maps.dat.mac.1: Input/output error; maps.dat.mac.0 was "
                          "replaced already, so the two are a mixed pair until the next run\n"},
                         pairafter::mixed},
        TabcraftFaultRow{{"FolderSyncFails", "fsync", "error=EIO:when=1", 1,
                          "tabcraft: cannot sync the current folder to disk after replacing maps.dat.mac.0 and "
                          "maps.dat.mac.1: Input/output error\n"},
                         pairafter::fresh},
        TabcraftFaultRow{
            {"StandardOutputFails", "write", "error=EIO:when=1", 1, "tabcraft: cannot write to standard output\n"},
            pairafter::fresh}),
    [](const auto& row) { return std::string(row.param.fault.name); });

// The calls that matter, in the order the tool made them, each with the paths strace -y shows.
class SyncOrder : public InjectedFault {
protected:
    std::vector<std::string> calls(const std::string& program)
    {
        const std::string trace = (aside / "trace").string();
        const programrun result = runprogram(
            straced({"-y", "-s", "20", "-o", trace, "-e", "trace=pwrite64,fdatasync,fsync,rename,write"}, program),
            aside);
        EXPECT_EQ(result.status, 0) << result.err;
        std::ifstream in(trace);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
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
    writebytes("Tarvolen", maketarget(1400000));

    const std::vector<std::string> lines = calls(tabgraftprogram());

    const int lastwrite = find(lines, "pwrite64(", "/Tarvolen>", true);
    const int synced = find(lines, "fdatasync(", "/Tarvolen>");
    const int told = find(lines, "write(1", "Mapdata inserted");
    ASSERT_GE(lastwrite, 0);
    EXPECT_LT(lastwrite, synced);
    EXPECT_LT(synced, told);
}

TEST_F(SyncOrder, TabcraftSyncsEachTableBeforeTheRenamesAndTheFolderBeforeItsLine)
{
    writebytes("maps.dat", makesource(95 * 200));

    const std::vector<std::string> lines = calls(tabcraftprogram());

    int lastrename = -1;
    for (const std::string table : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        SCOPED_TRACE(table);
        const std::string temporary = "/." + table + ".tmp-";
        const int written = find(lines, "pwrite64(", temporary);
        const int synced = find(lines, "fdatasync(", temporary);
        const int renamed = find(lines, "rename(", "\"" + table + "\"");
        ASSERT_GE(written, 0);
        EXPECT_LT(written, synced);
        EXPECT_LT(synced, find(lines, "rename(", "")) << "both tables are synced before the first rename";
        lastrename = std::max(lastrename, renamed);
    }
    const int foldersynced = find(lines, "fsync(", "");
    EXPECT_LT(lastrename, foldersynced);
    EXPECT_LT(foldersynced, find(lines, "write(1", "File converted"));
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
                if (call >> number && number == SYS_pwrite64) {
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
    const bytes target = maketarget(1400000);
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
    EXPECT_TRUE(readbytes("Tarvolen") == expected);
}

TEST_F(HeldAtFirstWrite, TabgraftInsertsTheTablesAsTheyWereWhenItBegan)
{
    const bytes target = maketarget(1400000);
    writebytes("maps.dat.mac.0", standardtable(false));
    writebytes("maps.dat.mac.1", standardtable(true));
    writebytes("Tarvolen", target);

    hold(tabgraftprogram());
    writebytes("replacement", bytes(40000, 0x99));
    std::filesystem::rename("replacement", "maps.dat.mac.1");
    const programrun result = finish();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(readbytes("Tarvolen") == withtables(target, standardtable(false), standardtable(true)));
}

TEST_F(HeldAtFirstWrite, TabcraftMakesThePairFromTheSourceItOpened)
{
    const bytes source = makesource(95 * 200);
    writebytes("maps.dat", source);

    hold(tabcraftprogram());
    writebytes("replacement", bytes(std::size_t{95} * 200, 0x44));
    std::filesystem::rename("replacement", "maps.dat");
    const programrun result = finish();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readbytes("maps.dat.mac.0"), buildmactable(source.data(), 95 * 200, false));
    EXPECT_EQ(readbytes("maps.dat.mac.1"), buildmactable(source.data(), 95 * 200, true));
}

TEST_F(HeldAtFirstWrite, TabcraftFailsWhenItsSourceChangesLengthAndKeepsBothOldTables)
{
    writebytes("maps.dat", makesource(95 * 200));
    writebytes("maps.dat.mac.0", bytes{9, 8, 7});
    writebytes("maps.dat.mac.1", bytes{6, 5});

    hold(tabcraftprogram());
    std::filesystem::resize_file("maps.dat", 100);
    const programrun result = finish();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: maps.dat changed length while being read (19000 bytes, now 100): no table was "
                          "changed\n");
    EXPECT_EQ(readbytes("maps.dat.mac.0"), (bytes{9, 8, 7}));
    EXPECT_EQ(readbytes("maps.dat.mac.1"), (bytes{6, 5}));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}
