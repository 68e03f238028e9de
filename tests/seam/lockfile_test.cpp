// The lock file that runs take turns through where the folder itself takes no lock for them (a
// folder others may write to and search but not read, mode 0333), in-process: it is made only
// where there is none, the one at its name is the one locked, and it is removed by the last run
// to let go of it.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "jobsinprocess.hpp"
#include "pair/ownnames.hpp"
#include "pair/tablepair.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::calls;

// Another run's hold on the lock file: its own descriptor, locked.
class heldlockfile {
public:
    explicit heldlockfile(int how) : descriptor(::open(lockfilename, O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
    {
        if (descriptor < 0 || ::flock(descriptor, how | LOCK_NB) != 0) {
            throw std::runtime_error(std::string("cannot hold the lock file: ") + std::strerror(errno));
        }
    }
    ~heldlockfile() { letgo(); }
    heldlockfile(const heldlockfile&) = delete;
    heldlockfile& operator=(const heldlockfile&) = delete;

    void letgo()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }

private:
    int descriptor;
};

class LockFile : public FolderTest {
protected:
    // Writable and searchable, not readable: runs lock through the file here.
    static void enterthroughfile() { ASSERT_EQ(::chmod(".", 0333), 0) << std::strerror(errno); }
    void TearDown() override
    {
        ::chmod(".", 0755);
        FolderTest::TearDown();
    }
};

TEST_F(LockFile, IsRemovedByTheLastRunToLetGoOfIt)
{
    preparetabgraft();
    enterthroughfile();
    {
        const heldlockfile reader(LOCK_SH);

        ASSERT_EQ(failureof(tabgraft), "");

        EXPECT_TRUE(tabgraftdone());
        EXPECT_TRUE(exists(lockfilename)) << "removed while another run still held it";
    }

    ASSERT_EQ(failureof(tabgraft), "");

    EXPECT_FALSE(exists(lockfilename)) << "left by the last run to let go of it";
}

// The lock file a run opened may be removed by the run before it, and a new one made and locked
// by a run that came meanwhile, before this run's lock is granted: the lock it then holds is on
// a file no other run will ever open, so it locks the file at the name, and waits for its holder.
TEST_F(LockFile, LockedAfterItWasReplacedIsLockedAgainAtItsName)
{
    preparetabcraft();
    enterthroughfile();
    std::unique_ptr<heldlockfile> meanwhile;
    const replacedcall<&calls::lockopen> locking([&](int descriptor, platform::lockstate state) {
        if (!meanwhile && state == platform::lockstate::exclusive && isfileat(descriptor, lockfilename)) {
            std::filesystem::remove(lockfilename);
            meanwhile = std::make_unique<heldlockfile>(LOCK_EX);
        }
        return replacedcall<&calls::lockopen>::original(descriptor, state);
    });
    std::string told;
    const auto waiting = [&](const std::string& line) {
        told = line;
        meanwhile->letgo(); // the run that came meanwhile is done
    };

    const std::string failure =
        failureof([&] { static_cast<void>(convertmaptables(mapsourcename, mappair, insertionname, waiting)); });

    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(failure, "");
    EXPECT_NE(told, "") << "the run went on without waiting for the holder of the lock file at the name";
    EXPECT_TRUE(tabcraftdone());
}

// A lock file planted by another user a moment before a run makes its own, mode 0600: the run
// must not open it as its own new one (the system would refuse that user's file, and the run go
// on with no lock at all), but meet it as the lock file another user left, and change nothing.
TEST_F(LockFile, PlantedByAnotherUserJustBeforeItIsMadeIsRefused)
{
    preparetabcraft();
    enterthroughfile();
    bool planted = false;
    const replacedcall<&calls::openlockfile> opening(
        [&](const platform::folderat& folder, const std::string& name, bool fresh, unsigned mode, int& descriptor) {
            if (fresh && !planted) {
                planted = true;
                writebytes(lockfilename, {});
                ::chmod(lockfilename, 0600);
            }
            const std::error_code error =
                replacedcall<&calls::openlockfile>::original(folder, name, fresh, mode, descriptor);
            if (planted && !error) {
                // The tests run as root: this is what the system answers any other user.
                ::close(descriptor);
                descriptor = -1;
                return std::make_error_code(std::errc::permission_denied);
            }
            return error;
        });

    const std::string failure = failureof(tabcraft);

    ASSERT_TRUE(planted);
    EXPECT_NE(failure.find("cannot be locked through"), std::string::npos) << failure;
    EXPECT_NE(failure.find("neither was changed"), std::string::npos) << failure;
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
}

// Made by another run in the moment between this run's look and its own making: shared, not
// refused, as the lock file any run makes is.
TEST_F(LockFile, MadeByAnotherRunJustBeforeItIsMadeIsTakenTurnsThrough)
{
    preparetabcraft();
    enterthroughfile();
    bool made = false;
    const replacedcall<&calls::openlockfile> opening(
        [&](const platform::folderat& folder, const std::string& name, bool fresh, unsigned mode, int& descriptor) {
            if (fresh && !made) {
                made = true;
                writebytes(lockfilename, {});
                ::chmod(lockfilename, 0644);
            }
            return replacedcall<&calls::openlockfile>::original(folder, name, fresh, mode, descriptor);
        });

    const std::string failure = failureof(tabcraft);

    ASSERT_TRUE(made);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(tabcraftdone());
}

// Where the lock file at the name is another run's by the time this one lets go (its own was
// removed and a new one made), that one is not removed: its holder still takes turns through it.
TEST_F(LockFile, MadeAgainByAnotherRunIsNotRemovedByThisOne)
{
    preparetabgraft();
    enterthroughfile();
    std::unique_ptr<heldlockfile> another;
    const replacedcall<&calls::lockopen> locking([&](int descriptor, platform::lockstate state) {
        // tabgraft locks shared; only letting go asks for the lock alone.
        if (!another && state == platform::lockstate::exclusive && isfileat(descriptor, lockfilename)) {
            std::filesystem::remove(lockfilename);
            another = std::make_unique<heldlockfile>(LOCK_SH);
        }
        return replacedcall<&calls::lockopen>::original(descriptor, state);
    });

    ASSERT_EQ(failureof(tabgraft), "");

    ASSERT_TRUE(another);
    EXPECT_TRUE(tabgraftdone());
    EXPECT_TRUE(exists(lockfilename)) << "the lock file another run holds was removed";
}

// In a folder that takes the lock itself, no lock file is made at all.
TEST_F(LockFile, IsNotMadeWhereTheFolderTakesTheLockItself)
{
    preparetabcraft();
    ASSERT_EQ(::chmod(".", 0755), 0);
    int writes = 0;
    bool seen = false;
    const replacedcall<&calls::writeat> write([&](int descriptor, std::uint64_t offset, const unsigned char* written,
                                                  std::size_t length, std::size_t& transferred) {
        ++writes;
        seen = seen || exists(lockfilename);
        return replacedcall<&calls::writeat>::original(descriptor, offset, written, length, transferred);
    });

    ASSERT_EQ(failureof(tabcraft), "");

    ASSERT_GE(writes, 1);
    EXPECT_FALSE(seen) << "a lock file was made in a folder that takes the lock itself";
    EXPECT_TRUE(tabcraftdone());
}

// Where no lock file can be made (a folder whose lock file the user may not make) tabcraft goes
// on without one, and then touches no name but its own: it removes the old table it replaced,
// but no temporary file of another run's, which may still be in use.
TEST_F(LockFile, WhereNoneCanBeMadeTheRunRemovesOnlyItsOwnFiles)
{
    preparetabcraft();
    enterthroughfile();
    int unmadecalls = 0;
    const replacedcall<&calls::openlockfile> unmade(
        [&](const platform::folderat& folder, const std::string& name, bool fresh, unsigned mode, int& descriptor) {
            if (fresh) {
                ++unmadecalls;
                return std::make_error_code(std::errc::permission_denied);
            }
            return replacedcall<&calls::openlockfile>::original(folder, name, fresh, mode, descriptor);
        });
    const char* const anotherrunsown = ".maps.dat.mac.1.tmp-abcdef";
    writebytes(anotherrunsown, {1, 2, 3});

    ASSERT_EQ(failureof(tabcraft), "");

    ASSERT_GE(unmadecalls, 1);
    EXPECT_TRUE(tabcraftdone());
    std::vector<std::string> expected = pairfolder();
    expected.push_back(anotherrunsown);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesin("."), expected);
}

// A link at the lock file's name is not followed: runs that followed it would lock whatever file
// it leads to, and the last of them remove the link.
TEST_F(LockFile, ALinkAtItsNameIsRefusedNotFollowed)
{
    preparetabcraft();
    writebytes("elsewhere", {});
    std::filesystem::create_symlink("elsewhere", lockfilename);
    enterthroughfile();
    int opens = 0;
    const replacedcall<&calls::openlockfile> opening(
        [&](const platform::folderat& folder, const std::string& name, bool fresh, unsigned mode, int& descriptor) {
            // A run that followed the link would find another file at the name each time it
            // locked, and open it again and again: the twentieth time ends that.
            if (++opens == 20) {
                return std::make_error_code(std::errc::io_error);
            }
            return replacedcall<&calls::openlockfile>::original(folder, name, fresh, mode, descriptor);
        });

    const std::string failure = failureof(tabcraft);

    EXPECT_EQ(opens, 1) << "the link was opened as the lock file";
    EXPECT_NE(failure.find("which is a symbolic link"), std::string::npos) << failure;
    EXPECT_TRUE(std::filesystem::is_symlink(lockfilename));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
}

} // namespace
