// Two runs at once that share a table: one stopped by strace after each of its steps until the
// other has met it, and both started together over and over. However they meet, neither leaves
// nor reports half of one pair beside half of another, and a run that waits says so. In one
// folder, through names that lead into another, and in a folder that cannot be read (0333).

#include "turns.hpp"

using std::filesystem::path;

// The names are changed to lead into another folder while a run locks the folders they led to:
// the run follows them again once it holds those, and takes the lock of the new folder too, so it
// waits there for the run that works in that folder.
TEST_F(HeldRuns, ARunFollowsNamesChangedWhileItLocksAndWaitsWhereTheyLeadNow)
{
    const path here = std::filesystem::current_path();
    for (const char* folder : {"A", "T", "U"}) {
        std::filesystem::create_directory(here / folder);
    }
    const bytes old = sourcemarked(0x11);
    const bytes mine = sourcemarked(0x5a);
    const bytes theirs = sourcemarked(0xa5);
    writepair(here / "T", old);
    writepair(here / "U", old);
    writebytes((here / "U" / "maps.dat").string(), theirs);
    writebytes((here / "A" / "maps.dat").string(), mine);
    const auto leadinto = [&here](const char* folder) {
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            std::filesystem::create_symlink(std::string("../") + folder + "/" + name, here / "A" / "next");
            std::filesystem::rename(here / "A" / "next", here / "A" / name);
        }
    };
    leadinto("T");

    // The run in U holds U's lock, stopped after its first sync, while the run in A stops just
    // after it locked T, where the names led when it began.
    const stoppedrun inU = stopat(here / "U", tabcraftprogram(), {"fsync", 1, "fsync of the first table"}, {}, "U");
    const stoppedrun inA = stopat(here / "A", tabcraftprogram(), {"flock", 1, "the first flock"});
    leadinto("U");
    inA.letgo();
    letgoonceothermet(inU, inA.strace);
    const programrun runA = finishprogram(inA.strace);
    const programrun runU = finishprogram(inU.strace);

    EXPECT_EQ(runA.status, 0) << runA.err;
    EXPECT_EQ(runA.err, waitingline(inU.tool)) << "the run in A did not wait for the one in U";
    EXPECT_EQ(runU.status, 0) << runU.err;
    EXPECT_EQ(pairin(here / "U", {mine}), pairstate::whole);
    EXPECT_EQ(pairin(here / "T", {old}), pairstate::whole) << "the folder the names left was changed";
    EXPECT_EQ(namesin(here / "U"), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// Each run held at each step of the other: in one folder, where the names of one folder lead
// into the other, or in one folder that they may write and search but not read. The pair is whole
// afterwards, both runs report success, and a run that met the other's lock says it waited.
enum class where {
    onefolder,  // both runs in "T"
    linked,     // one in "T", one in "A", whose table names are links into "T"
    unreadable, // both in "T", mode 0333, as uid 65534
};

struct Meeting {
    const char* name;
    where folders;
};

void PrintTo(const Meeting& row, std::ostream* out) { *out << row.name; }

class HeldAtEachStep : public HeldRuns, public ::testing::WithParamInterface<Meeting> {
protected:
    void SetUp() override
    {
        HeldRuns::SetUp();
        if (IsSkipped()) {
            return;
        }
        tables = std::filesystem::current_path() / "T";
        links = std::filesystem::current_path() / "A";
        std::filesystem::create_directory(tables);
        if (GetParam().folders == where::linked) {
            std::filesystem::create_directory(links);
            std::filesystem::create_symlink("../T/maps.dat.mac.0", links / "maps.dat.mac.0");
            std::filesystem::create_symlink("../T/maps.dat.mac.1", links / "maps.dat.mac.1");
        }
        if (GetParam().folders != where::unreadable) {
            return;
        }
        const passwd* user = getpwuid(otheruser); // NOLINT(concurrency-mt-unsafe): the tests run one at a time
        if (geteuid() != 0 || user == nullptr) {
            GTEST_SKIP() << "needs root and a name for uid 65534, to run the tools as a user a 0333 folder stops";
        }
        if (const std::string why = whyotheruserisunable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        asuser = {"-u", user->pw_name};
        heldprogram = programforotheruser(tabcraftprogram()); // the build may lie where that user cannot go
        std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
        std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    }

    void TearDown() override
    {
        if (unreadable() && exists(tables.string())) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        HeldRuns::TearDown();
    }

    // T holds the tables made from first and maps.dat; A (where the names are links) its own
    // maps.dat, second.
    static bool unreadable() { return GetParam().folders == where::unreadable; }

    void prepare()
    {
        if (unreadable()) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        writebytes((tables / "maps.dat").string(), first);
        writepair(tables, sourcemarked(0x11));
        if (GetParam().folders == where::linked) {
            writebytes((links / "maps.dat").string(), second);
        }
        if (!unreadable()) {
            return;
        }
        for (const auto& entry : std::filesystem::directory_iterator(tables)) {
            chown(entry.path().c_str(), otheruser, othergroup);
        }
        chown(tables.c_str(), otheruser, othergroup);
        std::filesystem::permissions(tables, std::filesystem::perms(0333));
    }

    // The other run: in the folder the held one is not in; or, in one folder, from a maps.dat
    // that another version replaced meanwhile.
    runningprogram startother(const path& folder)
    {
        if (GetParam().folders != where::linked) {
            writebytes((tables / "maps.dat.next").string(), second);
            chown((tables / "maps.dat.next").c_str(), otheruser, othergroup);
            std::filesystem::rename(tables / "maps.dat.next", tables / "maps.dat");
        }
        return startin(folder, unreadable() ? asotheruser({tabcraftprogram()}) : toolcommand(tabcraftprogram()),
                       aside / "other");
    }

    void meet(const path& heldin, const path& otherin)
    {
        prepare();
        const std::vector<tracedcall> calls = [&] {
            const enteredfolder entered(heldin);
            return tracecalls(heldprogram, aside, asuser);
        }();
        const std::vector<tracedcall> steps = stepsof(calls);
        ASSERT_GE(steps.size(), 8u) << "the lock, both temporaries, the marker, the renames and the syncs";

        for (const tracedcall& step : steps) {
            SCOPED_TRACE("held in " + heldin.filename().string() + " at " + step.line);
            prepare();
            const stoppedrun held = stopat(heldin, heldprogram, step, asuser);
            const runningprogram other = startother(otherin);
            letgoonceothermet(held, other);
            const programrun otherrun = finishprogram(other);
            const programrun heldrun = finishprogram(held.strace);

            EXPECT_EQ(heldrun.status, 0) << heldrun.err;
            EXPECT_EQ(otherrun.status, 0) << otherrun.err;
            EXPECT_EQ(heldrun.out, "File converted.\n");
            EXPECT_EQ(otherrun.out, "File converted.\n");
            const pairstate now = pairin(tables, {first, second});
            EXPECT_EQ(now, pairstate::whole) << describe(now);
            EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
            if (holdslockafter(calls, step, tables.string())) {
                EXPECT_EQ(otherrun.err, waitingline(held.tool)) << "the other run did not wait for the held one";
            } else {
                EXPECT_EQ(otherrun.err, "") << "the other run waited for a run that held no lock";
            }
        }
    }

    path tables;
    path links;
    std::vector<std::string> asuser;
    std::string heldprogram = tabcraftprogram(); // the held run's tool, as the user it runs as can start it
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
};

TEST_P(HeldAtEachStep, LeavesAWholePairAndTwoTrueLines)
{
    const bool linked = GetParam().folders == where::linked;
    meet(tables, linked ? links : tables);
    if (linked) {
        meet(links, tables);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, HeldAtEachStep,
                         ::testing::Values(Meeting{"OneFolder", where::onefolder},
                                           Meeting{"NamesLeadIntoAnotherFolder", where::linked},
                                           Meeting{"UnreadableFolder", where::unreadable}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two runs started together, over and over, in one folder or in a folder whose names lead into
// the other's: every time both succeed and the pair is whole, with nothing left beside it. On
// Windows (under Wine) too, where folders take no flock.
class TabcraftRunsStartedTogether : public FolderTest, public ::testing::WithParamInterface<Meeting> {};

TEST_P(TabcraftRunsStartedTogether, NeverLeaveOrReportAMixedPair)
{
    const bool linked = GetParam().folders == where::linked;
    if (linked && launched()) {
        GTEST_SKIP() << "symbolic links are POSIX fixtures";
    }
    const path tables = std::filesystem::current_path() / "T";
    const path links = std::filesystem::current_path() / "A";
    std::filesystem::create_directory(tables);
    std::filesystem::create_directory(aside / "first");
    std::filesystem::create_directory(aside / "second");
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
    if (linked) {
        std::filesystem::create_directory(links);
        std::filesystem::create_symlink("../T/maps.dat.mac.0", links / "maps.dat.mac.0");
        std::filesystem::create_symlink("../T/maps.dat.mac.1", links / "maps.dat.mac.1");
        writebytes((links / "maps.dat").string(), second);
    }
    const int rounds = launched() ? 10 : 40;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writebytes((tables / "maps.dat").string(), first);
        writepair(tables, sourcemarked(0x11));
        const runningprogram one = startin(tables, toolcommand(tabcraftprogram()), aside / "first");
        const runningprogram two = startin(linked ? links : tables, toolcommand(tabcraftprogram()), aside / "second");
        const programrun onerun = finishprogram(one);
        const programrun tworun = finishprogram(two);

        EXPECT_EQ(onerun.status, 0) << onerun.err;
        EXPECT_EQ(tworun.status, 0) << tworun.err;
        const pairstate now = pairin(tables, {first, second});
        ASSERT_EQ(now, pairstate::whole) << describe(now);
        EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TabcraftRunsStartedTogether,
                         ::testing::Values(Meeting{"OneFolder", where::onefolder},
                                           Meeting{"NamesLeadIntoAnotherFolder", where::linked}),
                         [](const auto& row) { return std::string(row.param.name); });
