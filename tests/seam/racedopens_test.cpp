// Another program changing a name in the moment between a tool's look at it and its open, or
// between its open and its rename, in-process (faultseam.hpp): the tools work on what they
// opened, refuse what they would not have opened, and never write into a file put there
// meanwhile or take away a file they did not find.

#include "faultseam.hpp"
#include "jobsinprocess.hpp"
#include "maptable.hpp"
#include "pair/tablepair.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::calls;

// The job run with the change made once, just before the open of the name.
std::string changedatopen(const std::string& name, const std::function<void()>& change,
                          const std::function<void()>& job, bool& changed)
{
    const replacedcall<&calls::openexisting> opening(
        [&](const platform::folderat& folder, const std::string& path, platform::access mode, int& descriptor) {
            if (!changed && std::filesystem::path(path).filename() == name) {
                changed = true;
                change();
            }
            return replacedcall<&calls::openexisting>::original(folder, path, mode, descriptor);
        });
    return failureof(job);
}

// The bytes of a file of the given length that no tool makes.
bytes foreign(std::size_t length, unsigned char fill) { return bytes(length, fill); }

class RacedOpen : public FolderTest {};

// A link put at a name after the tool followed the links there is not followed by the open: the
// file it leads to is neither read into Tarvolen nor written.
struct LinkRow {
    const char* title;
    const char* name;
};

void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }

class LinkPutAtTheName : public RacedOpen, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(LinkPutAtTheName, IsNotFollowedByTabgraft)
{
    preparetabgraft();
    const std::string name = GetParam().name;
    const bytes planted = foreign(name == "Tarvolen" ? standardtarget : tablelength, 0x5a);
    writebytes("elsewhere", planted);
    const bytes target = readbytes("Tarvolen");
    bool changed = false;

    const std::string failure = changedatopen(
        name,
        [&] {
            std::filesystem::remove(name);
            std::filesystem::create_symlink("elsewhere", name);
        },
        tabgraft, changed);

    ASSERT_TRUE(changed);
    EXPECT_NE(failure.find("cannot open " + name), std::string::npos) << failure;
    EXPECT_TRUE(samebytes(readbytes("elsewhere"), planted));
    if (name != "Tarvolen") {
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, LinkPutAtTheName,
                         ::testing::Values(LinkRow{"Table", "maps.dat.mac.0"}, LinkRow{"Tarvolen", "Tarvolen"}),
                         [](const auto& row) { return std::string(row.param.title); });

// Described as a regular file, the name is a FIFO when opened: the open descriptor is judged
// again, and a FIFO is refused rather than read as an empty table.
TEST_F(RacedOpen, AFifoPutAtATableNameIsRefusedByTabgraft)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    bool changed = false;

    const std::string failure = changedatopen(
        "maps.dat.mac.1",
        [] {
            std::filesystem::remove("maps.dat.mac.1");
            makefifo("maps.dat.mac.1");
        },
        tabgraft, changed);

    ASSERT_TRUE(changed);
    EXPECT_NE(failure.find("maps.dat.mac.1: it is a FIFO, not a regular file"), std::string::npos) << failure;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

// Another regular file at the name when opened is the one used, whole: its own length, not the
// length the name showed before.
TEST_F(RacedOpen, AnotherTableAtTheNameWhenOpenedIsInsertedWithItsOwnLength)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes other = foreign(tablelength - 15, 0x6b);
    bool changed = false;

    const std::string failure = changedatopen(
        "maps.dat.mac.0",
        [&] {
            writebytes("replacement", other);
            std::filesystem::rename("replacement", "maps.dat.mac.0");
        },
        tabgraft, changed);

    ASSERT_TRUE(changed);
    ASSERT_EQ(failure, "");
    bytes expected = target;
    std::copy(other.begin(), other.end(), expected.begin() + static_cast<std::ptrdiff_t>(variant0offset));
    const bytes variant1 = readbytes("maps.dat.mac.1");
    std::copy(variant1.begin(), variant1.end(), expected.begin() + static_cast<std::ptrdiff_t>(variant1offset));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}

// The marker of an interrupted run, a FIFO by the time it is opened: not read as a table.
TEST_F(RacedOpen, AMarkerThatIsAFifoWhenOpenedIsRefused)
{
    preparetabgraft();
    std::filesystem::remove("maps.dat");
    writebytes(".maps.dat.mac.1.pending", readbytes("maps.dat.mac.1"));
    const auto pairbefore = std::make_pair(readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
    bool changed = false;

    const std::string failure = changedatopen(
        ".maps.dat.mac.1.pending",
        [] {
            std::filesystem::remove(".maps.dat.mac.1.pending");
            makefifo(".maps.dat.mac.1.pending");
        },
        tabcraft, changed);

    ASSERT_TRUE(changed);
    EXPECT_NE(failure.find("cannot read .maps.dat.mac.1.pending: it is a FIFO now"), std::string::npos) << failure;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), pairbefore.first));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), pairbefore.second));
}

