// Other programs changing the files while a tool runs, in-process: each change is made at the
// tool's first write (faultseam.hpp), after every check and before any byte is written, or just
// before it opens a file, between its checks. The tools work on the files they opened and
// checked, keep what others changed elsewhere, and refuse a pair changed between their checks.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "jobsinprocess.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the job with the change made once, at its first write.
template <typename Job> std::string changedatfirstwrite(const std::function<void()>& change, Job job)
{
    bool changed = false;
    const replacedcall<&platform::calls::writeat> first([&](int descriptor, std::uint64_t offset,
                                                            const unsigned char* written, std::size_t length,
                                                            std::size_t& transferred) {
        if (!changed) {
            changed = true;
            change();
        }
        return replacedcall<&platform::calls::writeat>::original(descriptor, offset, written, length, transferred);
    });
    try {
        job();
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return changed ? "" : "the job wrote nothing";
}

// Runs the job with the change made once, just before it opens the file of that name.
template <typename Job> std::string changedbeforeopening(const char* name, const std::function<void()>& change, Job job)
{
    bool changed = false;
    const replacedcall<&platform::calls::openexisting> opening(
        [&](const platform::folderat& folder, const std::string& file, platform::access mode, int& descriptor) {
            if (!changed && mode != platform::access::attributes && file == name) {
                changed = true;
                change();
            }
            return replacedcall<&platform::calls::openexisting>::original(folder, file, mode, descriptor);
        });
    try {
        job();
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return changed ? "" : std::string("the job never opened ") + name;
}

std::string tabgraft(const std::function<void()>& change)
{
    return changedatfirstwrite(change, [] { insertpair(mappair, insertionname); });
}

std::string tabcraft(const std::function<void()>& change)
{
    return changedatfirstwrite(change, [] { convertmaptables(mapsourcename, mappair, insertionname); });
}

class Meanwhile : public FolderTest {};

TEST_F(Meanwhile, TabgraftKeepsAChangeMadeOutsideTheStretches)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const unsigned char change[3] = {0xde, 0xad, 0x01};
    const std::uint64_t last = standardtarget - 3;

    const std::string failure = tabgraft([&] {
        const int other = open("Tarvolen", O_WRONLY);
        ASSERT_GE(other, 0);
        EXPECT_EQ(pwrite(other, change, 3, 100), 3);
        EXPECT_EQ(pwrite(other, change, 3, static_cast<off_t>(last)), 3);
        close(other);
    });

    EXPECT_EQ(failure, "");
    bytes expected = withtables(target, readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
    std::copy(change, change + 3, expected.begin() + 100);
    std::copy(change, change + 3, expected.begin() + static_cast<std::ptrdiff_t>(last));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}

TEST_F(Meanwhile, TabgraftInsertsTheTablesAsTheyWereWhenItBegan)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");

    const std::string failure = tabgraft([] {
        writebytes("replacement", bytes(40000, 0x99));
        std::filesystem::rename("replacement", "maps.dat.mac.1");
    });

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, variant0, variant1)));
}

// What tabcraft does to the pair from another source, as a run that took no lock (or none this
// one honours) would: the first table swapped in and the second waiting under the marker's
// name, or both in place.
void replacepair(bool finished)
{
    const bytes source(fullsourcelength, 0x44);
    writebytes("next0", table(source, false));
    writebytes("next1", table(source, true));
    std::filesystem::rename("next1", finished ? "maps.dat.mac.1" : ".maps.dat.mac.1.pending");
    std::filesystem::rename("next0", "maps.dat.mac.0");
}

// Changed after tabgraft's first look and before it opens the tables, the pair it reads is the
// mixed one under a marker: only its second look at the marker shows that. Changed between the
// two opens, it reads half of each pair, unmarked: only the names leading to other files show it.
struct ChangedWhileReadRow {
    const char* name;
    const char* before; // the open before which the pair changes
    bool finished;      // the other run placed its second table too
    std::string refusal;
};

void PrintTo(const ChangedWhileReadRow& row, std::ostream* out) { *out << row.name; }

class TabgraftMeetsAPairChanged : public FolderTest, public ::testing::WithParamInterface<ChangedWhileReadRow> {};

