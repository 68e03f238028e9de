// The pair's replacement with a platform call failing in-process (faultseam.hpp): writes,
// syncs and renames that fail at each step, and what each failure leaves at the names.

#include "replacementfaults.hpp"

namespace {

// One way for the replacement to fail and what it must leave. Both test suites take their rows
// from the same table, so a new row of a marking kind is run by the two of them.
struct ReplacementFaultRow {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Each fault names a call, which of its uses in the run fail, counted from 1, and the error
    // given. So {seam::exchangeat, {{2, 3}}, std::errc::io_error} lets the first exchange through
    // and fails the next two.
    std::vector<fault> faults;
    // The whole text, compared for equality. The random ending of a kept file is written here as
    // XXXXXX.
    std::string message; // "" where the run succeeds
    // Decides every check on the folder after the run: which table is at each name, whether an old
    // one is kept elsewhere, and whether the pair is marked.
    pairafter pair;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's own namespace.
// Without it a failing test would show the row as raw bytes.
void PrintTo(const ReplacementFaultRow& row, std::ostream* out) { *out << row.name; }

class ReplacementFault : public FolderTest, public ::testing::WithParamInterface<ReplacementFaultRow> {};

// Whatever fails, the old pair stays at the names, or the new one is whole; a pair that cannot be
// put back whole stays marked, tabgraft refuses it, and the next run mends it.
TEST_P(ReplacementFault, KeepsBothOldTablesUnlessBothNewOnesAreInPlace)
{
    const ReplacementFaultRow& row = GetParam();
    preparetabcraft();
    // The faults apply to this run; the later runs in this test pass none, so they can mend what
    // this one left.
    const outcome result = runwithfaults(row.faults);

    // A kept old file's name ends in six characters of its own.
    EXPECT_EQ(std::regex_replace(result.failure, std::regex("\\.(tmp|old)-[a-z0-9]{6}"), ".$1-XXXXXX"), row.message);
    // The expected new tables are worked out from maps.dat itself, false giving the first table
    // and true the second.
    const bytes new0 = table(readbytes("maps.dat"), false);
    const bytes new1 = table(readbytes("maps.dat"), true);
    const pairafter pair = row.pair;
    // In these two states the old first table survives only under a name of its own: .tmp- when it
    // was exchanged out and could not be exchanged back, .old- when it was moved aside and could
    // not be returned.
    const bool kept = pair == pairafter::mixedmarked || pair == pairafter::asidemarked;
    // Four of the six states are marked. A new marked state has to be added here as well, or the
    // mending below would be skipped for it.
    const bool marked = kept || pair == pairafter::oldmarked || pair == pairafter::freshmarked;
    const bool fresh = pair == pairafter::fresh || pair == pairafter::freshmarked;
    // The old first table was moved away and the new one never renamed in, so nothing is at the
    // first name.
    if (pair == pairafter::asidemarked) {
        EXPECT_FALSE(exists("maps.dat.mac.0"));
    } else {
        EXPECT_TRUE(
            samebytes(readbytes("maps.dat.mac.0"), fresh || pair == pairafter::mixedmarked ? new0 : oldvariant0));
    }
    // The second table is replaced last, so a mixed pair is new at the first name and old at the
    // second, never the other way round.
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), fresh ? new1 : oldvariant1));
    std::vector<std::string> left = namesin(".");
    if (kept) {
        // Stops the test here when the folder is empty, since front() on an empty vector is
        // undefined.
        ASSERT_FALSE(left.empty());
        EXPECT_TRUE(samebytes(readbytes(left.front()), oldvariant0)) << "the old first table is kept";
        // The kept file's ending differs from run to run and cannot be in the expected list, so it
        // is checked by its contents and taken out. This relies on it coming first among the
        // names.
        left.erase(left.begin());
    }
    std::vector<std::string> expected = pairfolder(marked);
    if (pair == pairafter::asidemarked) {
        expected.erase(std::find(expected.begin(), expected.end(), "maps.dat.mac.0"));
    }
    // The full listing is compared, so a temporary file left by the failed run fails the test even
    // when both tables are right.
    EXPECT_EQ(left, expected);

    if (marked) {
        // Tarvolen is made only after the listing was compared and removed before the last one, so
        // neither list has to allow for it.
        writebytes("Tarvolen", maketarget(standardtarget));
        EXPECT_EQ(tabgraftfailure(), unfinishedrefusal);
        // The refusal has to come before any write: Tarvolen must still hold the same bytes.
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), maketarget(standardtarget)));
        std::filesystem::remove("Tarvolen");
        EXPECT_EQ(runtabcraft().failure, "");
        EXPECT_TRUE(tabcraftdone());
        // Mending must also clear away the marker and any kept old table, not just put the right
        // tables in place.
        EXPECT_EQ(namesin("."), pairfolder());
    }
}

// Whatever a failed run leaves marked, maps.dat gone since, the next run makes the new pair whole
// from the marker alone, says so and leaves nothing behind.
class MarkedByAFailure : public ReplacementFault {};

