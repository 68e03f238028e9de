// The pair's replacement with a platform call failing in-process (faultseam.hpp): writes,
// syncs and renames that fail at each step, and what each failure leaves at the names.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

using platform::calls;

// The calls a row can make fail.
enum class seam {
    writeat,
    sync,
    renameoverat,
    exchangeat,
    renamenoreplaceat,
    removeat,
    syncfolder,
    openfolder,
    syncfilesystem
};

struct fault {
    seam call;
    failingcalls which;
    std::errc error;
};

template <auto member> injected injectat(const fault& each) { return injectfault<member>(each.which, each.error); }

injected inject(const fault& each)
{
    switch (each.call) {
    case seam::writeat: return injectat<&calls::writeat>(each);
    case seam::sync: return injectat<&calls::sync>(each);
    case seam::renameoverat: return injectat<&calls::renameoverat>(each);
    case seam::exchangeat: return injectat<&calls::exchangeat>(each);
    case seam::renamenoreplaceat: return injectat<&calls::renamenoreplaceat>(each);
    case seam::removeat: return injectat<&calls::removeat>(each);
    case seam::syncfolder: return injectat<&calls::syncfolder>(each);
    case seam::openfolder: return injectat<&calls::openfolder>(each);
    case seam::syncfilesystem: return injectat<&calls::syncfilesystem>(each);
    }
    throw std::logic_error("a seam without a call");
}

// tabcraft's job on the standard names; what it throws, or "" where it succeeded, with the
// notices it gave and why the job was not done where it made the pair whole from its marker.
struct outcome {
    std::string failure;
    std::vector<std::string> notices;
    std::string unfinished; // where the pair was made whole from its marker instead
};

outcome runtabcraft()
{
    outcome result;
    try {
        const mapconversion done = convertmaptables(mapsourcename, mappair, insertionname);
        result.notices = done.notices;
        result.unfinished = done.unfinished;
    } catch (const std::exception& failure) {
        result.failure = failure.what();
    }
    return result;
}

// tabcraft's job with each fault injected, each of which it must meet.
outcome runwithfaults(const std::vector<fault>& faults)
{
    std::vector<injected> made;
    made.reserve(faults.size());
    for (const fault& each : faults) {
        made.push_back(inject(each));
    }
    outcome result = runtabcraft();
    for (std::size_t at = 0; at < made.size(); ++at) {
        EXPECT_GE(made[at].calls(), *faults[at].which.numbers.begin()) << "fault " << at << " was not met";
    }
    return result;
}

// What a failed run leaves at the names: the old pair, the old pair marked unfinished, the new
// first table beside the old second one marked unfinished (with the old first one kept), the old
// first table moved aside beside the old second one marked unfinished, or the new pair.
enum class pairafter { old, oldmarked, mixedmarked, asidemarked, fresh };

struct ReplacementFaultRow {
    const char* name;
    std::vector<fault> faults;
    std::string message; // "" where the run succeeds
    pairafter pair;
};

void PrintTo(const ReplacementFaultRow& row, std::ostream* out) { *out << row.name; }

class ReplacementFault : public FolderTest, public ::testing::WithParamInterface<ReplacementFaultRow> {};

