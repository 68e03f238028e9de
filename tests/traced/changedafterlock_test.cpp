// A name changed while tabcraft runs, after it took its locks and before its renames: the run is
// held by strace at its first rename while the test turns a table's name, or the folder its
// names lead into, into a link to another folder. Every later call is made relative to the
// folder the run locked, so nothing ever reaches the other folder: a changed table name is
// refused with the pair left as it was, and a changed folder name leaves the locked folder's
// pair replaced.

#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

using std::filesystem::path;

// The call just before tabcraft's first rename in a plain run: a run stopped after it (SIGSTOP)
// has taken its locks and made its temporaries, and has renamed nothing yet.
tracedcall callbeforefirstrename(const std::vector<tracedcall>& calls)
{
    for (std::size_t at = 1; at < calls.size(); ++at) {
        if (calls[at].name.rfind("rename", 0) == 0) {
            return calls[at - 1];
        }
    }
    throw std::runtime_error("a plain run of tabcraft renames nothing");
}

void linkinto(const std::string& name, const std::string& target)
{
    std::filesystem::remove(name);
    std::filesystem::create_symlink(target, name);
}

struct ChangedRow {
    const char* name;
    const char* changed;                 // the name that becomes a link
    bool tablesinfolder;                 // the names lead into tables/ (links), else they are the tables
    std::function<void()> change;        // made while the run is held
    std::string err;                     // what tabcraft says
    const char* changedtables = nullptr; // the folder whose pair is new afterwards, or none
};

void PrintTo(const ChangedRow& row, std::ostream* out) { *out << row.name; }

class ChangedAfterTheLock : public InjectedFault, public ::testing::WithParamInterface<ChangedRow> {};

TEST_P(ChangedAfterTheLock, NeverLeadsIntoAnotherFolder)
{
    const ChangedRow& row = GetParam();
    const auto prepare = [&row] {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            std::filesystem::remove_all(entry.path());
        }
        preparetabcraft();
        std::filesystem::create_directory("other");
        writebytes("other/maps.dat.mac.0", {0xa0});
        writebytes("other/maps.dat.mac.1", {0xa1});
        if (row.tablesinfolder) {
            std::filesystem::create_directory("tables");
            std::filesystem::rename("maps.dat.mac.0", "tables/maps.dat.mac.0");
            std::filesystem::rename("maps.dat.mac.1", "tables/maps.dat.mac.1");
            linkinto("maps.dat.mac.0", "tables/maps.dat.mac.0");
            linkinto("maps.dat.mac.1", "tables/maps.dat.mac.1");
        }
    };
    prepare();
    const tracedcall before = callbeforefirstrename(tracecalls(tabcraftprogram(), aside));
    prepare();
    const auto other = snapshot("other");

    std::filesystem::create_directories(aside / "held");
    const stoppedrun held = startstopped(tabcraftprogram(), before, aside / "held");
    row.change();
    EXPECT_TRUE(held.stopped()) << "the held run went on before the name was changed";
    held.letgo();
    const programrun run = finishprogram(held.strace);

    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(run.out, row.err.empty() ? "File converted.\n" : "");
    EXPECT_TRUE(samesnapshot(snapshot("other"), other)) << "a call reached the other folder";
    EXPECT_FALSE(exists(".maps.dat.mac.1.pending"));
    if (row.changedtables == nullptr) {
        EXPECT_EQ(std::filesystem::read_symlink(row.changed).string(), "other/" + std::string(row.changed));
        const std::string kept = std::string(row.changed) == "maps.dat.mac.0" ? "maps.dat.mac.1" : "maps.dat.mac.0";
        EXPECT_EQ(readbytes(kept), kept == "maps.dat.mac.1" ? oldvariant1 : oldvariant0) << "the other table changed";
        return;
    }
    const std::string locked = row.changedtables;
    EXPECT_EQ(readbytes(locked + "/maps.dat.mac.0"), table(readbytes("maps.dat"), false));
    EXPECT_EQ(readbytes(locked + "/maps.dat.mac.1"), table(readbytes("maps.dat"), true));
    EXPECT_EQ(namesin(locked), (std::vector<std::string>{"maps.dat.mac.0", "maps.dat.mac.1"}));
}

