// What the tools check of their own writes, in-process (faultseam.hpp): a close that fails and a
// write that makes no progress are failures to write; a new table has its attributes before it
// is synced; and a file whose length another program changes while a tool reads or updates it
// is told, never extended by the tool.

#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "jobsinprocess.hpp"
#include "maptable.hpp"
#include "pair/tablepair.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::calls;

// Its writes into Tarvolen alone, with no journal written first.
void tabgraftinplace() { static_cast<void>(insertpair(mappair, insertionname, {}, insertmode::inplace)); }

class WriteChecks : public FolderTest {};

TEST_F(WriteChecks, AFailingCloseOfTarvolenIsAFailureToWriteIt)
{
    preparetabgraft();
    int failed = 0;
    const replacedcall<&calls::close> closing([&](int descriptor) {
        const bool target = isfileat(descriptor, "Tarvolen");
        const std::error_code closed = replacedcall<&calls::close>::original(descriptor);
        if (target && !closed) {
            ++failed;
            return std::make_error_code(std::errc::io_error); // as NFS reports a write it could not make
        }
        return closed;
    });

    const std::string failure = failureof(tabgraft);

    ASSERT_EQ(failed, 1);
    EXPECT_EQ(failure, "cannot write Tarvolen: " + std::make_error_code(std::errc::io_error).message());
}

TEST_F(WriteChecks, AWriteThatMakesNoProgressIsAFailureToWriteAtOnce)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    int calls = 0;
    const replacedcall<&calls::writeat> stuck(
        [&](int, std::uint64_t, const unsigned char*, std::size_t, std::size_t& transferred) {
            transferred = 0;
            // Where the tool tried again, it would try for ever: the hundredth call ends it.
            return ++calls < 100 ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
        });

    const std::string failure = failureof(tabgraftinplace);

    EXPECT_EQ(calls, 1) << "a write that moved nothing was made again";
    EXPECT_EQ(failure.rfind("cannot write Tarvolen: ", 0), 0u) << failure;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

// A power cut after the sync must keep the new table with the mode, owner and attributes it
// was given: every one of those calls comes before the sync of the file.
TEST_F(WriteChecks, ANewTableIsGivenItsAttributesBeforeItIsSynced)
{
    preparetabcraft();
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        ASSERT_EQ(::chmod(name, 0640), 0); // not the 0600 a temporary is made with
    }
    std::vector<std::string> order;
    const auto note = [&order](const char* what, int descriptor) {
        order.push_back(std::string(what) + " " + std::to_string(descriptor));
    };
    const replacedcall<&calls::copyattributes> copying([&](int descriptor, const platform::attributesource& from) {
        note("attributes", descriptor);
        return replacedcall<&calls::copyattributes>::original(descriptor, from);
    });
    const replacedcall<&calls::changemode> moding([&](int descriptor, unsigned mode) {
        note("attributes", descriptor);
        return replacedcall<&calls::changemode>::original(descriptor, mode);
    });
    const replacedcall<&calls::sync> syncing([&](int descriptor, platform::syncscope scope) {
        note("sync", descriptor);
        return replacedcall<&calls::sync>::original(descriptor, scope);
    });
    const replacedcall<&calls::close> closing([&](int descriptor) {
        note("close", descriptor);
        return replacedcall<&calls::close>::original(descriptor);
    });

    ASSERT_EQ(failureof(tabcraft), "");

    EXPECT_TRUE(tabcraftdone());
    // A descriptor's number is given again once it is closed: each file's calls lie between its
    // open and the close of its number.
    int synced = 0;
    for (auto each = order.begin(); each != order.end(); ++each) {
        if (each->rfind("sync ", 0) != 0) {
            continue;
        }
        ++synced;
        const std::string descriptor = each->substr(5);
        const auto opened = std::find(std::make_reverse_iterator(each), order.rend(), "close " + descriptor).base();
        const auto closed = std::find(each, order.end(), "close " + descriptor);
        EXPECT_EQ(std::find(each, closed, "attributes " + descriptor), closed)
            << "descriptor " << descriptor << " was given attributes after its sync";
        EXPECT_NE(std::find(opened, each, "attributes " + descriptor), each)
            << "descriptor " << descriptor << " was synced before it had its attributes";
    }
    EXPECT_EQ(synced, 2) << "one sync for each new table";
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        struct stat status {};
        ASSERT_EQ(::stat(name, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << name;
    }
}

