// The calls that give a new table the old one's attributes, failing in-process through their
// entries of the platform's table (faultseam.hpp): the run fails naming what could not be kept,
// and both old tables stay; a filesystem that keeps no attributes at all is no failure.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "preparedfolders.hpp"
#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

using platform::calls;

struct AttributeRow {
    const char* name;
    std::function<injected()> fault;
    const char* attribute; // the extended attribute the old table must carry, if any
    std::string failure;   // "" where the run succeeds
};

void PrintTo(const AttributeRow& row, std::ostream* out) { *out << row.name; }

template <auto member> std::function<injected()> failing(std::errc error)
{
    return [error] { return injectfault<member>(failingcalls{{1}, true}, error); };
}

// A filesystem that keeps no modes at all (FAT), as the platform decides by its type.
std::function<injected()> keepingnomodes(std::errc error)
{
    return [error] {
        const injected refused = injectfault<&calls::changemode>(failingcalls{{1}, true}, error);
        const auto answer = std::make_shared<replacedcall<&calls::keepsmodes>>([](int, bool& keeps) {
            keeps = false;
            return std::error_code();
        });
        return injected{std::make_shared<std::pair<injected, decltype(answer)>>(refused, answer), refused.calls};
    };
}

const std::string ioerror = std::make_error_code(std::errc::io_error).message();
const std::string notpermitted = std::make_error_code(std::errc::operation_not_permitted).message();
const std::string notsupported = std::make_error_code(std::errc::operation_not_supported).message();

constexpr const char* userattribute = "user.kept";
constexpr const char* accesslist = "system.posix_acl_access";

#if defined(__linux__)
// The value the old table is given for the attribute: for the access list, as the kernel keeps
// one (version 2, then tag, permissions and id of each entry, little-endian), that lets user 4242
// read the table beside what its mode 0640 gives.
std::string valuefor(const char* attribute)
{
    if (std::string(attribute) != accesslist) {
        return "yes";
    }
    std::string value{'\x02', '\0', '\0', '\0'};
    const auto entry = [&value](unsigned tag, unsigned permissions, std::uint32_t id) {
        for (const unsigned each : {tag, tag >> 8, permissions, permissions >> 8, id, id >> 8, id >> 16, id >> 24}) {
            value.push_back(static_cast<char>(each & 0xffu));
        }
    };
    constexpr std::uint32_t none = 0xffffffff;
    entry(0x01, 6, none); // the owner
    entry(0x02, 4, 4242); // the one user named
    entry(0x04, 4, none); // the group
    entry(0x10, 4, none); // the mask
    entry(0x20, 0, none); // the others
    return value;
}
#endif

class AttributeFault : public FolderTest, public ::testing::WithParamInterface<AttributeRow> {};

TEST_P(AttributeFault, FailsNamingWhatCouldNotBeKeptOrGoesOnWhereNoneAreKept)
{
    const AttributeRow& row = GetParam();
    preparetabcraft();
    ASSERT_EQ(chmod("maps.dat.mac.0", 0640), 0);
#if defined(__linux__)
    if (row.attribute != nullptr) {
        const std::string value = valuefor(row.attribute);
        if (setxattr("maps.dat.mac.0", row.attribute, value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "the test folder's filesystem does not keep " << row.attribute;
        }
    }
#else
    if (row.attribute != nullptr) {
        GTEST_SKIP() << "extended attributes are kept by this platform's own call";
    }
#endif
    std::string failure;
    {
        const injected fault = row.fault();
        try {
            convertmaptables(mapsourcename, mappair, insertionname);
        } catch (const std::exception& error) {
            failure = capturedfailure(error);
        }
    }
    EXPECT_EQ(failure, row.failure);
    expecttabcraftdoneorold(row.failure.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AttributeFault,
    ::testing::Values(
        AttributeRow{"ModeNotSet", failing<&calls::changemode>(std::errc::io_error), nullptr,
                     "cannot give the new maps.dat.mac.0 its permission bits of the old one: " + ioerror},
        AttributeRow{"AttributeNotRead", failing<&calls::readattribute>(std::errc::io_error), userattribute,
                     "cannot give the new maps.dat.mac.0 the attribute user.kept of the old one: " + ioerror},
        AttributeRow{"AttributeNotWritten", failing<&calls::writeattribute>(std::errc::io_error), userattribute,
                     "cannot give the new maps.dat.mac.0 the attribute user.kept of the old one: " + ioerror},
        // An access list the filesystem takes from no one (a FUSE filesystem that shows the old
        // table's but refuses to set one).
        AttributeRow{"AccessListNotSupported", failing<&calls::writeattribute>(std::errc::operation_not_supported),
                     accesslist, "cannot give the new maps.dat.mac.0 the access list of the old one: " + notsupported},
        AttributeRow{"AttributesNotListed", failing<&calls::listattributes>(std::errc::io_error), nullptr,
                     "cannot give the new maps.dat.mac.0 its attributes of the old one: " + ioerror},
        // A mode refused on a filesystem that keeps modes is a refusal; on one that keeps none,
        // and where the filesystem has no such call (a FAT drive mounted by FUSE), it is a mode
        // not kept.
        AttributeRow{"ModeRefused", failing<&calls::changemode>(std::errc::operation_not_permitted), nullptr,
                     "cannot give the new maps.dat.mac.0 its permission bits of the old one: " + notpermitted},
        AttributeRow{"ModeRefusedWhereNoneAreKept", keepingnomodes(std::errc::operation_not_permitted), nullptr, ""},
        AttributeRow{"ModeCallNotImplemented", failing<&calls::changemode>(std::errc::function_not_supported), nullptr,
                     ""},
        // A filesystem without extended attributes has none to keep.
        AttributeRow{"NoAttributesHere", failing<&calls::listattributes>(std::errc::operation_not_supported), nullptr,
                     ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