const char* const changedline = "it was changed by another program while tabcraft ran";

INSTANTIATE_TEST_SUITE_P(
    Names, ChangedAfterTheLock,
    ::testing::Values(
        // The first name is exchanged after the pair is marked: what the exchange took from the
        // name is not the old table, so it is given back, and the marker goes.
        ChangedRow{"FirstName", "maps.dat.mac.0", false, [] { linkinto("maps.dat.mac.0", "other/maps.dat.mac.0"); },
                   std::string("tabcraft: cannot replace maps.dat.mac.0: ") + changedline + "\n"},
        // The second name is exchanged last: what came out is not the old table, so it is given
        // back, and the first table is put back.
        ChangedRow{"SecondName", "maps.dat.mac.1", false, [] { linkinto("maps.dat.mac.1", "other/maps.dat.mac.1"); },
                   std::string("tabcraft: cannot replace maps.dat.mac.1: ") + changedline +
                       "; maps.dat.mac.0 was put back as it was\n"},
        // The folder the names lead into is moved and another put at its name: the run goes on in
        // the folder it locked, which the user's names no longer reach.
        ChangedRow{"Folder", "tables", true,
                   [] {
                       std::filesystem::rename("tables", "locked");
                       std::filesystem::create_directory_symlink("other", "tables");
                   },
                   "", "locked"}),
    [](const auto& row) { return std::string(row.param.name); });

#if defined(__linux__)
// The tables' folder swapped for another, with tables of other attributes, while the run is held
// at its first or its second read of the old tables' attributes: the attributes are read from the
// old tables the run holds open, so the new tables, in the folder it locked, carry those, never
// the planted files'.
class SwappedAtTheAttributes : public InjectedFault, public ::testing::WithParamInterface<int> {};

TEST_P(SwappedAtTheAttributes, GiveTheNewTablesTheOldOnesOwn)
{
    const auto prepare = [] {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            std::filesystem::remove_all(entry.path());
        }
        preparetabcraft();
        for (const char* folder : {"tables", "planted"}) {
            std::filesystem::create_directory(folder);
            for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
                const std::string path = std::string(folder) + "/" + name;
                writebytes(path, {0xa0});
                if (setxattr(path.c_str(), "user.note", folder, std::strlen(folder), 0) != 0) {
                    return false;
                }
            }
        }
        linkinto("maps.dat.mac.0", "tables/maps.dat.mac.0");
        linkinto("maps.dat.mac.1", "tables/maps.dat.mac.1");
        return true;
    };
    if (!prepare()) {
        GTEST_SKIP() << "the test folder's filesystem keeps no user attributes";
    }
    tracedcall read;
    int seen = 0;
    for (const tracedcall& call : tracecalls(tabcraftprogram(), aside)) {
        if (call.name.find("listxattr") != std::string::npos && ++seen == GetParam()) {
            read = call;
        }
    }
    ASSERT_FALSE(read.name.empty()) << "a plain run reads the attributes of fewer than " << GetParam() << " tables";
    ASSERT_TRUE(prepare());

    std::filesystem::create_directories(aside / "held");
    const stoppedrun held = startstopped(tabcraftprogram(), read, aside / "held");
    std::filesystem::rename("tables", "locked");
    std::filesystem::rename("planted", "tables");
    held.letgo();
    const programrun run = finishprogram(held.strace);

    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        char note[16] = {};
        const ssize_t length = getxattr((std::string("locked/") + name).c_str(), "user.note", note, sizeof note);
        EXPECT_EQ(std::string(note, length > 0 ? static_cast<std::size_t>(length) : 0), "tables") << name;
        EXPECT_EQ(readbytes(std::string("tables/") + name), bytes{0xa0}) << "a planted file was changed";
    }
    EXPECT_EQ(readbytes("locked/maps.dat.mac.1"), table(readbytes("maps.dat"), true));
}

INSTANTIATE_TEST_SUITE_P(Reads, SwappedAtTheAttributes, ::testing::Values(1, 2),
                         [](const auto& row) { return row.param == 1 ? "First" : "Second"; });
#endif

} // namespace
