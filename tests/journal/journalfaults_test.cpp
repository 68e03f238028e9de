// tabgraft in-process where its journal cannot help: an insertion in place (--in-place) with a
// platform call failing (faultseam.hpp) keeps Tarvolen's length and every byte outside the two
// stretches, and a second run completes it; a cut insertion whose journal no longer fits
// Tarvolen, or whose bytes are damaged, is refused rather than played.

#include "capturedlines.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string inplacefailure()
{
    try {
        static_cast<void>(insertpair(mappair, insertionname, {}, insertmode::inplace));
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return {};
}

struct InPlaceRow {
    const char* name;
    std::function<std::string()> failedrun;
    std::string message;
};

void PrintTo(const InPlaceRow& row, std::ostream* out) { *out << row.name; }

class InPlaceFault : public FolderTest, public ::testing::WithParamInterface<InPlaceRow> {};

TEST_P(InPlaceFault, LeavesTarvolenItsLengthAndEveryByteOutsideTheStretches)
{
    const bytes variant0(tablelength, 0xa7);
    const bytes variant1(tablelength, 0x5c);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    EXPECT_EQ(GetParam().failedrun(), GetParam().message);

    const bytes after = readbytes("Tarvolen");
    const bytes blank(tablelength);
    EXPECT_TRUE(samebytes(withtables(after, blank, blank), withtables(target, blank, blank)));
    EXPECT_FALSE(exists(".Tarvolen.original")) << "in place, nothing is made beside Tarvolen";
    EXPECT_EQ(inplacefailure(), "") << "a second run, undisturbed, completes the job";
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, variant0, variant1)));
}

template <auto member> std::function<std::string()> failing(int number, std::errc error)
{
    return [number, error] {
        const failingcall<member> fault(number, error);
        std::string failure = inplacefailure();
        return fault.calls() < number ? failure + " (the fault was not met)" : failure;
    };
}

using platform::calls;

INSTANTIATE_TEST_SUITE_P(
    Calls, InPlaceFault,
    ::testing::Values(
        InPlaceRow{"FullDiskInTheFirstTable", failing<&calls::writeat>(1, std::errc::no_space_on_device),
                   "cannot write Tarvolen: " + std::make_error_code(std::errc::no_space_on_device).message()},
        InPlaceRow{"IoErrorInTheSecondTable", failing<&calls::writeat>(2, std::errc::io_error),
                   "cannot write Tarvolen: " + std::make_error_code(std::errc::io_error).message()},
        InPlaceRow{"SyncFails", failing<&calls::sync>(1, std::errc::io_error),
                   "cannot sync Tarvolen to disk: " + std::make_error_code(std::errc::io_error).message()}),
    [](const auto& row) { return std::string(row.param.name); });

// An insertion cut short between its two writes into Tarvolen, then the journal or Tarvolen
// changed by another program: the next run refuses, writing nothing.
struct UnplayableRow {
    const char* name;
    void (*change)();
    std::string refusal;
};

void PrintTo(const UnplayableRow& row, std::ostream* out) { *out << row.name; }

class UnplayableJournal : public FolderTest, public ::testing::WithParamInterface<UnplayableRow> {};

TEST_P(UnplayableJournal, IsRefusedAndNothingWritten)
{
    preparetabgraft();
    {
        // The journal's header, pair and original (five writes), the first table into Tarvolen;
        // the second fails.
        const failingcall<&calls::writeat> second(7, std::errc::io_error);
        ASSERT_NE(tabgraftfailure().find("the insertion was cut short"), std::string::npos);
    }
    GetParam().change();
    const bytes tarvolen = readbytes("Tarvolen");
    const bytes journal = readbytes(".Tarvolen.original");

    EXPECT_EQ(tabgraftfailure(), GetParam().refusal);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), tarvolen));
    EXPECT_TRUE(samebytes(readbytes(".Tarvolen.original"), journal));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnplayableJournal,
    ::testing::Values(
        UnplayableRow{"JournalBytesDamaged",
                      [] {
                          bytes journal = readbytes(".Tarvolen.original");
                          journal.at(600) ^= 0xff; // within the pair under way
                          writebytes(".Tarvolen.original", journal);
                      },
                      ".Tarvolen.original marks an insertion into Tarvolen that was cut short, but its bytes are "
                      "damaged, so it cannot be finished: nothing was written (run tabgraft --in-place to insert the "
                      "pair anew)"},
        UnplayableRow{"TarvolenLengthChanged",
                      [] {
                          bytes target = readbytes("Tarvolen");
                          target.push_back(0);
                          writebytes("Tarvolen", target);
                      },
                      ".Tarvolen.original marks an insertion into Tarvolen that was cut short, but Tarvolen has "
                      "changed length since (1400000 bytes, now 1400001): nothing was written (remove "
                      ".Tarvolen.original to insert anew)"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