// A file planted at the name of a temporary a moment before tabcraft makes it (the names can be
// foreseen in a folder that cannot be listed, mode 0333): never opened and written into, so no
// byte of it is left in a table.
TEST_F(RacedOpen, AFilePlantedAtATemporarysNameIsNotWrittenInto)
{
    preparetabcraft();
    int planted = 0;
    const replacedcall<&calls::createnewat> creating(
        [&](const platform::folderat& folder, const std::string& name, int& descriptor) {
            if (planted < 2) {
                ++planted;
                writebytes(folder.path + "/" + name, foreign(tablelength + 1000, 0x7c));
                ::chmod((folder.path + "/" + name).c_str(), 0666);
            }
            return replacedcall<&calls::createnewat>::original(folder, name, descriptor);
        });

    const std::string failure = failureof(tabcraft);

    ASSERT_EQ(planted, 2);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(readbytes("maps.dat.mac.0").size(), tablelength);
    EXPECT_EQ(readbytes("maps.dat.mac.1").size(), tablelength);
}

// An old table changed in place after tabcraft found it (or removed and made again at once with
// the same inode number, which looks the same): its identity is the same, its length is not.
// The run must not replace, and so take away, what another program just wrote.
TEST_F(RacedOpen, AnOldTableOfAnotherLengthSinceIsNotReplaced)
{
    preparetabcraft();
    bool changed = false;
    bytes grown = readbytes("maps.dat.mac.0");
    grown.insert(grown.end(), 100, 0x33);
    const replacedcall<&calls::writeat> firstwrite([&](int descriptor, std::uint64_t offset,
                                                       const unsigned char* written, std::size_t length,
                                                       std::size_t& transferred) {
        if (!changed) {
            changed = true;
            writebytes("maps.dat.mac.0", grown); // in place: the same inode
        }
        return replacedcall<&calls::writeat>::original(descriptor, offset, written, length, transferred);
    });

    const std::string failure = failureof(tabcraft);

    ASSERT_TRUE(changed);
    EXPECT_NE(failure.find("changed by another program"), std::string::npos) << failure;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), grown));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
}

// A file of another program's put at a table's name after tabcraft found the old table there:
// whichever way the old table is taken from the name (exchanged with the new one in one step,
// or moved aside first where names cannot be exchanged; the second one exchanged through a name
// of its own, or renamed over where the folder takes no hard links),
// what is taken must be the old table the run found; the other program's file is given back its
// name, and the run fails.
struct PutAtTheNameRow {
    const char* title;
    const char* name;
    int atwrite;       // the write (numbered from 1) before which the file is put there
    bool exchange;     // whether names can be exchanged in one step
    bool links = true; // whether the folder takes hard links
};

void PrintTo(const PutAtTheNameRow& row, std::ostream* out) { *out << row.title; }

class FilePutAtTheName : public RacedOpen, public ::testing::WithParamInterface<PutAtTheNameRow> {};

TEST_P(FilePutAtTheName, IsGivenBackAndTheRunFails)
{
    const PutAtTheNameRow& row = GetParam();
    preparetabcraft();
    std::unique_ptr<failingcall<&calls::exchangeat>> noexchange;
    if (!row.exchange) {
        noexchange = std::make_unique<failingcall<&calls::exchangeat>>(failingcalls{{1}, true},
                                                                       std::errc::function_not_supported);
    }
    std::unique_ptr<failingcall<&calls::linkat>> nolinks;
    if (!row.links) {
        nolinks =
            std::make_unique<failingcall<&calls::linkat>>(failingcalls{{1}, true}, std::errc::function_not_supported);
    }
    const bytes theirs = foreign(tablelength, 0x44);
    int writes = 0;
    const replacedcall<&calls::writeat> write([&](int descriptor, std::uint64_t offset, const unsigned char* written,
                                                  std::size_t length, std::size_t& transferred) {
        if (++writes == row.atwrite) {
            writebytes("theirs", theirs);
            std::filesystem::rename("theirs", row.name);
        }
        return replacedcall<&calls::writeat>::original(descriptor, offset, written, length, transferred);
    });

    const std::string failure = failureof(tabcraft);

    ASSERT_GE(writes, row.atwrite);
    if (noexchange) {
        ASSERT_GE(noexchange->calls(), 1);
    }
    EXPECT_NE(failure.find("changed by another program"), std::string::npos) << failure;
    const bool first = std::string(row.name) == "maps.dat.mac.0";
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), first ? theirs : oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), first ? oldvariant1 : theirs));
    EXPECT_EQ(namesin("."), pairfolder());
}