// Whatever fails, the old pair stays at the names, or the new one is whole; a pair that cannot be
// put back whole stays marked, tabgraft refuses it, and the next run mends it.
TEST_P(ReplacementFault, KeepsBothOldTablesUnlessBothNewOnesAreInPlace)
{
    const ReplacementFaultRow& row = GetParam();
    preparetabcraft();
    const outcome result = runwithfaults(row.faults);

    // A kept old file's name ends in six characters of its own.
    EXPECT_EQ(std::regex_replace(result.failure, std::regex("\\.(tmp|old)-[a-z0-9]{6}"), ".$1-XXXXXX"), row.message);
    const bytes new0 = table(readbytes("maps.dat"), false);
    const bytes new1 = table(readbytes("maps.dat"), true);
    const pairafter pair = row.pair;
    const bool kept = pair == pairafter::mixedmarked || pair == pairafter::asidemarked;
    const bool marked = kept || pair == pairafter::oldmarked;
    if (pair == pairafter::asidemarked) {
        EXPECT_FALSE(exists("maps.dat.mac.0"));
    } else {
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"),
                              pair == pairafter::fresh || pair == pairafter::mixedmarked ? new0 : oldvariant0));
    }
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), pair == pairafter::fresh ? new1 : oldvariant1));
    std::vector<std::string> left = namesin(".");
    if (kept) {
        ASSERT_FALSE(left.empty());
        EXPECT_TRUE(samebytes(readbytes(left.front()), oldvariant0)) << "the old first table is kept";
        left.erase(left.begin());
    }
    std::vector<std::string> expected = pairfolder(marked);
    if (pair == pairafter::asidemarked) {
        expected.erase(std::find(expected.begin(), expected.end(), "maps.dat.mac.0"));
    }
    EXPECT_EQ(left, expected);

    if (marked) {
        writebytes("Tarvolen", maketarget(standardtarget));
        EXPECT_EQ(tabgraftfailure(), unfinishedrefusal);
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
        std::filesystem::remove("Tarvolen");
        EXPECT_EQ(runtabcraft().failure, "");
        EXPECT_TRUE(tabcraftdone());
        EXPECT_EQ(namesin("."), pairfolder());
    }
}

// Whatever a failed run leaves marked, maps.dat gone since, the next run makes the new pair whole
// from the marker alone, says so and leaves nothing behind.
class MarkedByAFailure : public ReplacementFault {};

TEST_P(MarkedByAFailure, IsMadeWholeWithoutMapsDat)
{
    const ReplacementFaultRow& row = GetParam();
    preparetabcraft();
    const bytes source = readbytes("maps.dat");
    ASSERT_NE(runwithfaults(row.faults).failure, "");
    std::filesystem::remove("maps.dat");

    const outcome mended = runtabcraft();

    EXPECT_EQ(mended.failure, "");
    const std::string& failure = mended.unfinished;
    EXPECT_EQ(failure.rfind("cannot open maps.dat in ", 0), 0u) << failure;
    EXPECT_NE(failure.find(std::string(mendedfrommarker, std::strlen(mendedfrommarker) - 1)), std::string::npos)
        << failure;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat.mac.0", "maps.dat.mac.1"}));
    writebytes("Tarvolen", maketarget(standardtarget));
    EXPECT_EQ(tabgraftfailure(), "");
}

// A run that finds the pair marked and fails again says that it stays marked, and what will
// make it whole: the marker it found is not its own to take away.
struct MarkedAgainRow {
    const char* name;
    std::vector<fault> faults;
    std::string message;
};

void PrintTo(const MarkedAgainRow& row, std::ostream* out) { *out << row.name; }

class FailingOnAMarkedPair : public FolderTest, public ::testing::WithParamInterface<MarkedAgainRow> {};

TEST_P(FailingOnAMarkedPair, LeavesItMarkedAndSaysSo)
{
    preparetabcraft();
    const bytes marked{4, 4, 4};
    writebytes(".maps.dat.mac.1.pending", marked);

    EXPECT_EQ(runwithfaults(GetParam().faults).failure, GetParam().message);

    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    EXPECT_TRUE(exists(".maps.dat.mac.1.pending"));
    writebytes("Tarvolen", maketarget(standardtarget));
    EXPECT_EQ(tabgraftfailure(), unfinishedrefusal);
}

// As the C library says them.
const std::string ioerror = std::make_error_code(std::errc::io_error).message();
const std::string nospace = std::make_error_code(std::errc::no_space_on_device).message();
const std::string notpermitted = std::make_error_code(std::errc::operation_not_permitted).message();

const std::string untilrun = " until a run of tabcraft in this folder goes through";

const fault exchangeunsupported{seam::exchangeat, {{1}, true}, std::errc::function_not_supported};

