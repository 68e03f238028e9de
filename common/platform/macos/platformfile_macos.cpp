#include "platform/macos/platformfile_macos.hpp"

#include "platform/posix/posixdecisions.hpp"

#include <cerrno>
#include <cstdio> // renameatx_np and its flags

#include <copyfile.h>

namespace {

std::error_code failure() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

// renameat2's flags, as the POSIX layer gives them, and renameatx_np's for the same.
constexpr unsigned noreplace = 1;
constexpr unsigned exchange = 2;

unsigned renameatxflags(unsigned flags)
{
    return ((flags & noreplace) != 0 ? RENAME_EXCL : 0U) | ((flags & exchange) != 0 ? RENAME_SWAP : 0U);
}

} // namespace

namespace platform::macos {

std::error_code renamewithflags(int folder, const char* from, const char* to, unsigned flags)
{
    if (::renameatx_np(folder, from, folder, to, renameatxflags(flags)) == 0) {
        return {};
    }
    if (posix::cannotdo(posix::posixcall::renameflags, errno)) {
        return std::make_error_code(std::errc::function_not_supported);
    }
    return failure();
}

// fcopyfile reads them from the old file, open for reading relative to its folder without
// following a link (platformfile_posix.cpp's access::attributes).
attributefailure copyextendedattributes(int descriptor, int source)
{
    if (::fcopyfile(source, descriptor, nullptr, COPYFILE_ACL | COPYFILE_XATTR) != 0) {
        return {failure(), "the access list and extended attributes"};
    }
    return {};
}

} // namespace platform::macos
