// tabgraft's insertion with a platform call failing in-process (faultseam.hpp): Tarvolen keeps
// its length and every byte outside the two stretches, and a second run completes the job.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

// tabgraft's insertion with one write or one sync failing, each in turn, into a Tarvolen that has
// no original kept yet or one that has: after each, Tarvolen holds the old pair or the new one
// whole, or the journal marks it (the check refuses it, changing nothing); the next run, without
// the fault, ends with the new pair; and --restore then gives back the Tarvolen from before the
// first insertion.
struct EveryCallRow {
    const char* name;
    std::errc error;
    bool sync; // the fault goes to the syncs, else to the writes
    bool kept; // an original is kept already
};

void PrintTo(const EveryCallRow& row, std::ostream* out) { *out << row.name; }

class InsertionFaultAtEveryCall : public FolderTest, public ::testing::WithParamInterface<EveryCallRow> {
protected:
    // The first pair (inserted where an original is kept already), the new pair in the tables.
    void prepare()
    {
        for (const char* name : {".Tarvolen.original", "Tarvolen"}) {
            std::filesystem::remove(name);
        }
        writebytes("Tarvolen", target);
        if (GetParam().kept) {
            writebytes("maps.dat.mac.0", first0);
            writebytes("maps.dat.mac.1", first1);
            ASSERT_EQ(tabgraftfailure(), "");
        }
        writebytes("maps.dat.mac.0", new0);
        writebytes("maps.dat.mac.1", new1);
    }

    // The number of calls of the entry a run makes, with the fault at the call numbered.
    template <auto member> int run(int failing, std::string& failure)
    {
        const failingcall<member> fault(failingcalls{{failing}}, GetParam().error);
        failure = tabgraftfailure();
        return fault.calls();
    }

    int runwithfault(int failing, std::string& failure)
    {
        return GetParam().sync ? run<&platform::calls::sync>(failing, failure)
                               : run<&platform::calls::writeat>(failing, failure);
    }

    const bytes target = maketarget(standardtarget);
    const bytes first0 = table({}, false);
    const bytes first1 = bytes(tablelength, 0x33);
    const bytes new0 = bytes(tablelength, 0xa7);
    const bytes new1 = bytes(tablelength, 0x5c);
};

TEST_P(InsertionFaultAtEveryCall, LeavesTarvolenWholeOrMarkedAndTheNextRunEndsWithTheNewPair)
{
    prepare();
    std::string failure;
    const int calls = runwithfault(0, failure);
    ASSERT_EQ(failure, "");
    ASSERT_GE(calls, GetParam().sync ? 2 : 3) << "the journal's and Tarvolen's";
    const bytes old = GetParam().kept ? withtables(target, first0, first1) : target;
    const bytes fresh = withtables(target, new0, new1);
    int marked = 0;

    for (int failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE("call " + std::to_string(failing) + " failed");
        prepare();
        runwithfault(failing, failure);
        const bytes after = readbytes("Tarvolen");
        // Only the journal's closing may fail once Tarvolen holds the new pair durably.
        EXPECT_TRUE(!failure.empty() || after == fresh) << "a failure was not told";
        const std::string checked = checkfailure();
        if (checked.find("was cut short") != std::string::npos) {
            ++marked;
            EXPECT_TRUE(samebytes(readbytes("Tarvolen"), after)) << "the check changed Tarvolen";
        } else {
            EXPECT_TRUE(after == old || after == fresh) << "Tarvolen holds neither pair whole, unmarked";
        }

        EXPECT_EQ(tabgraftfailure(), "") << "the next run, undisturbed";
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), fresh));
        EXPECT_EQ(restorefailure(), "");
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target)) << "the original was not given back";
        EXPECT_FALSE(exists(".Tarvolen.original"));
    }
    EXPECT_GT(marked, 0) << "some faults fall between the first write into Tarvolen and its sync";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InsertionFaultAtEveryCall,
    ::testing::Values(EveryCallRow{"FullDiskFirstInsertion", std::errc::no_space_on_device, false, false},
                      EveryCallRow{"IoErrorInAWriteWithAnOriginalKept", std::errc::io_error, false, true},
                      EveryCallRow{"SyncFailsFirstInsertion", std::errc::io_error, true, false},
                      EveryCallRow{"SyncFailsWithAnOriginalKept", std::errc::io_error, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A restore cut short between its writes is finished by the next run, before that run's own
// insertion; the original stays kept and whole, so a second restore still gives it back.
TEST_F(FolderTest, ARestoreCutShortIsFinishedFirstAndTheOriginalStaysKept)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes inserted = withtables(target, readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
    ASSERT_EQ(tabgraftfailure(), "");
    {
        // The kept file's sync, then Tarvolen's second write, fails.
        const failingcall<&platform::calls::writeat> secondwrite(3, std::errc::io_error);
        EXPECT_NE(restorefailure().find("the insertion was cut short"), std::string::npos);
    }
    EXPECT_NE(checkfailure().find("was cut short"), std::string::npos);

    std::vector<std::string> notices;
    EXPECT_NO_THROW(insertpair(mappair, insertionname, {}, insertmode::journaled, &notices));
    EXPECT_EQ(notices,
              std::vector<std::string>{"an earlier insertion into Tarvolen was cut short; it was finished first"});
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), inserted));
    EXPECT_EQ(restorefailure(), "");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

// A failure of the last look at Tarvolen's name, once the tables are in and synced (or, for the
// check, compared), is told as what failed, never as Tarvolen replaced by another file; the
// insertion is in the file that was opened, as the check then finds.
TEST_F(FolderTest, AnErrorCheckingTarvolensNameAfterTheSyncIsToldAsSuch)
{
    preparetabgraft();
    const std::string eio = std::make_error_code(std::errc::io_error).message();
    const auto lastlook = [](const std::function<std::string()>& job) {
        int looks = 0;
        {
            const failingcall<&platform::calls::describeat> counting(failingcalls{{0}}, std::errc::io_error);
            EXPECT_EQ(job(), "");
            looks = counting.calls();
        }
        const failingcall<&platform::calls::describeat> failing(looks, std::errc::io_error);
        return job();
    };

    EXPECT_EQ(lastlook(tabgraftfailure),
              "cannot tell whether Tarvolen is still the file opened (the tables were written into that file and "
              "synced): " +
                  eio);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(maketarget(standardtarget), readbytes("maps.dat.mac.0"),
                                                            readbytes("maps.dat.mac.1"))));
    EXPECT_EQ(lastlook(checkfailure),
              "cannot tell whether Tarvolen is still the file opened (nothing was written): " + eio);
}

using platform::calls;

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