const std::vector<ReplacementFaultRow> replacementrows{
    ReplacementFaultRow{"FullDiskInTheFirstTable",
                        {{seam::writeat, {{1}}, std::errc::no_space_on_device}},
                        "cannot write maps.dat.mac.0: " + nospace,
                        pairafter::old},
    ReplacementFaultRow{"IoErrorInTheSecondTable",
                        {{seam::writeat, {{2}}, std::errc::io_error}},
                        "cannot write maps.dat.mac.1: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"FirstSyncFails",
                        {{seam::sync, {{1}}, std::errc::io_error}},
                        "cannot sync maps.dat.mac.0 to disk: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"SecondSyncFails",
                        {{seam::sync, {{2}}, std::errc::io_error}},
                        "cannot sync maps.dat.mac.1 to disk: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"MarkingFails",
                        {{seam::renameoverat, {{1}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.1: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"SyncBeforeReplacingFails",
                        {{seam::syncfolder, {{1}}, std::errc::io_error}},
                        "cannot sync the current folder to disk before replacing maps.dat.mac.0 and "
                        "maps.dat.mac.1: " +
                            ioerror + "; nothing was replaced",
                        pairafter::old},
    ReplacementFaultRow{"ExchangeFails",
                        {{seam::exchangeat, {{1}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.0: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"SyncWhileReplacingFails",
                        {{seam::syncfolder, {{2}}, std::errc::io_error}},
                        "cannot sync the current folder to disk while replacing maps.dat.mac.0 and "
                        "maps.dat.mac.1: " +
                            ioerror +
                            "; maps.dat.mac.0 was put back as it was, but "
                            "maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished" +
                            untilrun,
                        pairafter::oldmarked},
    ReplacementFaultRow{"LastRenameFails",
                        {{seam::renameoverat, {{2}}, std::errc::operation_not_permitted}},
                        "cannot replace maps.dat.mac.1: " + notpermitted +
                            "; maps.dat.mac.0 was put back "
                            "as it was",
                        pairafter::old},
    ReplacementFaultRow{
        "LastRenameAndPuttingBackFail",
        {{seam::renameoverat, {{2}}, std::errc::io_error}, {seam::exchangeat, {{2}}, std::errc::io_error}},
        "cannot replace maps.dat.mac.1: " + ioerror +
            "; maps.dat.mac.0 is the new one and "
            "could not be put back (" +
            ioerror +
            "; the old one is kept as "
            ".maps.dat.mac.0.tmp-XXXXXX), maps.dat.mac.1 is still the old one, and maps.dat.mac.0 "
            "and maps.dat.mac.1 stay marked unfinished" +
            untilrun,
        pairafter::mixedmarked},
    ReplacementFaultRow{
        "PuttingBackFailsAfterTheSyncWhileReplacing",
        {{seam::syncfolder, {{2}}, std::errc::io_error}, {seam::exchangeat, {{2}}, std::errc::io_error}},
        "cannot sync the current folder to disk while replacing maps.dat.mac.0 and "
        "maps.dat.mac.1: " +
            ioerror +
            "; maps.dat.mac.0 is the new one and could not be put "
            "back (" +
            ioerror +
            "; the old one is kept as .maps.dat.mac.0.tmp-XXXXXX), "
            "maps.dat.mac.1 is still the old one, and maps.dat.mac.0 and maps.dat.mac.1 stay marked "
            "unfinished" +
            untilrun,
        pairafter::mixedmarked},
    // The first table is back, but the folder's sync that would make it durable fails: the
    // marker must stay, or a power cut could bring back the new first table unmarked.
    ReplacementFaultRow{
        "PuttingBackCannotBeMadeDurable",
        {{seam::renameoverat, {{2}}, std::errc::io_error}, {seam::syncfolder, {{3}}, std::errc::io_error}},
        "cannot replace maps.dat.mac.1: " + ioerror +
            "; maps.dat.mac.0 was put back as it was, but maps.dat.mac.0 and maps.dat.mac.1 stay "
            "marked unfinished" +
            untilrun,
        pairafter::oldmarked},
    ReplacementFaultRow{"SyncAfterReplacingFails",
                        {{seam::syncfolder, {{3}}, std::errc::io_error}},
                        "cannot sync the current folder to disk after replacing maps.dat.mac.0 and "
                        "maps.dat.mac.1: " +
                            ioerror,
                        pairafter::fresh},
    // Where two names cannot be swapped in one step (some FUSE filesystems, Windows): the old
    // first table is moved aside, and the new one renamed in.
    ReplacementFaultRow{"ExchangeUnsupported", {exchangeunsupported}, "", pairafter::fresh},
    ReplacementFaultRow{"MovingAsideFails",
                        {exchangeunsupported, {seam::renamenoreplaceat, {{1}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.0: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"RenamingInAfterMovingAsideFails",
                        {exchangeunsupported, {seam::renameoverat, {{2}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.0: " + ioerror,
                        pairafter::old},
    ReplacementFaultRow{"RenamingInAndPuttingBackFail",
                        {exchangeunsupported,
                         {seam::renameoverat, {{2}}, std::errc::io_error},
                         {seam::renamenoreplaceat, {{2}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.0: " + ioerror +
                            "; its old file is kept as "
                            ".maps.dat.mac.0.old-XXXXXX and could not be put back, so maps.dat.mac.0 and "
                            "maps.dat.mac.1 stay marked unfinished" +
                            untilrun,
                        pairafter::asidemarked},
    ReplacementFaultRow{"LastRenameFailsAfterMovingAside",
                        {exchangeunsupported, {seam::renameoverat, {{3}}, std::errc::operation_not_permitted}},
                        "cannot replace maps.dat.mac.1: " + notpermitted +
                            "; maps.dat.mac.0 was put back "
                            "as it was",
                        pairafter::old}};

INSTANTIATE_TEST_SUITE_P(Calls, ReplacementFault, ::testing::ValuesIn(replacementrows),
                         [](const auto& row) { return std::string(row.param.name); });

// The rows whose run leaves the pair marked.
std::vector<ReplacementFaultRow> markingrows()
{
    std::vector<ReplacementFaultRow> rows;
    std::copy_if(
        replacementrows.begin(), replacementrows.end(), std::back_inserter(rows),
        [](const ReplacementFaultRow& row) { return row.pair != pairafter::old && row.pair != pairafter::fresh; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Marking, MarkedByAFailure, ::testing::ValuesIn(markingrows()),
                         [](const auto& row) { return std::string(row.param.name); });

const std::vector<MarkedAgainRow> markedagainrows{
    MarkedAgainRow{"MarkingFails",
                   {{seam::renameoverat, {{1}}, std::errc::io_error}},
                   "cannot replace maps.dat.mac.1: " + ioerror +
                       "; nothing was replaced, and maps.dat.mac.0 and maps.dat.mac.1 stay "
                       "marked unfinished" +
                       untilrun},
    MarkedAgainRow{"SyncBeforeReplacingFails",
                   {{seam::syncfolder, {{1}}, std::errc::io_error}},
                   "cannot sync the current folder to disk before replacing maps.dat.mac.0 and "
                   "maps.dat.mac.1: " +
                       ioerror +
                       "; nothing was replaced, and maps.dat.mac.0 and maps.dat.mac.1 stay "
                       "marked unfinished" +
                       untilrun},
    MarkedAgainRow{"LastRenameFails",
                   {{seam::renameoverat, {{2}}, std::errc::operation_not_permitted}},
                   "cannot replace maps.dat.mac.1: " + notpermitted +
                       "; maps.dat.mac.0 was put back as it was, but maps.dat.mac.0 and "
                       "maps.dat.mac.1 stay marked unfinished" +
                       untilrun}};

INSTANTIATE_TEST_SUITE_P(Calls, FailingOnAMarkedPair, ::testing::ValuesIn(markedagainrows),
                         [](const auto& row) { return std::string(row.param.name); });

// A first run, with no old tables at the names, that fails part way: the line says what its
// rollback really did (the new first table removed again; no old one kept anywhere), and the
// next run makes the pair.
struct FirstRunRow {
    const char* name;
    std::vector<fault> faults;
    std::string message;
    std::vector<std::string> left; // the names in the folder afterwards
};

void PrintTo(const FirstRunRow& row, std::ostream* out) { *out << row.name; }

class FirstRunFault : public FolderTest, public ::testing::WithParamInterface<FirstRunRow> {};

TEST_P(FirstRunFault, SaysWhatItsRollbackDidAndTheNextRunMakesThePair)
{
    const FirstRunRow& row = GetParam();
    writebytes("maps.dat", makesource(fullsourcelength));

    const outcome result = runwithfaults(row.faults);

    EXPECT_EQ(result.failure, row.message);
    EXPECT_EQ(namesin("."), row.left);
    if (exists("maps.dat.mac.0")) {
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(readbytes("maps.dat"), false)));
    }
    EXPECT_EQ(runtabcraft().failure, "");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FirstRunFault,
    ::testing::Values(
        FirstRunRow{"LastRenameFails",
                    {{seam::renameoverat, {{2}}, std::errc::operation_not_permitted}},
                    "cannot replace maps.dat.mac.1: " + notpermitted +
                        "; the new maps.dat.mac.0 was removed again, since there was none before",
                    {"maps.dat"}},
        FirstRunRow{
            "SyncWhileReplacingFails",
            {{seam::syncfolder, {{2}}, std::errc::io_error}},
            "cannot sync the current folder to disk while replacing maps.dat.mac.0 and maps.dat.mac.1: " + ioerror +
                "; the new maps.dat.mac.0 was removed again, since there was none before, but "
                "maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished" +
                untilrun,
            {".maps.dat.mac.1.pending", "maps.dat"}},
        FirstRunRow{"LastRenameAndRemovingFail",
                    {{seam::renameoverat, {{2}}, std::errc::io_error}, {seam::removeat, {{1}}, std::errc::io_error}},
                    "cannot replace maps.dat.mac.1: " + ioerror +
                        "; maps.dat.mac.0 is the new one and could not be "
                        "removed again (" +
                        ioerror +
                        "; there was no old one), maps.dat.mac.1 does not exist yet, "
                        "and maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished" +
                        untilrun,
                    {".maps.dat.mac.1.pending", "maps.dat", "maps.dat.mac.0"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A run that mends a pair marked unfinished, and fails: whatever its rollback undoes, the marker
// stays, since the pair under it is still the mixed one an earlier run left; tabgraft refuses
// it, the line says so, and the next run mends it.
class MarkedPairFault : public FolderTest, public ::testing::WithParamInterface<MarkedAgainRow> {};

TEST_P(MarkedPairFault, LeavesThePairMarked)
{
    preparetabcraft();
    // The new first table beside the old second one, marked: putting back failed.
    const outcome first = runwithfaults(
        {{seam::renameoverat, {{2}}, std::errc::io_error}, {seam::exchangeat, {{2}}, std::errc::io_error}});
    ASSERT_NE(first.failure, "");
    ASSERT_TRUE(exists(".maps.dat.mac.1.pending"));
    const bytes mixed0 = readbytes("maps.dat.mac.0");

    const outcome mend = runwithfaults(GetParam().faults);

    EXPECT_EQ(mend.failure, GetParam().message);
    EXPECT_TRUE(exists(".maps.dat.mac.1.pending")) << "the marker went, and the pair under it is mixed";
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), mixed0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    writebytes("Tarvolen", maketarget(standardtarget));
    EXPECT_EQ(tabgraftfailure(), unfinishedrefusal);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
    std::filesystem::remove("Tarvolen");
    EXPECT_EQ(runtabcraft().failure, "");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
}

INSTANTIATE_TEST_SUITE_P(Calls, MarkedPairFault, ::testing::ValuesIn(markedagainrows),
                         [](const auto& row) { return std::string(row.param.name); });

// A folder that cannot be opened (as one of mode 0333 cannot by a user who is not its owner) is
// synced through its filesystem, by a file open on it; where that cannot be had either, the run
// says that a power cut could still undo the replacement.
struct UnopenedFolderRow {
    const char* name;
    std::vector<fault> faults; // besides the folder's opens failing
    std::string message;
    std::vector<std::string> notices;
    pairafter pair;
};

void PrintTo(const UnopenedFolderRow& row, std::ostream* out) { *out << row.name; }

class UnopenedFolder : public FolderTest, public ::testing::WithParamInterface<UnopenedFolderRow> {};

TEST_P(UnopenedFolder, IsSyncedThroughItsFilesystem)
{
    const UnopenedFolderRow& row = GetParam();
    preparetabcraft();
    outcome result;
    int filesystemsyncs = 0;
    {
        const failingcall<&calls::openfolder> unopened({{1}, true}, std::errc::permission_denied);
        if (row.faults.empty()) {
            const failingcall<&calls::syncfilesystem> counted(failingcalls{}, std::errc::io_error); // fails none
            result = runtabcraft();
            filesystemsyncs = counted.calls();
        } else {
            result = runwithfaults(row.faults);
        }
        EXPECT_GE(unopened.calls(), 1);
    }

    EXPECT_EQ(result.failure, row.message);
    EXPECT_EQ(result.notices, row.notices);
    if (row.faults.empty()) {
        EXPECT_GE(filesystemsyncs, 3) << "before, while and after replacing the pair";
    }
    expecttabcraftdoneorold(row.pair == pairafter::fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnopenedFolder,
    ::testing::Values(UnopenedFolderRow{"Synced", {}, "", {}, pairafter::fresh},
                      UnopenedFolderRow{
                          "NoFilesystemSync",
                          {{seam::syncfilesystem, {{1}, true}, std::errc::function_not_supported}},
                          "",
                          {"the current folder cannot be opened (" +
                           std::make_error_code(std::errc::permission_denied).message() +
                           ") and nothing else here can make the new maps.dat.mac.0 and maps.dat.mac.1 durable: a "
                           "power cut could still undo their replacement"},
                          pairafter::fresh},
                      UnopenedFolderRow{"FilesystemSyncFails",
                                        {{seam::syncfilesystem, {{1}}, std::errc::io_error}},
                                        "cannot sync the current folder to disk before replacing maps.dat.mac.0 and "
                                        "maps.dat.mac.1: " +
                                            ioerror + "; nothing was replaced",
                                        {},
                                        pairafter::old}),
    [](const auto& row) { return std::string(row.param.name); });

// A run killed where names cannot be exchanged, after it moved the old first table aside and
// before the new one took its name: the next run mends the pair, and the new first table takes
// the owner, mode and attributes of the old one it finds moved aside.
class KilledAfterMovingAside : public FolderTest {};

TEST_F(KilledAfterMovingAside, TheRunThatMendsThePairKeepsTheOldTablesAttributes)
{
    preparetabcraft();
    ASSERT_EQ(chmod("maps.dat.mac.0", 0640), 0);
#if defined(__linux__)
    const bool attributes = setxattr("maps.dat.mac.0", "user.kept", "yes", 3, 0) == 0;
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const failingcall<&calls::exchangeat> noexchange({{1}, true}, std::errc::function_not_supported);
        // The first rename marks the pair; the second would put the new first table in place.
        const replacedcall<&calls::renameoverat> killed(
            [](const platform::folderat& folder, const std::string& from, const std::string& to) {
                static int renames = 0;
                if (++renames == 2) {
                    _exit(9);
                }
                return replacedcall<&calls::renameoverat>::original(folder, from, to);
            });
        runtabcraft();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the run was not stopped at the rename";
    ASSERT_FALSE(exists("maps.dat.mac.0")) << "the old first table is not moved aside";

    EXPECT_EQ(runtabcraft().failure, "");

    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
    struct stat status0 {};
    ASSERT_EQ(stat("maps.dat.mac.0", &status0), 0);
    EXPECT_EQ(status0.st_mode & 07777, 0640u);
#if defined(__linux__)
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(getxattr("maps.dat.mac.0", "user.kept", value, sizeof value), 3);
        EXPECT_EQ(std::string(value), "yes");
    }
#endif
}

} // namespace
