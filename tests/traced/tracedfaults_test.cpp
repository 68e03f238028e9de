// Faults injected with strace into the tools' own system calls, as the end-to-end proof of what the
// in-process faults show (replacementfaults_test.cpp, insertionfaults_test.cpp): a kill part way,
// a standard output that fails, the kernel refusing the exchange; the order of the writes, syncs
// and renames a plain run makes; and what tabgraft --check reads. Skipped where strace is missing
// or cannot trace here, and for tools run through a launcher or an emulator.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "files/paths.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

bytes standardtable(bool keepbyteorder)
{
    return buildmactable(nullptr, 0, keepbyteorder ? fieldorder::kept : fieldorder::reversed);
}

} // namespace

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
        std::filesystem::remove(".Tarvolen.original"); // each run the first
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
        EXPECT_EQ(refused.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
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
const callpattern lastexchange{{"rename", "EXCHANGE", "\"maps.dat.mac.1\""}};
const callpattern unmarking{{"unlink", ".maps.dat.mac.1.pending\""}};
// The line on standard output: write from glibc, writev from musl.
const callpattern toldline{{"write", "File converted"}};

// The folder is synced three times: before the tables are replaced, once both are in place while
// the marker stands, and once it is gone.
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

// Each step is durable before the next one starts (paircommit.hpp), with five syncs in all.
TEST_F(SyncOrder, TabcraftMakesEachStepOfTheReplacementDurableBeforeTheNext)
{
    preparetabcraft();

    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside);

    EXPECT_LT(placeof(calls, writeof0), placeof(calls, syncof0));
    EXPECT_LT(placeof(calls, writeof1), placeof(calls, syncof1));
    EXPECT_LT(std::max(placeof(calls, syncof0), placeof(calls, syncof1)), placeof(calls, marking));
    const std::vector<callpattern> steps{marking,       foldersync(1), exchange,      lastexchange,
                                         foldersync(2), unmarking,     foldersync(3), toldline};
    for (std::size_t step = 1; step < steps.size(); ++step) {
        EXPECT_LT(placeof(calls, steps[step - 1]), placeof(calls, steps[step])) << "step " << step;
    }
    const auto syncs = std::count_if(calls.begin(), calls.end(), [](const tracedcall& call) {
        return call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
    });
    EXPECT_EQ(syncs, 5) << "two tables, and the folder before, while and after replacing them";
}

// tabgraft --check on a sparse 8 GiB Tarvolen: it opens Tarvolen for reading only, reads the two
// stretches with one positioned read each and no other byte of it, writes nothing there and
// locks it only shared (so that it waits for a run that writes), and Tarvolen takes no more disk
// space than before.
TEST_F(SyncOrder, TabgraftCheckReadsOnlyTheTwoStretchesOfALargeSparseTarvolen)
{
    writebytes("maps.dat.mac.0", standardtable(false));
    writebytes("maps.dat.mac.1", standardtable(true));
    makesparsefile("Tarvolen", std::uint64_t{8} << 30);
    ASSERT_EQ(runtool(tabgraftprogram(), aside).status, 0);
    const std::uint64_t allocated = allocatedbytes("Tarvolen");
    const std::string trace = (aside / "check-trace").string();

    const programrun result = runprogram(
        straced({"-y", "-s", "0", "-o", trace, "-e", "trace=%file,%desc"}, toolcommand(tabgraftprogram(), {"--check"})),
        aside);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, inplacewithkept);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads; // length, offset
    const std::regex pread("^pread64\\(\\d+<[^>]*/Tarvolen>, .*, (\\d+), (\\d+)\\) = \\d+$");
    const std::regex forbidden("^(read|readv|preadv2?|write|writev|pwrite64|pwritev2?|mmap2?|ftruncate(64)?|"
                               "fallocate|copy_file_range|sendfile(64)?|splice)\\(");
    for (const std::string& line : tracedcalls(trace)) {
        if (line.find("/Tarvolen>") == std::string::npos && line.find("\"Tarvolen\"") == std::string::npos) {
            continue;
        }
        std::smatch found;
        if (std::regex_match(line, found, pread)) {
            reads.emplace_back(std::stoull(found[1]), std::stoull(found[2]));
        } else {
            EXPECT_FALSE(std::regex_search(line, forbidden)) << "a check must not do this to Tarvolen: " << line;
            for (const char* flag : {"O_RDWR", "O_WRONLY", "O_CREAT", "O_TRUNC", "F_WRLCK", "LOCK_EX"}) {
                EXPECT_EQ(line.find(flag), std::string::npos) << line;
            }
        }
    }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches{{tablelength, variant0offset},
                                                                         {tablelength, variant1offset}};
    EXPECT_EQ(reads, stretches);
    EXPECT_EQ(allocatedbytes("Tarvolen"), allocated) << "the check made Tarvolen take more disk space";
}
