/*
 * Exercises opening, reading and writing at offsets, and replacing files, on real files under
 * relative names in a current folder that the tests expect to start empty. Refusals are compared
 * as whole messages, which a small helper takes from the exception. Replacements go through
 * pendingfile in a fixed order: construct it with the name, write to its file, finish, then
 * commit. Folder listings taken afterwards show that neither a refusal nor a replacement leaves a
 * second name behind.
 */
#include "files/filelayer.hpp"
#include "pair/pendingfile.hpp"
#include "testfolder.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace {

// Turns the outcome of a call into a string to compare: the text capturedfailure gives for the
// exception, or "no failure" when the call returns. An attempt that wrongly succeeds therefore
// shows up as a mismatch instead of passing unnoticed.
template <typename Attempt> std::string failureof(Attempt attempt)
{
    try {
        attempt();
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return "no failure";
}

// Carries one replacement through to its commit, which reports failure by an error code and not by
// an exception. The ASSERT leaves only this helper, so after a failed commit the calling test
// still goes on to its own checks.
void replacewith(const std::string& name, const bytes& content)
{
    pendingfile pending(name);
    writeat(pending.file(), 0, content.data(), content.size());
    pending.finish();
    const std::error_code error = pending.commit();
    ASSERT_FALSE(error) << error.message();
}

} // namespace

class FileLayer : public FolderTest {};

struct Unusable {
    const char* name;
    bool (*prepare)(); // false: the fixture cannot be made here
    // Must begin with the ten characters "cannot use", because the test cuts exactly that many to
    // get the wording of pendingfile.
    const char* message;
};

void PrintTo(const Unusable& row, std::ostream* out) { *out << row.name; }

class FileLayerUnusable : public FileLayer, public ::testing::WithParamInterface<Unusable> {};

// Reading and updating alike: what is not a regular file is refused at once, without blocking on
// a FIFO that has no writer and without a byte read from a device.
TEST_P(FileLayerUnusable, IsRefusedAtOnceByEveryOpen)
{
    if (!GetParam().prepare()) {
        GTEST_SKIP() << "making device nodes is not permitted here";
    }
    EXPECT_EQ(failureof([] { openforreading("x"); }), GetParam().message);
    EXPECT_EQ(failureof([] { openforupdate("x"); }), GetParam().message);
    // The same reason under another verb: "cannot use x: it is a folder, ..." becomes "cannot
    // replace x: it is a folder, ...".
    EXPECT_EQ(failureof([] { pendingfile pending("x"); }),
              std::string(GetParam().message).replace(0, 10, "cannot replace"));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"x"})) << "something was created beside it";
}

