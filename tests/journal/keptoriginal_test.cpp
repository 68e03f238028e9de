// tabgraft's kept original, run whole: which original is kept when another program changed
// Tarvolen or the kept file, what --restore refuses, and a table longer than the stretch kept.

#include "insertmacmapdata.hpp"
#include "keptoriginal.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const keptname = ".Tarvolen.original";

class KeptOriginal : public FolderTest {
protected:
    programrun run(const std::vector<std::string>& arguments = {})
    {
        return runtool(tabgraftprogram(), aside, arguments);
    }

    // The first pair inserted, with Tarvolen's original kept.
    void insertfirst()
    {
        writebytes("maps.dat.mac.0", bytes(tablelength, 0x33));
        writebytes("maps.dat.mac.1", bytes(tablelength, 0x44));
        writebytes("Tarvolen", target);
        const programrun first = run();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_TRUE(exists(keptname));
        writebytes("maps.dat.mac.0", new0);
        writebytes("maps.dat.mac.1", new1);
    }

    const bytes target = maketarget(standardtarget);
    const bytes new0 = bytes(tablelength, 0xa7);
    const bytes new1 = bytes(tablelength, 0x5c);
};

// A new Tarvolen installed (its stretches changed by another program), or a kept file damaged:
// what Tarvolen holds then is kept as its original, with a notice, and --restore gives it back.
struct KeptAnewRow {
    const char* name;
    void (*change)(const bytes& target); // after the first insertion
    const char* notice;
};

void PrintTo(const KeptAnewRow& row, std::ostream* out) { *out << row.name; }

class KeptAnew : public KeptOriginal, public ::testing::WithParamInterface<KeptAnewRow> {};

