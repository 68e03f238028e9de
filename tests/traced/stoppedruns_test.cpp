// Runs stopped by SIGSTOP at a traced call and continued once the other says it waits: two
// tabgraft runs on one Tarvolen, two users in a folder that cannot be read, and what another
// user planted at the lock file's name.

#include "turns.hpp"

using std::filesystem::path;

// Runs stopped, not delayed: strace stops the tool (SIGSTOP) just after the call given, and it
// goes on only once the test continues it, so the other run certainly meets it there.
class StoppedRuns : public HeldRuns {
protected:
    // The program started in the folder given, stopped just after the nth call of the name.
    stoppedrun startstoppedin(const path& folder, const std::string& program, const std::string& call, int occurrence)
    {
        std::filesystem::create_directories(aside / "held");
        const enteredfolder entered(folder);
        return startstopped(program, {call, occurrence, "its call of " + call}, aside / "held");
    }

    // Continues the stopped run once the other has said that it waits (or has ended), and waits
    // for both.
    static std::pair<programrun, programrun> continuewhenwaiting(const stoppedrun& stopped, const runningprogram& other)
    {
        EXPECT_TRUE(waituntilmetorended(other)) << "the other run neither waited nor ended";
        stopped.letgo();
        const programrun otherrun = finishprogram(other);
        return {finishprogram(stopped.strace), otherrun};
    }
};

// Two tabgraft runs on one Tarvolen: the first stopped after its first write (the first table
// in, the second not), a tabcraft makes a new pair meanwhile, and a second tabgraft inserts it.
// The second waits for the first, says so, and Tarvolen ends with the new pair whole; without
// the lock on Tarvolen it would hold the new first table and the old second.
TEST_F(StoppedRuns, TwoTabgraftRunsNeverMixTheirPairsInTarvolen)
{
    const bytes before = sourcemarked(0x11);
    const bytes after = sourcemarked(0x5a);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat", after);
    writepair(".", before);
    writebytes("Tarvolen", target);
    // Its first write into Tarvolen comes after those into its journal.
    const tracedcall firstwrite = findcall(tracecalls(tabgraftprogram(), aside), {{"pwrite64(", "/Tarvolen>"}});
    std::filesystem::remove(".Tarvolen.original");
    writebytes("Tarvolen", target);

    const stoppedrun first = startstoppedin(".", tabgraftprogram(), "pwrite64", firstwrite.occurrence);
    const bytes untouched(target.begin() + variant1offset, target.begin() + variant1offset + tablelength);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(before, false), untouched)))
        << "the first run was to be stopped between its two writes";
    const programrun crafted = runtool(tabcraftprogram(), aside / "other");
    ASSERT_EQ(crafted.status, 0) << crafted.err;
    const runningprogram second = startprogram(toolcommand(tabgraftprogram()), aside / "other");
    const auto [firstrun, secondrun] = continuewhenwaiting(first, second);

    EXPECT_EQ(firstrun.status, 0) << firstrun.err;
    EXPECT_EQ(firstrun.out, "Mapdata inserted.\n");
    EXPECT_EQ(secondrun.status, 0) << secondrun.err;
    EXPECT_EQ(secondrun.out, "Mapdata inserted.\n");
    EXPECT_EQ(secondrun.err,
              "tabgraft: another run of tabgraft (process " + std::to_string(first.tool) + ") is using Tarvolen\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(after, false), table(after, true))));
}

