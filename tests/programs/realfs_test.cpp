// The tools on real filesystems mounted in the test's own folder: a tmpfs with no room left, and a
// nearly full btrfs, where every write needs new room. Skipped, saying why, where mounting is not
// permitted (not root, a container without the right) or the filesystem's tools are missing.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

namespace {

bytes standardtable(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()),
                         keepbyteorder ? fieldorder::kept : fieldorder::reversed);
}

// Writes whole chunks to the file until the filesystem has no room for another.
void fillup(const std::string& path, std::size_t chunk)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(file, 0);
    const bytes block(chunk, 0x5a);
    off_t written = 0;
    for (;;) {
        const ssize_t put = write(file, block.data(), block.size());
        if (put != static_cast<ssize_t>(block.size())) {
            break;
        }
        written += put;
    }
    // A last partial chunk is cut off, so that the file holds whole chunks only.
    ASSERT_EQ(ftruncate(file, written), 0);
    ASSERT_EQ(fsync(file), 0);
    close(file);
}

// The standard tables and a Tarvolen of the usual length; gives Tarvolen as tabgraft should leave it.
bytes preparetabgraft()
{
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(1400000);
    writebytes("maps.dat.mac.0", standardtable(source, false));
    writebytes("maps.dat.mac.1", standardtable(source, true));
    writebytes("Tarvolen", target);
    return withtables(target, standardtable(source, false), standardtable(source, true));
}

// Linux's mount and unmount of a tmpfs; elsewhere the tests skip before they get here.
bool mounttmpfsat(const std::filesystem::path& at, const std::string& size)
{
#ifdef __linux__
    return mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
#else
    static_cast<void>(at), static_cast<void>(size);
    errno = ENOTSUP;
    return false;
#endif
}

void unmount(const std::filesystem::path& at)
{
#ifdef __linux__
    if (umount2(at.c_str(), 0) != 0) {
        static_cast<void>(umount2(at.c_str(), MNT_DETACH));
    }
#else
    static_cast<void>(at);
#endif
}

void makeroom(const std::string& path, std::uintmax_t bytesfree)
{
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytesfree);
    sync();
}

} // namespace

class MountedFolder : public FolderTest {
protected:
    void TearDown() override
    {
        if (mounted) {
            std::filesystem::current_path(aside);
            unmount(mountpoint);
        }
        FolderTest::TearDown();
    }

    // Mounts a tmpfs of the given size and enters it; false, with the reason, where it cannot.
    bool mounttmpfs(const std::string& size)
    {
        if (!mountable()) {
            return false;
        }
        if (!mounttmpfsat(mountpoint, size)) {
            why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return false;
        }
        return entered();
    }

    bool mountbtrfs()
    {
        if (!mountable()) {
            return false;
        }
        const std::string image = (aside / "btrfs.img").string();
        makesparsefile(image, std::uint64_t{128} << 20);
        try {
            const programrun made = runprogram({"mkfs.btrfs", "-q", image}, aside);
            if (made.status != 0) {
                why = "mkfs.btrfs failed: " + made.err;
                return false;
            }
        } catch (const std::runtime_error&) {
            why = "mkfs.btrfs is not installed (btrfs-progs)";
            return false;
        }
        const programrun loop = runprogram({"mount", "-o", "loop", image, mountpoint.string()}, aside);
        if (loop.status != 0) {
            why = "cannot mount a btrfs image on a loop device here: " + loop.err;
            return false;
        }
        return entered();
    }

    std::string why;

private:
    bool mountable()
    {
        if (launched()) {
            why = "the tools run through a launcher";
            return false;
        }
#ifndef __linux__
        why = "a tmpfs and a loop device are mounted on Linux only";
        return false;
#endif
        if (geteuid() != 0) {
            why = "mounting needs root";
            return false;
        }
        mountpoint = aside / "mnt";
        std::filesystem::create_directory(mountpoint);
        return true;
    }

    bool entered()
    {
        mounted = true;
        std::filesystem::current_path(mountpoint);
        return true;
    }

    std::filesystem::path mountpoint;
    bool mounted = false;
};

// With no room for the first new table, or room for the first only, both old tables stay and no
// temporary is left behind.
class TabcraftOnAFullTmpfs : public MountedFolder, public ::testing::WithParamInterface<std::uintmax_t> {};

TEST_P(TabcraftOnAFullTmpfs, KeepsBothOldTablesAndLeavesNoTemporary)
{
    if (!mounttmpfs("256k")) {
        GTEST_SKIP() << why;
    }
    writebytes("maps.dat", makesource(fullsourcelength));
    writebytes("maps.dat.mac.0", bytes(tablelength, 0x10));
    writebytes("maps.dat.mac.1", bytes(tablelength, 0x11));
    fillup("filler", 4096);
    makeroom("filler", GetParam());
    const auto before = snapshot(".");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const char* const failed = GetParam() == 0 ? "maps.dat.mac.0" : "maps.dat.mac.1";
    EXPECT_EQ(result.err, std::string("tabcraft: cannot write ") + failed + ": No space left on device\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
}

// 20480 bytes: the five pages that one 18715-byte table takes.
INSTANTIATE_TEST_SUITE_P(BytesFree, TabcraftOnAFullTmpfs, ::testing::Values(0u, 20480u));

// On a full disk the journal cannot be kept: tabgraft refuses, changing nothing and leaving
// nothing behind, and names the way that needs no room, which then inserts the pair.
TEST_F(MountedFolder, TabgraftOnAFullTmpfsRefusesAndInPlaceNeedsNoRoom)
{
    if (!mounttmpfs("2m")) {
        GTEST_SKIP() << why;
    }
    const bytes expected = preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    fillup("filler", 4096);
    const auto before = snapshot(".");

    const programrun refused = runtool(tabgraftprogram(), aside);

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tabgraft: cannot write .Tarvolen.original: No space left on device: Tarvolen was left as "
                           "it was (tabgraft --in-place inserts the tables without keeping its original, and without "
                           "the promise of all or nothing)\n");
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";

    const programrun inplace = runtool(tabgraftprogram(), aside, {"--in-place"});

    EXPECT_EQ(inplace.status, 0) << inplace.err;
    EXPECT_EQ(inplace.out, "Mapdata inserted.\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
    EXPECT_FALSE(exists(".Tarvolen.original"));
}

// Copy-on-write: every byte written takes new room, so writing only the stretches is what lets
// the job fit in the little room a nearly full disk has.
TEST_F(MountedFolder, TabgraftSucceedsOnANearlyFullBtrfs)
{
    if (!mountbtrfs()) {
        GTEST_SKIP() << why;
    }
    const bytes expected = preparetabgraft();
    sync();
    fillup("filler", 65536);
    makeroom("filler", std::uintmax_t{512} * 1024);
    struct statvfs room {};
    ASSERT_EQ(statvfs(".", &room), 0);
    ASSERT_LT(std::uint64_t{room.f_bavail} * room.f_frsize, 1400000u)
        << "the disk has room for a whole copy of Tarvolen: the test would prove nothing";

    const programrun result = runtool(tabgraftprogram(), aside);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Mapdata inserted.\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}
