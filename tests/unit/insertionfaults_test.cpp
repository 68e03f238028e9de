// tabgraft's insertion with a platform call failing in-process (faultseam.hpp): Tarvolen keeps
// its length and every byte outside the two stretches, and a second run completes the job.

#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

} // namespace