INSTANTIATE_TEST_SUITE_P(Names, FilePutAtTheName,
                         ::testing::Values(PutAtTheNameRow{"FirstExchanged", "maps.dat.mac.0", 1, true},
                                           PutAtTheNameRow{"FirstMovedAside", "maps.dat.mac.0", 1, false},
                                           PutAtTheNameRow{"SecondExchanged", "maps.dat.mac.1", 2, true},
                                           PutAtTheNameRow{"SecondRenamedOver", "maps.dat.mac.1", 2, true, false}),
                         [](const auto& row) { return std::string(row.param.title); });

// A file that cannot be read whole once opened, a table or maps.dat: cut short between its open
// and its read (told as a file that ended early, at the byte where it did), or a read that the
// disk fails. Nothing is changed either way.
struct UnreadRow {
    const char* title;
    bool graft;
    const char* name;
    std::uintmax_t cut; // the length it is cut to; 0: its read fails instead
    std::string failure;
};

void PrintTo(const UnreadRow& row, std::ostream* out) { *out << row.title; }

class FileNotReadWhole : public RacedOpen, public ::testing::WithParamInterface<UnreadRow> {};

TEST_P(FileNotReadWhole, IsToldAndNothingIsChanged)
{
    const UnreadRow& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    const bytes target = row.graft ? readbytes("Tarvolen") : bytes{};
    bool met = false;
    const replacedcall<&calls::readat> reading(
        [&](int descriptor, std::uint64_t offset, unsigned char* into, std::size_t wanted, std::size_t& transferred) {
            if (!met && isfileat(descriptor, row.name)) {
                met = true;
                if (row.cut == 0) {
                    return std::make_error_code(std::errc::io_error);
                }
                std::filesystem::resize_file(row.name, row.cut);
            }
            return replacedcall<&calls::readat>::original(descriptor, offset, into, wanted, transferred);
        });

    const std::string failure = failureof(row.graft ? tabgraft : tabcraft);

    ASSERT_TRUE(met);
    EXPECT_EQ(failure, row.failure);
    if (row.graft) {
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
    } else {
        expecttabcraftdoneorold(false);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileNotReadWhole,
    ::testing::Values(UnreadRow{"TableCutShort", true, "maps.dat.mac.0", 1000,
                                "cannot read maps.dat.mac.0: it ended after 1000 of its 18715 bytes (did it change "
                                "while being read?)"},
                      UnreadRow{"MapsDatCutShort", false, "maps.dat", 100,
                                "cannot read maps.dat: it ended after 100 of its 19000 bytes (did it change while "
                                "being read?)"},
                      UnreadRow{"MapsDatUnreadable", false, "maps.dat", 0,
                                "cannot read maps.dat: " + std::make_error_code(std::errc::io_error).message()}),
    [](const auto& row) { return std::string(row.param.title); });

// A folder that cannot be opened is made durable by syncing its filesystem through a file open
// in it; a link put at the name of that file meanwhile is not followed to another filesystem.
TEST_F(RacedOpen, TheFileAFolderIsSyncedThroughIsNotALinkPutThere)
{
    preparetabgraft();
    std::filesystem::remove("maps.dat");
    writebytes(".maps.dat.mac.1.pending", readbytes("maps.dat.mac.1"));
    struct stat folder {};
    ASSERT_EQ(::stat(".", &folder), 0);
    const failingcall<&calls::openfolder> unopened({{1}, true}, std::errc::permission_denied);
    bool linked = false;
    const replacedcall<&calls::openexisting> opening(
        [&](const platform::folderat& at, const std::string& name, platform::access mode, int& descriptor) {
            // The new first table, opened only to sync the filesystem through it.
            if (!linked && name == "maps.dat.mac.0" && mode == platform::access::read) {
                linked = true;
                std::filesystem::rename(name, "kept");
                std::filesystem::create_symlink("/proc/self/status", name); // another filesystem
            }
            return replacedcall<&calls::openexisting>::original(at, name, mode, descriptor);
        });
    std::vector<dev_t> synced;
    const replacedcall<&calls::syncfilesystem> syncing([&](int descriptor) {
        struct stat status {};
        ::fstat(descriptor, &status);
        synced.push_back(status.st_dev);
        return replacedcall<&calls::syncfilesystem>::original(descriptor);
    });

    static_cast<void>(failureof(tabcraft));

    ASSERT_TRUE(linked);
    ASSERT_FALSE(synced.empty());
    for (const dev_t each : synced) {
        EXPECT_EQ(each, folder.st_dev) << "a filesystem other than the folder's was synced";
    }
}

} // namespace
