// Drives whose files all answer one number (0: some network and encrypting drives on Windows),
// in-process: every description the platform gives says number 0, as if known. The tools must not
// take every file for one, and where the system resolves a file's full path, that tells them
// apart instead (faultseam.hpp).

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "jobsinprocess.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The full path of an open file or a name, as GetFinalPathNameByHandleW resolves it.
std::string resolvedopen(int descriptor)
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
    return error ? std::string() : path.string();
}

std::string resolvedname(const std::string& name, const platform::folderat& folder)
{
    std::error_code error;
    const std::string from = folder.descriptor >= 0 ? "/proc/self/fd/" + std::to_string(folder.descriptor) + "/" : "";
    const auto path = std::filesystem::canonical(from + name, error);
    return error ? std::string() : path.string();
}

void numberzero(platform::entry& found, std::string resolved)
{
    found.identity.volume = 0;
    found.identity.number = 0;
    found.identity.numberhigh = 0;
    found.identity.known = true;
    found.identity.resolvedpath = std::move(resolved);
}

// Every file numbered 0 for the life of the object; with resolved paths where asked.
class numberzerodrive {
public:
    explicit numberzerodrive(bool resolves)
        : open([resolves](int descriptor, platform::entry& found) {
              const std::error_code error = replacedcall<&platform::calls::describeopen>::original(descriptor, found);
              numberzero(found, resolves ? resolvedopen(descriptor) : std::string());
              return error;
          }),
          named([resolves](const platform::folderat& folder, const std::string& name, platform::follow how,
                           platform::entry& found) {
              const std::error_code error =
                  replacedcall<&platform::calls::describeat>::original(folder, name, how, found);
              // A link itself resolves to where it leads, so it is given none.
              const bool resolved = resolves && found.exists && (how == platform::follow::link || !found.link);
              numberzero(found, resolved ? resolvedname(folder.nameforcall(name), folder) : std::string());
              return error;
          })
    {
    }

private:
    replacedcall<&platform::calls::describeopen> open;
    replacedcall<&platform::calls::describeat> named;
};

class NumberZeroDrive : public FolderTest, public ::testing::WithParamInterface<bool> {};

// Each run locks its one folder once (two locks of it would wait for each other) and takes no
// table for maps.dat or Tarvolen; a second tabcraft finds the old pair as any does.
TEST_P(NumberZeroDrive, BothToolsDoTheirJobRunAfterRun)
{
    const numberzerodrive drive(GetParam());
    preparetabcraft();

    EXPECT_EQ(failureof(tabcraft), "");
    EXPECT_EQ(failureof(tabcraft), "");
    EXPECT_TRUE(tabcraftdone());
    preparetabgraft();
    EXPECT_EQ(failureof(tabgraft), "");
    EXPECT_EQ(failureof(tabgraft), "");
    EXPECT_TRUE(tabgraftdone());
}

INSTANTIATE_TEST_SUITE_P(Paths, NumberZeroDrive, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "Resolved" : "Unresolved"); });

// Where the numbers cannot tell, the resolved paths still find a table that is Tarvolen itself.
class NumberZeroDriveTable : public FolderTest {};

TEST_F(NumberZeroDriveTable, ThatIsTarvolenIsToldByItsResolvedPath)
{
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    std::filesystem::remove("maps.dat.mac.0");
    std::filesystem::create_symlink("Tarvolen", "maps.dat.mac.0");
    const numberzerodrive drive(true);

    EXPECT_EQ(failureof(tabgraft),
              "maps.dat.mac.0 is Tarvolen itself (the same file): a file cannot be inserted into itself");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
}

} // namespace
