// tabgraft's insertion with a platform call failing in-process (faultseam.hpp): Tarvolen keeps
// its length and every byte outside the two stretches, and a second run completes the job.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct InsertionFaultRow {
    const char* name;
    std::function<std::string()> failedrun; // the run with its fault, and what it threw
    std::string message;
};

void PrintTo(const InsertionFaultRow& row, std::ostream* out) { *out << row.name; }

class InsertionFault : public FolderTest, public ::testing::WithParamInterface<InsertionFaultRow> {};

TEST_P(InsertionFault, LeavesTarvolenItsLengthAndEveryByteOutsideTheStretches)
{
    const bytes variant0 = table({}, false);
    const bytes variant1(tablelength, 0x5c);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const std::string failure = GetParam().failedrun();

    EXPECT_EQ(failure, GetParam().message);
    const bytes after = readbytes("Tarvolen");
    // Blank out the two stretches; what is left must be the old file exactly.
    const bytes blank(tablelength);
    EXPECT_TRUE(samebytes(withtables(after, blank, blank), withtables(target, blank, blank)));

    EXPECT_EQ(tabgraftfailure(), "") << "a second run, undisturbed, completes the job";
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, variant0, variant1)));
}

template <auto member> std::function<std::string()> failing(int number, std::errc error)
{
    return [number, error] {
        const failingcall<member> fault(number, error);
        std::string failure = tabgraftfailure();
        if (fault.calls() < number) {
            failure += " (the fault was not met)";
        }
        return failure;
    };
}

using platform::calls;

INSTANTIATE_TEST_SUITE_P(
    Calls, InsertionFault,
    ::testing::Values(
        InsertionFaultRow{"FullDiskInTheFirstTable", failing<&calls::writeat>(1, std::errc::no_space_on_device),
                          "cannot write Tarvolen: " + std::make_error_code(std::errc::no_space_on_device).message()},
        InsertionFaultRow{"IoErrorInTheSecondTable", failing<&calls::writeat>(2, std::errc::io_error),
                          "cannot write Tarvolen: " + std::make_error_code(std::errc::io_error).message()},
        InsertionFaultRow{"SyncFails", failing<&calls::sync>(1, std::errc::io_error),
                          "cannot sync Tarvolen to disk: " + std::make_error_code(std::errc::io_error).message()}),
    [](const auto& row) { return std::string(row.param.name); });

// Where no lock can be had: the filesystem takes none at all, neither on the folder nor on the
// lock file that stands in for it, or the lock file cannot be made or given its mode (so that
// another user could not open it). tabcraft refuses before any change, and tabgraft, whose checks
// after reading stand in for the tables' lock, refuses at the lock on Tarvolen, which nothing
// stands in for; the lock file made for the attempt goes again.
std::string failureof(bool graft)
{
    try {
        if (graft) {
            insertpair(mappair, insertionname);
        } else {
            convertmaptables(mapsourcename, mappair, insertionname);
        }
    } catch (const std::exception& thrown) {
        return capturedfailure(thrown);
    }
    return {};
}

// The run with every lock refused, or only the folder's and one call of the lock file's.
std::function<std::string()> withoutlocks(bool graft)
{
    return [graft] {
        const failingcall<&calls::lockopen> nolocks(failingcalls{{1}, true}, std::errc::no_lock_available);
        std::string failure = failureof(graft);
        return nolocks.calls() < 2 ? failure + " (the folder and the lock file were not both tried)" : failure;
    };
}

template <auto member> std::function<std::string()> lockfilefailing(int number, std::errc error)
{
    return [number, error] {
        const failingcall<&calls::lockopen> nofolderlock(1, std::errc::no_lock_available);
        const failingcall<member> fault(number, error);
        std::string failure = failureof(false);
        return fault.calls() < number ? failure + " (the fault was not met)" : failure;
    };
}

class NoLocks : public FolderTest, public ::testing::WithParamInterface<InsertionFaultRow> {};

TEST_P(NoLocks, RefuseAndLeaveNoLockFile)
{
    preparetabgraft();
    writebytes("maps.dat", makesource(19000));
    const auto before = snapshot(".");

    EXPECT_EQ(GetParam().failedrun(), GetParam().message);
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
}

const std::string couldmix =
    ": another run at the same time could mix maps.dat.mac.0 and maps.dat.mac.1, so neither was changed";

INSTANTIATE_TEST_SUITE_P(
    Calls, NoLocks,
    ::testing::Values(
        InsertionFaultRow{"tabcraft", withoutlocks(false),
                          "the current folder takes no locks (No locks available)" + couldmix},
        InsertionFaultRow{"tabgraft", withoutlocks(true),
                          "Tarvolen cannot be locked (No locks available): another run at the same time could mix "
                          "two pairs in it, so it was left as it was"},
        InsertionFaultRow{"LockFileNotMade", lockfilefailing<&calls::openlockfile>(2, std::errc::io_error),
                          "the current folder cannot be locked through .maps.dat.mac.lock (it cannot be made: " +
                              std::make_error_code(std::errc::io_error).message() + ")" + couldmix},
        InsertionFaultRow{"LockFileModeNotSet", lockfilefailing<&calls::changemode>(1, std::errc::io_error),
                          "the current folder cannot be locked through .maps.dat.mac.lock (its mode cannot be set: " +
                              std::make_error_code(std::errc::io_error).message() + ")" + couldmix}),
    [](const auto& row) { return std::string(row.param.name); });

// Another process holds the folder's lock: the waiting line names it as /proc/locks shows it,
// or, where the system tells nothing (another user's process hidden from this one), says only
// that another program or user holds the lock; never "another run of tabcraft" for a holder
// that is not one.
struct WaitingRow {
    const char* name;
    bool told; // whether /proc can be read
};

void PrintTo(const WaitingRow& row, std::ostream* out) { *out << row.name; }

class WaitingLine : public FolderTest, public ::testing::WithParamInterface<WaitingRow> {};

TEST_P(WaitingLine, SaysWhatIsKnownOfTheHolder)
{
    preparetabcraft();
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    std::ifstream comm("/proc/self/comm");
    std::string me;
    std::getline(comm, me);
    std::unique_ptr<failingcall<&calls::readsystemfile>> hidden;
    if (!GetParam().told) {
        hidden = std::make_unique<failingcall<&calls::readsystemfile>>(failingcalls{{1}, true},
                                                                       std::errc::permission_denied);
    }
    std::vector<std::string> lines;

    // The holder lets go as soon as the run says that it waits.
    convertmaptables(mapsourcename, mappair, insertionname, [&lines, folder](const std::string& line) {
        lines.push_back(line);
        close(folder);
    });

    const std::string pair = "maps.dat.mac.0 and maps.dat.mac.1";
    EXPECT_EQ(lines,
              std::vector<std::string>{GetParam().told ? "another program, " + me + " (process " +
                                                             std::to_string(getpid()) + "), holds the lock on " + pair
                                                       : "another program or user holds the lock on " + pair});
    EXPECT_TRUE(tabcraftdone());
}

INSTANTIATE_TEST_SUITE_P(Holders, WaitingLine,
                         ::testing::Values(WaitingRow{"Named", true}, WaitingRow{"Hidden", false}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
