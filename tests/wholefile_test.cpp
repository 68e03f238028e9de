/*
 * Runs the functions that read, measure, write and overwrite a file in one go against real files,
 * and compares both the bytes and the full text of the errors. A test prepares a file, calls one
 * of them, then looks at what came back or what is left on disk. Since messages are matched whole,
 * rewording one breaks a test here.
 */
#include "testfolder.hpp"
#include "wholefile.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

class WholeFile : public FolderTest {};

namespace {

// Takes a plain function pointer, so only lambdas without captures fit; that is why they build
// their data inside.
std::string failureof(void (*attempt)())
{
    try {
        attempt();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

} // namespace

TEST_F(WholeFile, ReadsEveryByteOfAFileOfAnyLength)
{
    for (const std::uint32_t length : {0u, 1u, 18715u, 1400000u}) {
        writebytes("file", maketarget(length));
        const filebuffer buffer = readwholefile("file");
        // Must hold before the bytes are compared, as std::equal reads that many from the buffer.
        ASSERT_EQ(buffer.length, length);
        EXPECT_TRUE(std::equal(buffer.bytes.get(), buffer.bytes.get() + length, maketarget(length).begin()));
        EXPECT_EQ(measurewholefile("file"), length);
    }
}

TEST_F(WholeFile, RefusesWhatIsNotARegularFileOfUnder4GiB)
{
    std::filesystem::create_directory("folder");
    // One more than 32 bits can hold: 0x100000000 is 4294967296, which would be cut to 0.
    makesparsefile("huge", 0x100000000ull);
    EXPECT_EQ(failureof([] { readwholefile("missing"); }), "cannot open missing: No such file or directory");
    EXPECT_EQ(failureof([] { readwholefile("folder"); }), "cannot read folder: Is a directory");
    EXPECT_EQ(failureof([] { readwholefile("/dev/null"); }), "cannot read /dev/null: not a regular file");
    EXPECT_EQ(failureof([] { readwholefile("huge"); }),
              "cannot read huge: it is 4294967296 bytes long, and files of 4 GiB or more are not supported");
    EXPECT_EQ(failureof([] { measurewholefile("huge"); }),
              "cannot read huge: it is 4294967296 bytes long, and files of 4 GiB or more are not supported");
}

TEST_F(WholeFile, WritingReplacesAnOldFileWhole)
{
    // The old content is longer than the new, so a tail left behind would show.
    writebytes("file", bytes(5000, 0x11));
    const bytes content{1, 2, 3};
    writewholefile("file", content.data(), 3);
    EXPECT_EQ(readbytes("file"), content);
}

TEST_F(WholeFile, WritingToAFullDiskIsAnError)
{
    // On Linux each write to /dev/full fails for lack of space.
    std::filesystem::create_symlink("/dev/full", "file");
    const bytes content(18715, 0x42);
    try {
        writewholefile("file", content.data(), 18715);
        FAIL() << "a write to a full device passed";
    } catch (const std::system_error& failure) {
        EXPECT_STREQ(failure.what(), "cannot write file: No space left on device");
    }
}

TEST_F(WholeFile, OverwritingNeverCreatesNorChangesTheLength)
{
    const bytes content(100, 0x42);
    EXPECT_EQ(failureof([] { overwritewholefile("missing", nullptr, 0); }),
              "cannot open missing for writing: No such file or directory");
    EXPECT_FALSE(exists("missing"));

    writebytes("file", bytes(120, 0x11));
    EXPECT_EQ(failureof([] {
                  const bytes shorter(100, 0x42);
                  overwritewholefile("file", shorter.data(), 100);
              }),
              "file changed length while being updated (100 bytes when read, 120 now); it was left as it is");
    EXPECT_EQ(readbytes("file"), bytes(120, 0x11));

    writebytes("file", bytes(100, 0x11));
    overwritewholefile("file", content.data(), 100);
    EXPECT_EQ(readbytes("file"), content);
}