TEST_P(TabgraftMeetsAPairChanged, RefusesItAndLeavesTarvolen)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");

    const std::string failure = changedbeforeopening(
        GetParam().before, [] { replacepair(GetParam().finished); }, [] { insertpair(mappair, insertionname); });

    EXPECT_EQ(failure, GetParam().refusal);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

INSTANTIATE_TEST_SUITE_P(
    Opens, TabgraftMeetsAPairChanged,
    ::testing::Values(ChangedWhileReadRow{"MarkedBeforeTheTablesAreOpened", "Tarvolen", false, unfinishedrefusal},
                      ChangedWhileReadRow{"ReplacedBetweenTheTwoTables", "maps.dat.mac.1", true,
                                          "maps.dat.mac.0 and maps.dat.mac.1 were replaced while being read (by "
                                          "tabcraft?), so they may not be one pair: nothing was changed (run tabgraft "
                                          "again)"}),
    [](const auto& row) { return std::string(row.param.name); });

// A table name turned into a link to another folder after tabcraft locked the folders, before it
// makes the tables: the folder the name leads to now is not locked, so nothing is changed there
// or here.
TEST_F(Meanwhile, TabcraftRefusesANameThatNowLeadsIntoAFolderItDidNotLock)
{
    preparetabcraft();
    std::filesystem::create_directory("B");
    writebytes("B/maps.dat.mac.1", oldvariant1);

    const std::string failure = changedbeforeopening(
        mapsourcename,
        [] {
            std::filesystem::create_symlink("B/maps.dat.mac.1", "next");
            std::filesystem::rename("next", "maps.dat.mac.1");
        },
        [] { convertmaptables(mapsourcename, mappair, insertionname); });

    EXPECT_EQ(failure, "maps.dat.mac.1 was changed to lead into another folder while tabcraft ran: no table was "
                       "changed (run tabcraft again)");
    EXPECT_TRUE(samebytes(readbytes("B/maps.dat.mac.1"), oldvariant1));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_EQ(namesin("B"), std::vector<std::string>{"maps.dat.mac.1"});
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"B", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Table names that another program turns to lead into another folder each time a run has locked
// the folder they led to: the run follows them again, round after round, and then gives up
// without changing anything, in either folder or here.
struct KeptMovingRow {
    const char* name;
    void (*job)();
    bool graft;
};

void PrintTo(const KeptMovingRow& row, std::ostream* out) { *out << row.name; }

class NamesKeptMoving : public FolderTest, public ::testing::WithParamInterface<KeptMovingRow> {};

TEST_P(NamesKeptMoving, LeaveEverythingAsItWas)
{
    const KeptMovingRow& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    for (const char* folder : {"B", "C"}) {
        std::filesystem::create_directory(folder);
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            std::filesystem::copy_file(name, std::string(folder) + "/" + name);
        }
    }
    const auto leadinto = [](const std::string& folder) {
        for (const std::string name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            std::filesystem::create_symlink(std::filesystem::path(folder) / name, "next");
            std::filesystem::rename("next", name);
        }
    };
    leadinto("B");
    const auto before = snapshot(".");
    const auto beforeB = snapshot("B");
    int moved = 0;
    const replacedcall<&platform::calls::lockopen> locking([&](int descriptor, platform::lockstate state) {
        const std::error_code error = replacedcall<&platform::calls::lockopen>::original(descriptor, state);
        for (const char* folder : {"B", "C"}) {
            if (state != platform::lockstate::unlocked && isfileat(descriptor, folder)) {
                ++moved;
                leadinto(std::string(folder) == "B" ? "C" : "B");
                break;
            }
        }
        return error;
    });

    const std::string failure = failureof(row.job);

    EXPECT_GT(moved, 1) << "the run did not follow the names again";
    EXPECT_EQ(failure, "maps.dat.mac.0 and maps.dat.mac.1 led into other folders each time their folders were locked: "
                       "nothing was changed (run again once they stay put)");
    leadinto("B");
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
    for (const char* folder : {"B", "C"}) {
        EXPECT_TRUE(samesnapshot(snapshot(folder), beforeB)) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, NamesKeptMoving,
                         ::testing::Values(KeptMovingRow{"Tabcraft", ::tabcraft, false},
                                           KeptMovingRow{"Tabgraft", ::tabgraft, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Another program puts a file of its own at the second table's name after tabcraft looked at it
// and before tabcraft puts the new second table there (a file saved over it, or a link moved in
// with mv -T): what it put there stays, the first table is put back, and the run fails.
struct PlacedOverRow {
    const char* name;
    std::function<void()> plant;
    std::function<bool()> stayed;
};

void PrintTo(const PlacedOverRow& row, std::ostream* out) { *out << row.name; }

class SecondTableMeetsAChangedName : public FolderTest, public ::testing::WithParamInterface<PlacedOverRow> {};

// The change is made just before the call that puts the new second table at its name, whichever
// call that is.
TEST_P(SecondTableMeetsAChangedName, LeavesWhatWasPutThereAndThePairAsItWas)
{
    preparetabcraft();
    bool planted = false;
    const auto plantonce = [&](const std::string& to) {
        if (!planted && to == mappair.variant1) {
            planted = true;
            GetParam().plant();
        }
    };
    const replacedcall<&platform::calls::exchangeat> exchanging(
        [&](const platform::folderat& folder, const std::string& first, const std::string& second) {
            if (first.rfind(".maps.dat.mac.1.", 0) == 0) {
                plantonce(second);
            }
            return replacedcall<&platform::calls::exchangeat>::original(folder, first, second);
        });
    const replacedcall<&platform::calls::renameoverat> renaming(
        [&](const platform::folderat& folder, const std::string& from, const std::string& to) {
            plantonce(to);
            return replacedcall<&platform::calls::renameoverat>::original(folder, from, to);
        });
    std::string failure;
    try {
        convertmaptables(mapsourcename, mappair, insertionname);
    } catch (const std::exception& error) {
        failure = error.what();
    }

    EXPECT_TRUE(planted);
    EXPECT_EQ(failure, "cannot replace maps.dat.mac.1: it was changed by another program while tabcraft ran; "
                       "maps.dat.mac.0 was put back as it was");
    EXPECT_TRUE(GetParam().stayed());
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_FALSE(exists(".maps.dat.mac.1.pending"));
}

INSTANTIATE_TEST_SUITE_P(Placing, SecondTableMeetsAChangedName,
                         ::testing::Values(PlacedOverRow{"SavedOver",
                                                         [] {
                                                             writebytes("saved", bytes(oldvariant1.size(), 0x5a));
                                                             std::filesystem::rename("saved", "maps.dat.mac.1");
                                                         },
                                                         [] {
                                                             return !std::filesystem::is_symlink("maps.dat.mac.1") &&
                                                                    samebytes(readbytes("maps.dat.mac.1"),
                                                                              bytes(oldvariant1.size(), 0x5a));
                                                         }},
                                           PlacedOverRow{"LinkMovedIn",
                                                         [] {
                                                             std::filesystem::create_directory("elsewhere");
                                                             writebytes("elsewhere/file", {1, 2, 3});
                                                             std::filesystem::create_symlink("elsewhere/file", "link");
                                                             std::filesystem::rename("link", "maps.dat.mac.1");
                                                         },
                                                         [] {
                                                             return std::filesystem::is_symlink("maps.dat.mac.1") &&
                                                                    samebytes(readbytes("elsewhere/file"),
                                                                              bytes{1, 2, 3});
                                                         }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Meanwhile, TabcraftMakesThePairFromTheSourceItOpened)
{
    preparetabcraft();
    const bytes source = readbytes("maps.dat");

    const std::string failure = tabcraft([] {
        writebytes("replacement", bytes(fullsourcelength, 0x44));
        std::filesystem::rename("replacement", "maps.dat");
    });

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
}

TEST_F(Meanwhile, TabcraftFailsWhenItsSourceChangesLengthAndKeepsBothOldTables)
{
    preparetabcraft();

    const std::string failure = tabcraft([] { std::filesystem::resize_file("maps.dat", 100); });

    EXPECT_EQ(failure, "maps.dat changed length while being read (19000 bytes, now 100): no table was changed");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

} // namespace
