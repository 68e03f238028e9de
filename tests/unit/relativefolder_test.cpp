// The calls on a table's folder made relative to its descriptor (pendingfile.hpp): a rename that
// must not replace, where the filesystem has no such rename; a folder that cannot be listed; and
// the commit run with another platform's facts.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using platform::calls;
using platform::folderat;

folderat currentfolderat() { return {-1, platform::folderopen::byname, "."}; }

// The filesystem cannot refuse to replace in one rename.
struct withoutnoreplace {
    failingcall<&calls::renamenoreplaceat> rename{failingcalls{{1}, true}, std::errc::function_not_supported};
};

unsigned modeof(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0u;
}

class RenameFresh : public FolderTest {};

// Link then unlink: the file takes the free name and loses its old one.
TEST_F(RenameFresh, WithoutNoReplaceLinksThenUnlinks)
{
    writebytes("from", {1, 2});
    const withoutnoreplace filesystem;
    const failingcall<&calls::linkat> link(failingcalls{{99}}, std::errc::io_error); // counts only
    EXPECT_FALSE(renamefresh(currentfolderat(), "from", "to"));
    EXPECT_EQ(link.calls(), 1);
    EXPECT_FALSE(exists("from"));
    EXPECT_EQ(readbytes("to"), (bytes{1, 2}));
}

// A file someone else put at the name is met as taken, and both stay as they were.
TEST_F(RenameFresh, WithoutNoReplaceNeverReplacesAFileAtTheName)
{
    writebytes("from", {1});
    writebytes("to", {2});
    const withoutnoreplace filesystem;
    EXPECT_EQ(renamefresh(currentfolderat(), "from", "to"), std::errc::file_exists);
    EXPECT_EQ(readbytes("from"), bytes{1});
    EXPECT_EQ(readbytes("to"), bytes{2});
}

// The old name that cannot be removed: the new one goes again, so the file has one name still.
TEST_F(RenameFresh, AnUnlinkThatFailsTakesTheLinkBack)
{
    writebytes("from", {1});
    const withoutnoreplace filesystem;
    const failingcall<&calls::removeat> unlink(1, std::errc::io_error);
    EXPECT_EQ(renamefresh(currentfolderat(), "from", "to"), std::errc::io_error);
    EXPECT_EQ(readbytes("from"), bytes{1});
    EXPECT_FALSE(exists("to"));
}

// Where no hard link can be made either, the free name is checked, and a taken one refused.
TEST_F(RenameFresh, WithoutHardLinksChecksTheNameFirst)
{
    const withoutnoreplace filesystem;
    const failingcall<&calls::linkat> nolinks(failingcalls{{1}, true}, std::errc::operation_not_permitted);
    writebytes("from", {1});
    EXPECT_FALSE(renamefresh(currentfolderat(), "from", "to"));
    EXPECT_EQ(readbytes("to"), bytes{1});
    writebytes("from", {2});
    EXPECT_EQ(renamefresh(currentfolderat(), "from", "to"), std::errc::file_exists);
    EXPECT_EQ(readbytes("to"), bytes{1});
}

// No exchange and no rename that refuses to replace (some FUSE filesystems): the pair is
// replaced by moving the old first table aside through a link, and keeps the old tables' mode.
class WithoutExchange : public FolderTest {
protected:
    failingcall<&calls::exchangeat> exchange{failingcalls{{1}, true}, std::errc::function_not_supported};
    withoutnoreplace filesystem;
};

TEST_F(WithoutExchange, ReplacesThePairAndKeepsTheOldMode)
{
    preparetabcraft();
    ASSERT_EQ(chmod("maps.dat.mac.0", 0640), 0);
    convertmaptables(mapsourcename, mappair, insertionname);
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
    EXPECT_EQ(modeof("maps.dat.mac.0"), 0640u);
}

