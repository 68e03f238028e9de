#pragma once

#include "platform/posix/posixdecisions.hpp"

#include <cerrno>
#include <system_error>

// How the POSIX calls' failures become the std::error_code the platform layer gives.

// The reason the call that just failed gave; one that failed without saying is still a failure.
inline std::error_code failure() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

inline std::error_code errorof(int error) { return {error, std::generic_category()}; }

// A call that the filesystem cannot make at all (posixdecisions.hpp) counts as done; every other
// failure is the call's.
inline std::error_code unlesscannotdo(platform::posix::posixcall call, bool done)
{
    return done || platform::posix::cannotdo(call, errno) ? std::error_code() : failure();
}
