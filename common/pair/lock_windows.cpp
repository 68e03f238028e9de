#include "pair/lock.hpp"

#include "platform/platformfile.hpp"
#include "platform/windows/windowserror.hpp"

#include <cstdint>
#include <string>

#include <windows.h>

#include <sddl.h>

namespace {

// One name for the folder on the whole machine, whatever path leads to it: its volume serial
// number and file index.
std::wstring hexof(std::uint64_t value)
{
    std::wstring digits(16, L'0');
    for (auto at = digits.rbegin(); at != digits.rend(); ++at, value >>= 4) {
        *at = L"0123456789abcdef"[value & 15u];
    }
    return digits;
}

std::wstring mutexname(const fileidentity& folder)
{
    return L"Global\\tabtools-" + hexof(folder.volume) + L"-" + hexof(folder.number);
}

// Every user may wait for the mutex and let go of it, so that runs of two users in one folder
// take turns too.
constexpr DWORD mutexaccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

HANDLE openmutex(const fileidentity& folder)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr) != 0) {
        attributes.lpSecurityDescriptor = descriptor;
    }
    const HANDLE mutex = CreateMutexExW(&attributes, mutexname(folder).c_str(), 0, mutexaccess);
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    return mutex;
}

} // namespace

folderlock::attempt folderlock::trylock(lockmode, refusal& refused)
{
    if (!id.known) {
        return attempt::none; // a folder the system cannot tell apart has no name to lock by
    }
    if (token < 0) {
        const HANDLE mutex = openmutex(id);
        if (mutex == nullptr) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED) {
                return attempt::busy; // made by a run that lets no one else wait for it
            }
            refused.reason = "cannot be locked (" + describewindowserror(error) + ")";
            return attempt::refused;
        }
        token = reinterpret_cast<std::intptr_t>(mutex);
    }
    // A mutex whose holder ended without letting go is abandoned, and this run holds it now.
    switch (WaitForSingleObject(reinterpret_cast<HANDLE>(token), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: locked = true; return attempt::held;
    case WAIT_TIMEOUT: return attempt::busy;
    default:
        refused.reason = "cannot be locked (" + describewindowserror(GetLastError()) + ")";
        return attempt::refused;
    }
}

// Only the tools take the folder's mutex, and the system does not say which process holds it.
lockholder folderlock::holder() const { return {"tabcraft or tabgraft", 0}; }

// Only tabgraft takes the byte that stands for Tarvolen's lock (platformfile_windows.cpp).
lockholder lockholderof(int) { return {"tabgraft", 0}; }

void folderlock::release() noexcept
{
    if (token >= 0) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(token);
        if (locked) {
            ReleaseMutex(mutex);
        }
        CloseHandle(mutex);
    }
    token = -1;
    locked = false;
}