// The lambdas capture nothing, which lets them convert to the plain function pointer that prepare
// is.
INSTANTIATE_TEST_SUITE_P(Kinds, FileLayerUnusable,
                         ::testing::Values(Unusable{"folder", [] { return std::filesystem::create_directory("x"); },
                                                    "cannot use x: it is a folder, not a regular file"},
                                           Unusable{"fifo",
                                                    [] {
                                                        makefifo("x");
                                                        return true;
                                                    },
                                                    "cannot use x: it is a FIFO, not a regular file"},
                                           Unusable{"device", [] { return makedevicenode("x"); },
                                                    "cannot use x: it is a character device, not a regular file"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(FileLayer, AMissingFileIsNeverCreated)
{
    // Built at run time, since the message names the folder the test happens to run in.
    const std::string message =
        "cannot open missing in " + std::filesystem::current_path().string() + ": No such file or directory";
    EXPECT_EQ(failureof([] { openforreading("missing"); }), message);
    EXPECT_EQ(failureof([] { openforupdate("missing"); }), message);
    EXPECT_TRUE(namesin(".").empty());
}

TEST_F(FileLayer, ReadsAndWritesAtOffsetsPastFourGiBAndTouchesNothingElse)
{
    // 8 GiB, twice what a 32-bit offset can reach; the file is made sparse so that it costs almost
    // no disk space.
    constexpr std::uint64_t length = std::uint64_t{8} << 30;
    makesparsefile("big", length);
    openfile file = openforupdate("big");
    EXPECT_EQ(file.size(), length);

    const bytes mark{1, 2, 3, 4};
    writeat(file, length - 4, mark.data(), mark.size());
    bytes tail(10, 0xff);
    // Ten bytes are asked for where six are left: two zeros from the hole, then the four of the
    // mark. The last four bytes of the buffer must keep their 0xff.
    EXPECT_EQ(readat(file, length - 6, tail.data(), tail.size()), 6u) << "a read at the end is short, not an error";
    EXPECT_EQ(tail, (bytes{0, 0, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0xff}));
    syncfile(file);
    closefile(file);

    EXPECT_EQ(std::filesystem::file_size("big"), length);
    EXPECT_LT(allocatedbytes("big"), std::uint64_t{1} << 20) << "the file stays sparse";
}

TEST_F(FileLayer, AReplacementTakesTheOldModeAndWritesThroughALink)
{
    std::filesystem::create_directory(aside / "real");
    const std::string real = (aside / "real" / "table").string();
    writebytes(real, bytes(5000, 0x11));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The link and the table lie in different folders, so the two listings at the end can show
    // that no temporary stays in either.
    std::filesystem::create_symlink(real, "table");

    replacewith("table", {1, 2, 3});

    EXPECT_TRUE(std::filesystem::is_symlink("table"));
    EXPECT_EQ(readbytes(real), (bytes{1, 2, 3}));
    struct stat status {};
    ASSERT_EQ(stat(real.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(namesin(aside / "real"), (std::vector<std::string>{"table"}));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"table"}));
}

TEST_F(FileLayer, ANewFileTakesTheUsualMode)
{
    // The mask belongs to the whole process, so it is put back before the first ASSERT that could
    // leave this test.
    const mode_t saved = umask(027);
    replacewith("table", {7});
    umask(saved);
    struct stat status {};
    ASSERT_EQ(stat("table", &status), 0);
    // The usual 0666 less the mask 027 gives 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(readbytes("table"), (bytes{7}));
}

TEST_F(FileLayer, AReplacementNotCommittedLeavesTheOldFileAndNoTemporary)
{
    writebytes("table", bytes(300, 0x22));
    {
        // Written and finished but not committed: the end of this block destroys it, and that
        // alone has to remove the temporary.
        pendingfile pending("table");
        const bytes content(100, 0x33);
        writeat(pending.file(), 0, content.data(), content.size());
        pending.finish();
        EXPECT_EQ(namesin(".").size(), 2u) << "the temporary stands beside the table";
    }
    EXPECT_TRUE(samebytes(readbytes("table"), bytes(300, 0x22)));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"table"}));
}

TEST_F(FileLayer, TellsWhenTwoNamesLeadToOneFile)
{
    writebytes("one", {1});
    writebytes("other", {2});
    std::filesystem::create_hard_link("one", "hardlink");
    std::filesystem::create_symlink("one", "symlink");
    // Both links lead to a file that does not exist, spelled "new" and "./new", so there is no
    // file whose identity could be compared.
    std::filesystem::create_symlink("new", "dangling1");
    std::filesystem::create_symlink("./new", "dangling2");

    // Both objects are alive at once and neither is committed, so the comparison must leave the
    // folder without a file "new".
    const auto same = [](const char* a, const char* b) {
        const pendingfile first(a);
        const pendingfile second(b);
        return samedestination(first, second);
    };
    EXPECT_TRUE(same("one", "hardlink"));
    EXPECT_TRUE(same("symlink", "hardlink"));
    EXPECT_TRUE(same("dangling1", "dangling2"));
    EXPECT_TRUE(same("new", "dangling1"));
    EXPECT_FALSE(same("one", "other"));
    EXPECT_FALSE(same("new", "one"));
    EXPECT_FALSE(same("new", "newer"));
    EXPECT_FALSE(exists("new")) << "nothing was committed";
}
