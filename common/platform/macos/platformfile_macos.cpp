#include "platform/macos/platformfile_macos.hpp"

#include <cerrno>
#include <cstdio> // renameatx_np and its flags

#include <copyfile.h>
#include <fcntl.h>
#include <unistd.h>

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
    // What a filesystem that cannot do it (some network and FUSE ones) says.
    if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
        return std::make_error_code(std::errc::function_not_supported);
    }
    return failure();
}

// fcopyfile reads them from the original opened for reading: one that cannot be opened keeps
// what it has, and is not replaced.
attributefailure copyextendedattributes(int descriptor, const std::string& original)
{
    int source = -1;
    do {
        source = ::open(original.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    std::error_code error = source < 0 ? failure() : std::error_code();
    if (!error && ::fcopyfile(source, descriptor, nullptr, COPYFILE_ACL | COPYFILE_XATTR) != 0) {
        error = failure();
    }
    if (source >= 0) {
        static_cast<void>(::close(source));
    }
    if (error) {
        return {error, "the access list and extended attributes"};
    }
    return {};
}

} // namespace platform::macos
