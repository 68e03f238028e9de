#include "pair/lock.hpp"

#include "platform/platformfile.hpp"
#include "platform/windows/windowserror.hpp"

#include <cstdint>
#include <string>

#include <windows.h>

namespace {

std::string hexof(std::uint64_t value)
{
    std::string digits(16, '0');
    for (auto at = digits.rbegin(); at != digits.rend(); ++at, value >>= 4) {
        *at = "0123456789abcdef"[value & 15u];
    }
    return digits;
}

// FNV-1a, 64 bits: a path of any length as a name Windows takes for a mutex.
std::uint64_t hashof(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char each : text) {
        hash = (hash ^ static_cast<unsigned char>(each)) * 1099511628211ULL;
    }
    return hash;
}

// One name for the folder on the whole machine, whatever path leads to it: its volume serial
// number and file number, or, where the drive gives no number that tells its folders apart, its
// resolved path (so that the folders of such a drive do not all share one lock).
std::string mutexname(const fileidentity& folder)
{
    if (!isnumbered(folder)) {
        return "Global\\tabtools-path-" + hexof(hashof(folder.resolvedpath));
    }
    std::string name = "Global\\tabtools-" + hexof(folder.volume) + "-" + hexof(folder.number);
    return folder.numberhigh == 0 ? name : name + "-" + hexof(folder.numberhigh);
}

// Windows refuses the mutex to a program that may not use the names every program shares: one
// run in an app container (a sandbox) or at low integrity.
std::string describerefusedmutex(const std::error_code& error)
{
    if (error.category() == windowscategory() && static_cast<unsigned long>(error.value()) == ERROR_ACCESS_DENIED) {
        return "cannot be locked: Windows denies this program the named mutex that runs take turns by, as it does "
               "to a program run in a sandbox or at low integrity (start it from a Command Prompt or Explorer)";
    }
    return "cannot be locked (" + error.message() + ")";
}

} // namespace

folderlock::attempt folderlock::trylock(lockmode, refusal& refused)
{
    if (!isidentifiable(id)) {
        return attempt::none; // a folder the system cannot tell apart has no name to lock by
    }
    if (token < 0) {
        if (const std::error_code error = platform::systemcalls().opennamedmutex(mutexname(id), token)) {
            refused.reason = describerefusedmutex(error);
            return attempt::refused;
        }
    }
    platform::mutexwait answer = platform::mutexwait::busy;
    if (const std::error_code error = platform::systemcalls().waitnamedmutex(token, answer)) {
        refused.reason = "cannot be locked (" + error.message() + ")";
        return attempt::refused;
    }
    if (answer == platform::mutexwait::busy) {
        return attempt::busy;
    }
    // A mutex whose holder ended without letting go is abandoned, and this run holds it now.
    locked = true;
    return attempt::held;
}

// Only the tools take the folder's mutex, and the system does not say which process holds it.
lockholder folderlock::holder() const { return {"tabcraft or tabgraft", 0}; }

// Only tabgraft takes the byte that stands for Tarvolen's lock (platformfile_windows.cpp).
lockholder lockholderof(int) { return {"tabgraft", 0}; }

void folderlock::release() noexcept
{
    if (token >= 0) {
        const platform::calls& calls = platform::systemcalls();
        if (locked) {
            static_cast<void>(calls.releasenamedmutex(token));
        }
        static_cast<void>(calls.closenamedmutex(token));
    }
    token = -1;
    locked = false;
}
