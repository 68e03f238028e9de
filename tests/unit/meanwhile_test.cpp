// Other programs changing the files while a tool runs, in-process: each change is made at the
// tool's first write (faultseam.hpp), after every check and before any byte is written. The
// tools work on the files they opened and checked, and keep what others changed elsewhere.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the job with the change made once, at its first write.
template <typename Job> std::string changedatfirstwrite(const std::function<void()>& change, Job job)
{
    bool changed = false;
    const replacedcall<&platform::calls::writeat> first([&](int descriptor, std::uint64_t offset,
                                                            const unsigned char* written, std::size_t length,
                                                            std::size_t& transferred) {
        if (!changed) {
            changed = true;
            change();
        }
        return replacedcall<&platform::calls::writeat>::original(descriptor, offset, written, length, transferred);
    });
    try {
        job();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return changed ? "" : "the job wrote nothing";
}

std::string tabgraft(const std::function<void()>& change)
{
    return changedatfirstwrite(change, [] { insertpair(mappair, insertionname); });
}

std::string tabcraft(const std::function<void()>& change)
{
    return changedatfirstwrite(change, [] { convertmaptables(mapsourcename, mappair, insertionname); });
}

class Meanwhile : public FolderTest {};

TEST_F(Meanwhile, TabgraftKeepsAChangeMadeOutsideTheStretches)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const unsigned char change[3] = {0xde, 0xad, 0x01};
    const std::uint64_t last = standardtarget - 3;

    const std::string failure = tabgraft([&] {
        const int other = open("Tarvolen", O_WRONLY);
        ASSERT_GE(other, 0);
        EXPECT_EQ(pwrite(other, change, 3, 100), 3);
        EXPECT_EQ(pwrite(other, change, 3, static_cast<off_t>(last)), 3);
        close(other);
    });

    EXPECT_EQ(failure, "");
    bytes expected = withtables(target, readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
    std::copy(change, change + 3, expected.begin() + 100);
    std::copy(change, change + 3, expected.begin() + static_cast<std::ptrdiff_t>(last));
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), expected));
}

TEST_F(Meanwhile, TabgraftInsertsTheTablesAsTheyWereWhenItBegan)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes variant0 = readbytes("maps.dat.mac.0");
    const bytes variant1 = readbytes("maps.dat.mac.1");

    const std::string failure = tabgraft([] {
        writebytes("replacement", bytes(40000, 0x99));
        std::filesystem::rename("replacement", "maps.dat.mac.1");
    });

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, variant0, variant1)));
}

TEST_F(Meanwhile, TabcraftMakesThePairFromTheSourceItOpened)
{
    preparetabcraft();
    const bytes source = readbytes("maps.dat");

    const std::string failure = tabcraft([] {
        writebytes("replacement", bytes(fullsourcelength, 0x44));
        std::filesystem::rename("replacement", "maps.dat");
    });

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
}

TEST_F(Meanwhile, TabcraftFailsWhenItsSourceChangesLengthAndKeepsBothOldTables)
{
    preparetabcraft();

    const std::string failure = tabcraft([] { std::filesystem::resize_file("maps.dat", 100); });

    EXPECT_EQ(failure, "maps.dat changed length while being read (19000 bytes, now 100): no table was changed");
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), oldvariant0));
    EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), oldvariant1));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

} // namespace