// A suite of its own, because GoogleTest runs every TEST_P of a suite with all its rows. Under
// ReplacementFault this would also get rows such as ExchangeUnsupported, whose run succeeds and
// leaves nothing to mend.
TEST_P(MarkedByAFailure, IsMadeWholeWithoutMapsDat)
{
    const ReplacementFaultRow& row = GetParam();
    preparetabcraft();
    // Read before maps.dat is removed, as the expected tables can no longer be worked out from the
    // folder afterwards.
    const bytes source = readbytes("maps.dat");
    // If the faults stopped biting, the run would leave a finished pair and the checks below would
    // prove nothing, so the test ends here.
    ASSERT_NE(runwithfaults(row.faults).failure, "");
    std::filesystem::remove("maps.dat");

    const outcome mended = runtabcraft();

    // The missing maps.dat is not reported as this run's failure; what the run says about it comes
    // in the outcome's unfinished text.
    EXPECT_EQ(mended.failure, "");
    const std::string& failure = mended.unfinished;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failure.rfind("cannot open maps.dat in ", 0), 0u) << failure;
    // Looks for the text without its last character, so what follows it in the message may differ.
    EXPECT_NE(failure.find(std::string(mendedfrommarker, std::strlen(mendedfrommarker) - 1)), std::string::npos)
        << failure;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
    // Any kept old table, under either ending, must be gone too.
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat.mac.0", "maps.dat.mac.1"}));
    // The counterpart of the refusal in the other test: once mended, the pair is accepted.
    writebytes("Tarvolen", maketarget(standardtarget));
    EXPECT_EQ(tabgraftfailure(), "");
}

// The numbers depend on the order of steps. In a plain run exchange 1 puts in the first table, 2
// the second, and 3 happens only to put the first back after 2 failed. Without hard links the
// folder's second sync comes before the second table's turn, so there exchange 2 is already the
// putting back. Where exchange is unsupported, renameoverat 1 still marks, 2 renames the first
// table in and 3 the second. Adding or moving a call in the replacement shifts these counts.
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
    // Both tables are in place, the marker still a name of the second: it stays until that is
    // durable.
    ReplacementFaultRow{"SyncWhileReplacingFails",
                        {{seam::syncfolder, {{2}}, std::errc::io_error}},
                        "cannot sync the current folder to disk while replacing maps.dat.mac.0 and "
                        "maps.dat.mac.1: " +
                            ioerror +
                            "; both are the new tables, but maps.dat.mac.0 and maps.dat.mac.1 stay marked "
                            "unfinished" +
                            untilrun,
                        pairafter::freshmarked},
    // Where the folder takes no hard links, the marker is renamed over the second once the first
    // is durable: the first is put back, and the mark cannot be lifted durably.
    ReplacementFaultRow{"SyncWhileReplacingFailsWithoutHardLinks",
                        {withouthardlinks, {seam::syncfolder, {{2}}, std::errc::io_error}},
                        "cannot sync the current folder to disk while replacing maps.dat.mac.0 and "
                        "maps.dat.mac.1: " +
                            ioerror +
                            "; maps.dat.mac.0 was put back as it was, but "
                            "maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished" +
                            untilrun,
                        pairafter::oldmarked},
    ReplacementFaultRow{"LastExchangeFails",
                        {{seam::exchangeat, {{2}}, std::errc::operation_not_permitted}},
                        "cannot replace maps.dat.mac.1: " + notpermitted +
                            "; maps.dat.mac.0 was put back "
                            "as it was",
                        pairafter::old},
    ReplacementFaultRow{"LastExchangeAndPuttingBackFail",
                        {{seam::exchangeat, {{2, 3}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.1: " + ioerror +
                            "; maps.dat.mac.0 is the new one and "
                            "could not be put back (" +
                            ioerror +
                            "; the old one is kept as "
                            ".maps.dat.mac.0.tmp-XXXXXX), maps.dat.mac.1 is still the old one, and maps.dat.mac.0 "
                            "and maps.dat.mac.1 stay marked unfinished" +
                            untilrun,
                        pairafter::mixedmarked},
    ReplacementFaultRow{"PuttingBackFailsAfterTheSyncWhileReplacing",
                        {withouthardlinks,
                         {seam::syncfolder, {{2}}, std::errc::io_error},
                         {seam::exchangeat, {{2}}, std::errc::io_error}},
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
        {{seam::exchangeat, {{2}}, std::errc::io_error}, {seam::syncfolder, {{2}}, std::errc::io_error}},
        "cannot replace maps.dat.mac.1: " + ioerror +
            "; maps.dat.mac.0 was put back as it was, but maps.dat.mac.0 and maps.dat.mac.1 stay "
            "marked unfinished" +
            untilrun,
        pairafter::oldmarked},
    ReplacementFaultRow{"UnmarkingFails",
                        {{seam::removeat, {{1}}, std::errc::io_error}},
                        "cannot replace maps.dat.mac.1: " + ioerror +
                            "; both are the new tables, but maps.dat.mac.0 and maps.dat.mac.1 stay marked "
                            "unfinished" +
                            untilrun,
                        pairafter::freshmarked},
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

// Gives names such as
// Calls/ReplacementFault.KeepsBothOldTablesUnlessBothNewOnesAreInPlace/FirstSyncFails in place of
// an index, so a row can be picked by a filter and keeps its name when others are added.
INSTANTIATE_TEST_SUITE_P(Calls, ReplacementFault, ::testing::ValuesIn(replacementrows),
                         [](const auto& row) { return std::string(row.param.name); });

// The rows whose run leaves the pair marked.
std::vector<ReplacementFaultRow> markingrows()
{
    std::vector<ReplacementFaultRow> rows;
    // Chosen by the state left, not by whether the run failed: SyncAfterReplacingFails reports an
    // error but ends fresh and is left out. Seven of the twenty rows pass. Any state other than
    // old and fresh counts as marked, which must agree with the marked states named in the first
    // test.
    std::copy_if(
        replacementrows.begin(), replacementrows.end(), std::back_inserter(rows),
        [](const ReplacementFaultRow& row) { return row.pair != pairafter::old && row.pair != pairafter::fresh; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Marking, MarkedByAFailure, ::testing::ValuesIn(markingrows()),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