TEST_P(KeptAnew, WhatTarvolenHoldsBecomesTheOriginal)
{
    insertfirst();
    GetParam().change(target);
    const bytes before = readbytes("Tarvolen");

    const programrun inserted = run();

    EXPECT_EQ(inserted.status, 0) << inserted.err;
    EXPECT_EQ(inserted.err, std::string("tabgraft: ") + GetParam().notice + "\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(before, new0, new1)));
    const programrun restored = run({"--restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), before)) << "the original kept anew was not given back";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeptAnew,
    ::testing::Values(
        KeptAnewRow{"NewTarvolenInstalled",
                    [](const bytes& target) {
                        writebytes("Tarvolen", withtables(target, bytes(tablelength, 0x71), bytes(tablelength, 0x72)));
                    },
                    "Tarvolen was changed by another program since tabgraft last wrote it: what it holds now is kept "
                    "as its original instead"},
        KeptAnewRow{"KeptFileDamaged", [](const bytes&) { writebytes(keptname, bytes(700, 0x20)); },
                    ".Tarvolen.original held no whole original (another program changed it, or a run making it was "
                    "cut short): what Tarvolen holds now is kept as its original instead"}),
    [](const auto& row) { return std::string(row.param.name); });

// The kept file's sums are taken in parts (a table, then the rest of its stretch; a file read in
// pieces) and compared with sums taken at once; and a change must show, two alike included,
// which a sum that only carried bits upward would lose in the top bit of two words.
TEST(KeptChecksum, IsTheSameInPartsOfAnyLengthAndShowsChanges)
{
    bytes all(1000);
    for (std::size_t at = 0; at < all.size(); ++at) {
        all[at] = static_cast<unsigned char>(at * 7 + 3);
    }
    const std::uint64_t whole = checksum(all.data(), all.size());
    for (const std::size_t part : {1U, 3U, 7U, 8U, 9U, 13U, 64U, 999U}) {
        checksummer sum;
        for (std::size_t at = 0; at < all.size(); at += part) {
            sum.add(all.data() + at, std::min(part, all.size() - at));
        }
        EXPECT_EQ(sum.value(), whole) << "in parts of " << part;
    }
    bytes changed = all;
    changed[500] ^= 0x01;
    EXPECT_NE(checksum(changed.data(), changed.size()), whole);
    bytes twotops = all;
    twotops[7] ^= 0x80;
    twotops[15] ^= 0x80;
    EXPECT_NE(checksum(twotops.data(), twotops.size()), whole);
    EXPECT_NE(checksum(all.data(), all.size() - 1), whole) << "a byte less";
}

// A short table leaves the rest of its stretch as it was: what tabgraft put there is summed as
// the table and then what follows it, which must be the sum the next run finds.
TEST_F(KeptOriginal, ShortTablesInsertedTwiceKeepTheFirstOriginal)
{
    writebytes("Tarvolen", target);
    writebytes("maps.dat.mac.0", bytes(1001, 0x33));
    writebytes("maps.dat.mac.1", bytes(3, 0x44));
    ASSERT_EQ(run().status, 0);
    writebytes("maps.dat.mac.0", bytes(999, 0x55));
    writebytes("maps.dat.mac.1", bytes(17, 0x66));

    const programrun second = run();

    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("changed by another program"), std::string::npos) << second.err;
    const bytes once = withtables(target, bytes(1001, 0x33), bytes(3, 0x44));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(once, bytes(999, 0x55), bytes(17, 0x66))));
    const programrun restored = run({"--restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target)) << "the first original was not given back";
}

// --restore writes nothing where nothing is kept or another program changed the stretches since;
// a table longer than the stretch whose original is kept is refused before anything is written.
struct RefusalRow {
    const char* name;
    bool inserted;                       // a first insertion kept an original
    void (*change)(const bytes& target); // then
    std::vector<std::string> arguments;
    const char* refusal;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class KeptRefusal : public KeptOriginal, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(KeptRefusal, WritesNothing)
{
    writebytes("Tarvolen", target);
    if (GetParam().inserted) {
        insertfirst();
    }
    GetParam().change(target);
    const auto before = snapshot(".");

    const programrun refused = run(GetParam().arguments);

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("tabgraft: ") + GetParam().refusal + "\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KeptRefusal,
    ::testing::Values(
        RefusalRow{"RestoreWithNothingKept",
                   false,
                   [](const bytes&) {},
                   {"--restore"},
                   "no original of Tarvolen is kept in .Tarvolen.original: nothing was written"},
        RefusalRow{"RestoreAfterAnotherProgram",
                   true,
                   [](const bytes& target) {
                       writebytes("Tarvolen", withtables(target, bytes(tablelength, 0x71), bytes(tablelength, 0x44)));
                   },
                   {"--restore"},
                   "Tarvolen was changed by another program since tabgraft last wrote it, so the original kept in "
                   ".Tarvolen.original may not be its own: nothing was written"},
        RefusalRow{"RestoreOfADamagedOriginal",
                   true,
                   [](const bytes&) {
                       bytes kept = readbytes(keptname);
                       kept.at(kept.size() - 100) ^= 0xff; // within the original, kept last
                       writebytes(keptname, kept);
                   },
                   {"--restore"},
                   "the original kept in .Tarvolen.original is damaged: nothing was written"},
        RefusalRow{"TableLongerThanTheStretchKept",
                   true,
                   [](const bytes&) { writebytes("maps.dat.mac.0", bytes(20000, 0x66)); },
                   {},
                   "maps.dat.mac.0 (20000 bytes) is longer than the stretch of Tarvolen whose original is kept "
                   "(18715 bytes): nothing was written (tabgraft --restore first puts the original back)"},
        RefusalRow{"CheckOfTwoEmptyTables",
                   false,
                   [](const bytes&) {
                       writebytes("maps.dat.mac.0", {});
                       writebytes("maps.dat.mac.1", {});
                   },
                   {"--check"},
                   "maps.dat.mac.0 and maps.dat.mac.1 are empty: there is nothing to compare with the stretches of "
                   "the target"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A link planted at the kept file's name is never followed: the run refuses, and the file the
// link leads to stays as it was.
TEST_F(KeptOriginal, APlantedLinkAtItsNameIsNotFollowed)
{
    if (launched()) {
        GTEST_SKIP() << "symbolic links are POSIX fixtures";
    }
    writebytes("maps.dat.mac.0", new0);
    writebytes("maps.dat.mac.1", new1);
    writebytes("Tarvolen", target);
    writebytes("victim", bytes(10, 0x42));
    std::filesystem::create_symlink("victim", keptname);

    const programrun refused = run();

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "tabgraft: cannot open .Tarvolen.original: " + std::generic_category().message(ELOOP) + "\n");
    EXPECT_TRUE(samebytes(readbytes("victim"), bytes(10, 0x42)));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

} // namespace

namespace {

// The kept original holds Tarvolen's bytes, so it gets Tarvolen's owner, group and permission
// bits (root may give them all), never more than Tarvolen allows.
TEST_F(KeptOriginal, HasTarvolensOwnerGroupAndPermissionBits)
{
    if (launched() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give Tarvolen to another user, and the tools run directly";
    }
    writebytes("maps.dat.mac.0", new0);
    writebytes("maps.dat.mac.1", new1);
    writebytes("Tarvolen", target);
    ASSERT_EQ(chown("Tarvolen", otheruser, othergroup), 0);
    ASSERT_EQ(chmod("Tarvolen", 0640), 0);

    const programrun inserted = run();

    ASSERT_EQ(inserted.status, 0) << inserted.err;
    struct stat kept {};
    ASSERT_EQ(lstat(keptname, &kept), 0);
    EXPECT_EQ(kept.st_uid, otheruser);
    EXPECT_EQ(kept.st_gid, othergroup);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
}

// A user who may write Tarvolen but not create files beside it: the run refuses before it
// writes, names the way that inserts without a journal, and that way then inserts the pair.
TEST_F(KeptOriginal, WhereNothingCanBeKeptIsRefusedAndInPlaceStillInserts)
{
    if (const std::string why = whytoolcannotrunasotheruser(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writebytes("maps.dat.mac.0", new0);
    writebytes("maps.dat.mac.1", new1);
    writebytes("Tarvolen", target);
    ASSERT_EQ(chown("Tarvolen", otheruser, othergroup), 0);
    std::filesystem::permissions(".", std::filesystem::perms(0755)); // root's: no new file there
    std::filesystem::permissions(std::filesystem::current_path().parent_path(), std::filesystem::perms(0711));

    const programrun refused = runprogram(asotheruser({tabgraftprogram()}), aside);

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("tabgraft: cannot make .Tarvolen.original: Permission denied: Tarvolen was left as "
                                "it was (tabgraft --in-place",
                                0),
              0u)
        << refused.err;
    EXPECT_FALSE(exists(keptname));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));

    const programrun inplace = runprogram(asotheruser({tabgraftprogram(), "--in-place"}), aside);

    EXPECT_EQ(inplace.status, 0) << inplace.err;
    EXPECT_FALSE(exists(keptname));
    const bytes written = readbytes("Tarvolen");
    ASSERT_EQ(written.size(), target.size());
    bytes expected = target;
    std::copy(new0.begin(), new0.end(), expected.begin() + static_cast<std::ptrdiff_t>(variant0offset));
    std::copy(new1.begin(), new1.end(), expected.begin() + static_cast<std::ptrdiff_t>(variant1offset));
    EXPECT_TRUE(samebytes(written, expected));
}

} // namespace
