#pragma once

#include <cerrno>
#include <system_error>

// How the POSIX calls' failures become the std::error_code the platform layer gives.

// The reason the call that just failed gave; one that failed without saying is still a failure.
inline std::error_code failure() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

inline std::error_code errorof(int error) { return {error, std::generic_category()}; }

// What a filesystem says when it cannot do a call at all (some FUSE and network filesystems).
inline bool unsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// A call that the filesystem cannot make at all counts as done.
inline std::error_code unlessunsupported(bool done)
{
    return done || unsupported(errno) ? std::error_code() : failure();
}
