// tabcraft run whole in prepared folders, for what it keeps: the tables' group where only the
// group can be given, no set-ID bits, every file of the user's own that only looks like one of
// the tool's, and a source that is short of whole records by less than a table record drops.

#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct status {
    unsigned mode = 0;
    uid_t user = 0;
    gid_t group = 0;
};

status statusof(const std::string& path)
{
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0) {
        throw std::runtime_error("cannot describe " + path + ": " + std::strerror(errno));
    }
    return {static_cast<unsigned>(found.st_mode & 07777), found.st_uid, found.st_gid};
}

class KeptFiles : public FolderTest {
protected:
    programrun tabcraft() { return runtool(tabcraftprogram(), aside); }

    static void expectconverted(const programrun& result, const std::string& notice = "")
    {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "File converted.\n");
        EXPECT_EQ(result.err, notice);
        EXPECT_TRUE(tabcraftdone());
    }
};

// The last record cut within the two bytes a table record drops: nothing of a table is missing.
class AlmostWholeSource : public KeptFiles, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(AlmostWholeSource, GivesCompleteTablesAndSaysSo)
{
    const std::uint32_t length = GetParam();
    writebytes("maps.dat", makesource(length));

    const programrun result = tabcraft();

    expectconverted(result, "tabcraft: maps.dat holds 94 whole records and " +
                                std::to_string(length - 94 * sourcerecordlength) +
                                " bytes more, not 95 records: both tables are complete all the same\n");
}

INSTANTIATE_TEST_SUITE_P(Lengths, AlmostWholeSource, ::testing::Values(18998u, 18999u));

// A set-ID bit of an old table is not given to the new one: a table is data, and a set-user-ID
// file that someone else may write is a way into the owner's account.
TEST_F(KeptFiles, TheOldTablesSetIdAndStickyBitsAreDropped)
{
    writebytes("maps.dat", makesource(fullsourcelength));
    const mode_t modes[] = {04755, 02755, 06755, 01755};
    for (const mode_t mode : modes) {
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            writebytes(name, {1, 2});
            ASSERT_EQ(::chmod(name, mode), 0) << std::strerror(errno);
        }

        const programrun result = tabcraft();

        expectconverted(result);
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            EXPECT_EQ(statusof(name).mode, 0755u) << name << " had " << std::oct << mode;
        }
    }
}

// Names that only look like the tool's temporary files or old tables (a suffix of another
// length, or another table's name in a folder that is not that table's) are the user's.
TEST_F(KeptFiles, NamesLikeTheToolsOwnAreLeftAlone)
{
    preparetabcraft();
    const bytes mine{0x6d, 0x69, 0x6e, 0x65};
    for (const char* name :
         {".maps.dat.mac.0.tmp-abcdefg", ".maps.dat.mac.1.old-abcde", ".maps.dat.mac.0.tmp-ABCDEF"}) {
        writebytes(name, mine);
    }
    writebytes(".maps.dat.mac.0.tmp-abcdef", mine); // one a killed run could have left

    const programrun result = tabcraft();

    expectconverted(result);
    std::vector<std::string> expected = pairfolder();
    expected.insert(expected.end(),
                    {".maps.dat.mac.0.tmp-ABCDEF", ".maps.dat.mac.0.tmp-abcdefg", ".maps.dat.mac.1.old-abcde"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesin("."), expected);
}

TEST_F(KeptFiles, TablesLinkedIntoTwoFoldersUnderOtherNamesLeaveEachOthersLookalikes)
{
    writebytes("maps.dat", makesource(fullsourcelength));
    std::filesystem::create_directory("one");
    std::filesystem::create_directory("two");
    writebytes("one/first", {1});
    writebytes("two/second", {2});
    std::filesystem::create_symlink("one/first", "maps.dat.mac.0");
    std::filesystem::create_symlink("two/second", "maps.dat.mac.1");
    const bytes mine{0x6d, 0x69, 0x6e, 0x65};
    // Each folder holds what would be a leftover of the other's table, and a true one of its own.
    writebytes("one/.second.tmp-abcdef", mine);
    writebytes("two/.first.old-abcdef", mine);
    writebytes("one/.first.tmp-abcdef", mine);
    writebytes("two/.second.old-abcdef", mine);

    const programrun result = tabcraft();

    expectconverted(result);
    EXPECT_EQ(namesin("one"), (std::vector<std::string>{".second.tmp-abcdef", "first"}));
    EXPECT_EQ(namesin("two"), (std::vector<std::string>{".first.old-abcdef", "second"}));
    EXPECT_TRUE(samebytes(readbytes("one/.second.tmp-abcdef"), mine));
    EXPECT_TRUE(samebytes(readbytes("two/.first.old-abcdef"), mine));
}

// A user who may not give a table to its owner gives it the group alone where they are in it:
// tables owned by one user and shared by a group stay shared with the group when another member
// of it runs tabcraft.
TEST_F(KeptFiles, TheGroupIsKeptWhereTheOwnerCannotBe)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the tables to a user and a group the run is not";
    }
    for (const std::string& why : {whyotheruserisunable(), whysetprivisunusable(aside)}) {
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    constexpr uid_t owner = otheruser - 1; // a user other than the one who runs tabcraft
    constexpr gid_t shared = 1234;
    ASSERT_EQ(::chown(".", otheruser, othergroup), 0) << std::strerror(errno);
    writebytes("maps.dat", makesource(fullsourcelength));
    ASSERT_EQ(::chmod("maps.dat", 0644), 0);
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        writebytes(name, {1, 2});
        ASSERT_EQ(::chown(name, owner, shared), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(name, 0664), 0);
    }

    const programrun result = runprogram(asotheruser({tabcraftprogram()}, std::to_string(shared)), aside);

    expectconverted(result);
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        const status after = statusof(name);
        EXPECT_EQ(after.user, otheruser) << name;
        EXPECT_EQ(after.group, shared) << name;
        EXPECT_EQ(after.mode, 0664u) << name;
    }
}

// A new table with no old one at its name takes the attributes of the old one a killed run
// moved aside, but only of one that is the user's own: a file another user put under such a
// name gives the new table neither its owner nor its mode.
TEST_F(KeptFiles, AnotherUsersFileUnderAMovedAsideNameGivesTheNewTableNothing)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a file to another user";
    }
    writebytes("maps.dat", makesource(fullsourcelength));
    const char* const planted = ".maps.dat.mac.0.old-abcdef";
    writebytes(planted, {1, 2});
    ASSERT_EQ(::chown(planted, otheruser, othergroup), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(planted, 0604), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const programrun result = tabcraft();

    expectconverted(result);
    const status after = statusof("maps.dat.mac.0");
    EXPECT_EQ(after.user, ::geteuid());
    EXPECT_EQ(after.mode, 0666u & ~static_cast<unsigned>(mask));
}

} // namespace