// A file that appears at the name chosen for the old table just before it is moved there is
// someone else's: it is not replaced, and another name is taken (the sweep at the end clears
// such names, as it clears every leftover).
TEST_F(WithoutExchange, AFileThatAppearsAtTheChosenNameIsNotReplaced)
{
    preparetabcraft();
    std::vector<std::string> names;
    bytes plantedafter;
    const replacedcall<&calls::linkat> appears(
        [&](const folderat& folder, const std::string& from, const std::string& to) {
            if (to.find(".old-") == std::string::npos) { // the second table's own second name
                return replacedcall<&calls::linkat>::original(folder, from, to);
            }
            if (names.empty()) {
                writebytes(to, {7});
            } else if (names.size() == 1) {
                plantedafter = readbytes(names.front());
            }
            names.push_back(to);
            return replacedcall<&calls::linkat>::original(folder, from, to);
        });
    convertmaptables(mapsourcename, mappair, insertionname);
    EXPECT_TRUE(tabcraftdone());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(plantedafter, bytes{7});
    EXPECT_EQ(namesin("."), pairfolder());
}

// A folder that the run may write to and search but not read (mode 0333, as root never sees it):
// its leftovers cannot be listed, so they are looked for by the names the lock's holder gives.
class UnlistableFolder : public FolderTest {
protected:
    failingcall<&calls::openfolder> unreadable{failingcalls{{1}, true}, std::errc::permission_denied};
    failingcall<&calls::listfolderat> unlistable{failingcalls{{1}, true}, std::errc::permission_denied};
};

TEST_F(UnlistableFolder, LeftoversOfKilledRunsAreFoundByTheirNames)
{
    preparetabcraft();
    for (const char* left : {".maps.dat.mac.0.tmp-000000", ".maps.dat.mac.0.tmp-000001", ".maps.dat.mac.1.old-000015",
                             ".maps.dat.mac.1.tmp-000002"}) {
        writebytes(left, {9});
    }
    writebytes(".maps.dat.mac.0.tmp-abcdef", {9}); // not a name made here: never looked for
    convertmaptables(mapsourcename, mappair, insertionname);
    EXPECT_TRUE(tabcraftdone());
    std::vector<std::string> expected = pairfolder();
    expected.insert(expected.begin(), ".maps.dat.mac.0.tmp-abcdef");
    EXPECT_EQ(namesin("."), expected);
}

// A killed run without exchange moved the old first table aside: the run that mends the pair
// finds it by its name and gives the new table its mode.
TEST_F(UnlistableFolder, AMendKeepsTheModeOfTheOldTableMovedAside)
{
    preparetabcraft();
    std::filesystem::rename("maps.dat.mac.0", ".maps.dat.mac.0.old-000000");
    ASSERT_EQ(chmod(".maps.dat.mac.0.old-000000", 0640), 0);
    writebytes(".maps.dat.mac.1.pending", oldvariant1);
    const failingcall<&calls::exchangeat> noexchange(failingcalls{{1}, true}, std::errc::function_not_supported);
    convertmaptables(mapsourcename, mappair, insertionname);
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(namesin("."), pairfolder());
    EXPECT_EQ(modeof("maps.dat.mac.0"), 0640u);
}

// The commit works by the facts it is given: where each rename is written through no folder is
// synced, elsewhere (POSIX, and Windows, which flushes the folder's handle) each step's rename is.
struct FactsRow {
    const char* name;
    platform::facts facts;
    int foldersyncs;
};

void PrintTo(const FactsRow& row, std::ostream* out) { *out << row.name; }

class CommitFacts : public FolderTest, public ::testing::WithParamInterface<FactsRow> {};

TEST_P(CommitFacts, SyncsTheFolderOnlyWhereRenamesAreNotWrittenThrough)
{
    preparetabcraft();
    const failingcall<&calls::syncfolder> syncs(failingcalls{{99}}, std::errc::io_error); // counts only
    convertmaptables(mapsourcename, mappair, insertionname, {}, GetParam().facts);
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(syncs.calls(), GetParam().foldersyncs);
}

INSTANTIATE_TEST_SUITE_P(Platforms, CommitFacts,
                         ::testing::Values(FactsRow{"Posix", {false, false}, 3}, FactsRow{"Windows", {false, true}, 3},
                                           FactsRow{"RenamesWrittenThrough", {true, true}, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
