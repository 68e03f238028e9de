// Failing runs where the pair was marked before they began or is theirs alone: a run that finds
// the pair marked and fails again, a first run with no old tables, a run that mends a marked pair
// and fails, a folder that cannot be opened, and a run killed after it moved a table aside.

#include "replacementfaults.hpp"

namespace {

using platform::calls;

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
    MarkedAgainRow{"LastExchangeFails",
                   {{seam::exchangeat, {{2}}, std::errc::operation_not_permitted}},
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
    ::testing::Values(FirstRunRow{"LastRenameFails",
                                  {{seam::renamenoreplaceat, {{2}}, std::errc::operation_not_permitted}},
                                  "cannot replace maps.dat.mac.1: " + notpermitted +
                                      "; the new maps.dat.mac.0 was removed again, since there was none before",
                                  {"maps.dat"}},
                      FirstRunRow{
                          "SyncWhileReplacingFails",
                          {{seam::syncfolder, {{2}}, std::errc::io_error}},
                          "cannot sync the current folder to disk while replacing maps.dat.mac.0 and maps.dat.mac.1: " +
                              ioerror +
                              "; the new maps.dat.mac.0 was removed again, since there was none before, but "
                              "maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished" +
                              untilrun,
                          {".maps.dat.mac.1.pending", "maps.dat"}},
                      FirstRunRow{"LastRenameAndRemovingFail",
                                  {{seam::renamenoreplaceat, {{2}}, std::errc::io_error},
                                   {seam::removeat, {{1}}, std::errc::io_error}},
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
    const outcome first = runwithfaults({{seam::exchangeat, {{2, 3}}, std::errc::io_error}});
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