// Tarvolen cut short by another program while tabgraft waits for its lock, or once tabgraft
// has begun to write: told either way, with its bytes past the cut never made again where the
// cut came before the first write.
TEST_F(WriteChecks, TarvolenCutShortWhileTabgraftWaitsForItsLockIsLeftAsItWasCut)
{
    preparetabgraft();
    constexpr std::uintmax_t cut = variant1offset + tablelength; // as far as the writes would reach
    bool truncated = false;
    const replacedcall<&calls::lockopen> locking([&](int descriptor, platform::lockstate state) {
        if (!truncated && state != platform::lockstate::unlocked && isfileat(descriptor, "Tarvolen")) {
            truncated = true;
            std::filesystem::resize_file("Tarvolen", cut);
        }
        return replacedcall<&calls::lockopen>::original(descriptor, state);
    });
    bytes expected = readbytes("Tarvolen");
    expected.resize(cut);

    const std::string failure = failureof(tabgraft);

    ASSERT_TRUE(truncated);
    EXPECT_EQ(failure, "Tarvolen changed length while being checked (" + std::to_string(standardtarget) +
                           " bytes, now " + std::to_string(cut) + ")");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}

// Tarvolen's length changed by another program once tabgraft has begun to write: cut short (the
// writes at the offsets then make it long again, up to the end of the second stretch) or grown.
struct ChangedLengthRow {
    const char* title;
    std::uintmax_t length; // what the other program makes of Tarvolen at tabgraft's first write
    std::string failure;
};

void PrintTo(const ChangedLengthRow& row, std::ostream* out) { *out << row.title; }

class TarvolenChangedWhileTabgraftWrites : public WriteChecks,
                                           public ::testing::WithParamInterface<ChangedLengthRow> {};

TEST_P(TarvolenChangedWhileTabgraftWrites, IsToldAsChanged)
{
    preparetabgraft();
    bool changed = false;
    const replacedcall<&calls::writeat> firstwrite([&](int descriptor, std::uint64_t offset,
                                                       const unsigned char* written, std::size_t length,
                                                       std::size_t& transferred) {
        if (!changed) {
            changed = true;
            std::filesystem::resize_file("Tarvolen", GetParam().length);
        }
        return replacedcall<&calls::writeat>::original(descriptor, offset, written, length, transferred);
    });

    const std::string failure = failureof(tabgraftinplace);

    ASSERT_TRUE(changed);
    EXPECT_EQ(failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TarvolenChangedWhileTabgraftWrites,
    ::testing::Values(ChangedLengthRow{"CutShort", 1000000,
                                       "Tarvolen was cut short by another program while being updated: it had " +
                                           std::to_string(standardtarget) + " bytes, and writing the tables made it " +
                                           std::to_string(variant1offset + tablelength) + " bytes long again"},
                      ChangedLengthRow{"Grown", 1500000,
                                       "Tarvolen changed length while being updated (" +
                                           std::to_string(standardtarget) + " bytes, now 1500000)"}),
    [](const auto& row) { return std::string(row.param.title); });

// A table longer than the buffer is read and written a piece at a time; one that grows while
// that goes on is told, and only the length it had when opened goes into the target.
TEST_F(WriteChecks, ATableOverTheBufferLengthThatGrowsWhileReadIsTold)
{
    constexpr std::size_t length = tablebufferlength + 5000;
    writebytes("table", makesource(static_cast<std::uint32_t>(length)));
    writebytes("target", maketarget(standardtarget));
    bool grown = false;
    const replacedcall<&calls::readat> reading(
        [&](int descriptor, std::uint64_t offset, unsigned char* into, std::size_t wanted, std::size_t& transferred) {
            const std::error_code error =
                replacedcall<&calls::readat>::original(descriptor, offset, into, wanted, transferred);
            if (!grown && isfileat(descriptor, "table")) {
                grown = true;
                bytes longer = readbytes("table");
                longer.insert(longer.end(), 10, 0x11);
                writebytes("table", longer);
            }
            return error;
        });

    const std::string failure = failureof([] { insertmactables({{"table", variant0offset}}, "target"); });

    ASSERT_TRUE(grown);
    EXPECT_EQ(failure, "table changed length while being read (" + std::to_string(length) + " bytes, now " +
                           std::to_string(length + 10) + ")");
    EXPECT_EQ(std::filesystem::file_size("target"), standardtarget);
}

} // namespace