// A tabgraft that waits for another program's lock on Tarvolen (flock -x Tarvolen sleep 2) holds
// the tables' folder meanwhile: a tabcraft started then waits for it, so the pair tabgraft read
// is the one in the tables until Tarvolen holds it, and tabcraft's new pair comes after. Were the
// folder let go while Tarvolen was awaited, tabcraft would say "File converted." first and
// tabgraft then insert the pair it had just replaced.
TEST_F(HeldRuns, TabgraftAwaitingTarvolenKeepsTabcraftWaitingForTheTables)
{
    if (launched()) {
        GTEST_SKIP() << "flock on Tarvolen is a POSIX fixture";
    }
    const bytes before = sourcemarked(0x11);
    const bytes after = sourcemarked(0x5a);
    const bytes target = maketarget(standardtarget);
    writepair(".", before);
    writebytes("maps.dat", after);
    writebytes("Tarvolen", target);
    const int holder = open("Tarvolen", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    const runningprogram grafting = startprogram(toolcommand(tabgraftprogram()), aside / "held");
    EXPECT_TRUE(waituntilmetorended(grafting)) << "tabgraft neither waited for Tarvolen nor ended";
    const runningprogram crafting = startprogram(toolcommand(tabcraftprogram()), aside / "other");
    EXPECT_TRUE(waituntilmetorended(crafting)) << "tabcraft neither waited nor ended";
    close(holder);
    const programrun grafted = finishprogram(grafting);
    const programrun crafted = finishprogram(crafting);

    EXPECT_EQ(grafted.status, 0) << grafted.err;
    EXPECT_EQ(crafted.status, 0) << crafted.err;
    EXPECT_EQ(crafted.err, "tabcraft: another run of tabgraft (process " + std::to_string(grafting.pid) +
                               ") is using maps.dat.mac.0 and maps.dat.mac.1\n")
        << "tabcraft replaced the pair while tabgraft, awaiting Tarvolen, was to insert it";
    EXPECT_EQ(pairin(".", {after}), pairstate::whole);
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(before, false), table(before, true))));
}

// Runs of two users in a folder that both may write to and search but not read (0333), so that
// they lock through the lock file: made by root under umask 077, it is still one that the other
// user opens, so the other user's run waits for root's and the pair ends whole, the lock file
// gone with the last run.
class StoppedRunsOfTwoUsers : public StoppedRuns {
protected:
    void SetUp() override
    {
        StoppedRuns::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run the tools as uid 65534 too";
        }
        if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
            GTEST_SKIP() << why;
        }
        tables = std::filesystem::current_path() / "T";
        std::filesystem::create_directory(tables);
        std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
        std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    }

    void TearDown() override
    {
        if (!tables.empty() && exists(tables.string())) {
            std::filesystem::permissions(tables, std::filesystem::perms(0755));
        }
        StoppedRuns::TearDown();
    }

    path tables;
};

