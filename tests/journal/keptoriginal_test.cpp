// tabgraft's kept original, run whole: which original is kept when another program changed
// Tarvolen or the kept file, what --restore refuses, and a table longer than the stretch kept.

#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
