// A second table that can never be replaced: immutable, or another user's in a shared sticky
// folder. Each run puts the first table back and leaves the pair as it was, a marked pair without
// maps.dat included, which stays marked until the cause is gone and a run goes through.

#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// A second table that cannot be replaced, on every run: each run keeps both old tables and
// leaves nothing behind, so the pair stays one.
class PersistentFault : public FolderTest {
protected:
    void TearDown() override
    {
        if (immutable) {
            runprogram({"chattr", "-i", "maps.dat.mac.1"}, aside);
        }
        FolderTest::TearDown();
    }

    void expectoldpairkept(const std::vector<std::string>& command)
    {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const programrun result = runprogram(command, aside);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "tabcraft: cannot replace maps.dat.mac.1: Operation not permitted; maps.dat.mac.0 "
                                  "was put back as it was\n");
            EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
            EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
            EXPECT_EQ(namesin("."), pairfolder());
        }
    }

    // Whether chattr made maps.dat.mac.1 immutable; the fixture makes it mutable again at the end.
    bool makesecondtableimmutable()
    {
        try {
            immutable = runprogram({"chattr", "+i", "maps.dat.mac.1"}, aside).status == 0;
        } catch (const std::runtime_error&) {
            immutable = false;
        }
        return immutable;
    }

    bool immutable = false;
};

TEST_F(PersistentFault, AnImmutableSecondTable)
{
    if (launched()) {
        GTEST_SKIP() << "the tools run through a launcher";
    }
    preparetabcraft();
    if (!makesecondtableimmutable()) {
        GTEST_SKIP() << "this filesystem or user cannot make a file immutable (chattr +i)";
    }
    expectoldpairkept(toolcommand(tabcraftprogram()));
}

TEST_F(PersistentFault, AnImmutableSecondTableOfAMarkedPairWithoutMapsDat)
{
    if (launched()) {
        GTEST_SKIP() << "the tools run through a launcher";
    }
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
    writebytes(".maps.dat.mac.1.pending", table(source, true));
    writebytes("Tarvolen", target);
    if (!makesecondtableimmutable()) {
        GTEST_SKIP() << "this filesystem or user cannot make a file immutable (chattr +i)";
    }
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const programrun result = runtool(tabcraftprogram(), aside);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tabcraft: cannot replace maps.dat.mac.1: Operation not permitted; maps.dat.mac.0 was "
                              "put back as it was, but maps.dat.mac.0 and maps.dat.mac.1 stay marked unfinished "
                              "until a run of tabcraft in this folder goes through\n");
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
        EXPECT_EQ(namesin("."), (std::vector<std::string>{".maps.dat.mac.1.pending", "Tarvolen", "maps.dat.mac.0",
                                                          "maps.dat.mac.1"}));
    }

    immutable = runprogram({"chattr", "-i", "maps.dat.mac.1"}, aside).status != 0;
    EXPECT_TRUE(followadvicewithoutmapsdat(aside));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, table(source, false), table(source, true))));
}

TEST_F(PersistentFault, ASecondTableOfAnotherUserInASharedStickyFolder)
{
    if (launched() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make files of other users, and the tools run directly";
    }
    // The test's own folders, entered by the user who runs the tool.
    std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms(01777));
    preparetabcraft();
    ASSERT_EQ(chown("maps.dat.mac.0", otheruser, othergroup), 0);
    ASSERT_EQ(chown("maps.dat.mac.1", 1234, 1234), 0);
    if (const std::string why = whysetprivisunusable(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectoldpairkept(asotheruser({tabcraftprogram()}));
}