TEST_F(StoppedRunsOfTwoUsers, ALockFileMadeUnderUmask077IsOneTheOtherUserWaitsOn)
{
    const bytes first = sourcemarked(0x5a);
    const bytes second = sourcemarked(0xa5);
    writebytes((tables / "maps.dat").string(), first);
    writepair(tables, sourcemarked(0x11));
    for (const auto& entry : std::filesystem::directory_iterator(tables)) {
        ASSERT_EQ(chown(entry.path().c_str(), otheruser, othergroup), 0);
    }
    std::filesystem::permissions(tables, std::filesystem::perms(0333));

    const mode_t saved = umask(077);
    const stoppedrun rootrun = startstoppedin(tables, tabcraftprogram(), "fsync", 1);
    umask(saved);
    struct stat lockfile {};
    ASSERT_EQ(lstat((tables / ".maps.dat.mac.lock").c_str(), &lockfile), 0) << "root's run locks through the file";
    EXPECT_EQ(lockfile.st_mode & 07777, 0644u);
    writebytes((tables / "maps.dat.next").string(), second);
    ASSERT_EQ(chown((tables / "maps.dat.next").c_str(), otheruser, othergroup), 0);
    std::filesystem::rename(tables / "maps.dat.next", tables / "maps.dat");
    const runningprogram other = startin(tables, asotheruser({tabcraftprogram()}), aside / "other");
    const auto [rootresult, otherresult] = continuewhenwaiting(rootrun, other);

    EXPECT_EQ(rootresult.status, 0) << rootresult.err;
    EXPECT_EQ(otherresult.status, 0) << otherresult.err;
    EXPECT_EQ(otherresult.err, waitingline(rootrun.tool)) << "the other user's run did not wait";
    const pairstate now = pairin(tables, {second});
    EXPECT_EQ(now, pairstate::whole) << describe(now);
    EXPECT_EQ(namesin(tables), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

// What stands at the lock file's name in a shared sticky folder that runs lock through the file
// (1333) and that no run of the user's can open or lock: another user's file that only its owner
// may read, a FIFO, a folder, a link. tabcraft refuses with one line naming it, what it is and
// what to do, and changes nothing; tabgraft, whose checks after reading stand in for the tables'
// lock, inserts the pair.
struct PlantedLock {
    const char* name;
    void (*plant)(const path& at);
    const char* refusal; // after "...cannot be locked through .maps.dat.mac.lock"
};

void PrintTo(const PlantedLock& row, std::ostream* out) { *out << row.name; }

class PlantedLockFile : public FolderTest, public ::testing::WithParamInterface<PlantedLock> {};

TEST_P(PlantedLockFile, IsNamedAndTabcraftChangesNothing)
{
    if (launched() || geteuid() != 0) {
        GTEST_SKIP() << "needs root and POSIX, to plant a file of root's and run the tools as uid 65534";
    }
    if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const path shared = std::filesystem::current_path() / "S";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));
    const bytes made = sourcemarked(0x5a);
    const bytes old = sourcemarked(0x11);
    const bytes target = maketarget(standardtarget);
    writebytes((shared / "maps.dat").string(), made);
    writepair(shared, old);
    writebytes((shared / "Tarvolen").string(), target);
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        ASSERT_EQ(chown(entry.path().c_str(), otheruser, othergroup), 0);
    }
    GetParam().plant(shared / ".maps.dat.mac.lock");
    const auto before = snapshot(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01333));

    const auto inshared = [this, &shared](const std::string& program) {
        return finishprogram(startin(shared, asotheruser({program}), aside));
    };
    const programrun crafted = inshared(tabcraftprogram());

    EXPECT_EQ(crafted.status, 1);
    const bool unreadable = std::string(GetParam().name) == "UnreadableFileOfRoot";
    EXPECT_EQ(crafted.err, "tabcraft: the current folder cannot be locked through .maps.dat.mac.lock" +
                               std::string(GetParam().refusal) +
                               ": another run at the same time could mix maps.dat.mac.0 and maps.dat.mac.1, so "
                               "neither was changed (" +
                               (unreadable ? "ask root to remove it; the next run makes it anew, for every user to open"
                                           : "remove .maps.dat.mac.lock and run again: the tools make a regular file "
                                             "there") +
                               ")\n");
    EXPECT_TRUE(samesnapshot(snapshot(shared), before));

    const programrun grafted = inshared(tabgraftprogram());
    EXPECT_EQ(grafted.status, 0) << grafted.err;
    EXPECT_TRUE(
        samebytes(readbytes((shared / "Tarvolen").string()), withtables(target, table(old, false), table(old, true))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedLockFile,
    ::testing::Values(
        PlantedLock{"UnreadableFileOfRoot",
                    [](const path& at) {
                        writebytes(at.string(), {});
                        std::filesystem::permissions(at, std::filesystem::perms::none);
                    },
                    ", which belongs to root and cannot be opened (Permission denied)"},
        PlantedLock{"Fifo", [](const path& at) { makefifo(at.string()); }, ", which is a FIFO"},
        PlantedLock{"Folder", [](const path& at) { std::filesystem::create_directory(at); }, ", which is a folder"},
        PlantedLock{"SymbolicLink", [](const path& at) { std::filesystem::create_symlink("maps.dat", at); },
                    ", which is a symbolic link"}),
    [](const auto& row) { return std::string(row.param.name); });
