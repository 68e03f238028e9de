// tabgraft's insertion with a platform call failing in-process (faultseam.hpp): Tarvolen keeps
// its length and every byte outside the two stretches, and a second run completes the job.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Where the filesystem takes no locks at all, neither on the folder nor on the lock file that
// stands in for it, the lock file made for the attempt goes again: tabcraft refuses before any
// change, and tabgraft, whose checks after reading stand in for the tables' lock, refuses at the
// lock on Tarvolen, which nothing stands in for.
struct NoLocksRow {
    const char* name;
    bool graft;
    const char* failure;
};

void PrintTo(const NoLocksRow& row, std::ostream* out) { *out << row.name; }

class NoLocks : public FolderTest, public ::testing::WithParamInterface<NoLocksRow> {};

TEST_P(NoLocks, RefuseAndLeaveNoLockFile)
{
    preparetabgraft();
    writebytes("maps.dat", makesource(19000));
    const auto before = snapshot(".");
    const failingcall<&calls::lockopen> nolocks(failingcalls{{1}, true}, std::errc::no_lock_available);

    std::string failure;
    try {
        if (GetParam().graft) {
            insertpair(mappair, insertionname);
        } else {
            convertmaptables(mapsourcename, mappair, insertionname);
        }
    } catch (const std::exception& thrown) {
        failure = thrown.what();
    }

    EXPECT_EQ(failure, GetParam().failure);
    EXPECT_GE(nolocks.calls(), 2) << "the folder and the lock file were both tried";
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, NoLocks,
    ::testing::Values(NoLocksRow{"tabcraft", false,
                                 "the current folder takes no locks (No locks available): another run at the same "
                                 "time could mix maps.dat.mac.0 and maps.dat.mac.1, so neither was changed"},
                      NoLocksRow{"tabgraft", true,
                                 "Tarvolen cannot be locked (No locks available): another run at the same time could "
                                 "mix two pairs in it, so it was left as it was"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
