// The POSIX layer's decisions for macOS and the BSDs, run here with the answers those systems
// give: a full sync falls back on fsync only where it is unsupported, and the folder flags that
// chflags sets refuse a replacement.

#include "platform/posix/posixdecisions.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

int fullerror = 0;
int plaincalls = 0;

int fullsync(int /*descriptor*/)
{
    errno = fullerror;
    return fullerror == 0 ? 0 : -1;
}

int plainsync(int /*descriptor*/)
{
    ++plaincalls;
    return 0;
}

struct FullSyncRow {
    int error; // what the full sync gives; 0 for success
    bool done;
    bool fellback;
};

class FullSync : public ::testing::TestWithParam<FullSyncRow> {};

TEST_P(FullSync, FallsBackOnlyWhereUnsupported)
{
    const FullSyncRow& row = GetParam();
    fullerror = row.error;
    plaincalls = 0;

    const bool done = platform::posix::syncfullyorplainly(3, fullsync, plainsync);

    EXPECT_EQ(done, row.done);
    EXPECT_EQ(plaincalls, row.fellback ? 1 : 0);
    if (!done) {
        EXPECT_EQ(errno, row.error) << "the failure's own reason is what the user is told";
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, FullSync,
                         ::testing::Values(FullSyncRow{0, true, false}, FullSyncRow{ENOTSUP, true, true},
                                           FullSyncRow{ENOTTY, true, true}, FullSyncRow{EINVAL, true, true},
                                           FullSyncRow{EIO, false, false}, FullSyncRow{ENOSPC, false, false},
                                           FullSyncRow{EBADF, false, false}));

TEST(FolderFlags, AppendOnlyOrImmutableKeepTheEntries)
{
    using namespace platform::posix;
    for (const std::uint32_t flags :
         {userappend, systemappend, userimmutable, systemimmutable, std::uint32_t{userappend | 0x1}}) {
        EXPECT_TRUE(flagskeepentries(flags)) << std::hex << flags;
    }
    // UF_NODUMP, UF_HIDDEN, SF_ARCHIVED: a folder with those takes renames as any does.
    for (const std::uint32_t flags :
         {std::uint32_t{0}, std::uint32_t{0x1}, std::uint32_t{0x8000}, std::uint32_t{0x10000}}) {
        EXPECT_FALSE(flagskeepentries(flags)) << std::hex << flags;
    }
}

} // namespace
