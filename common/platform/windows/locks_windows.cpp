// Locks: tabgraft's byte-range lock on Tarvolen, and the named mutex that runs in one folder
// take turns by (pair/lock_windows.cpp). Folders take no advisory locks here, and there are no
// lock files or system files to read.

#include "platform/windows/windowsfiles.hpp"

#include <sddl.h>

namespace windowsfiles::entries {

namespace {

// Runs lock one byte far beyond any file's end: Windows' byte-range locks are mandatory, and a
// lock over the data would stop every other program reading the file meanwhile, where this one
// keeps apart only those that take it.
constexpr DWORD lockedbytehigh = 0x7fffffff;
constexpr DWORD lockedbytelow = 0xfffffffe;

// Every user may wait for the mutex and let go of it, so that runs of two users in one folder
// take turns too.
constexpr DWORD mutexaccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

} // namespace

std::error_code lockopen(int descriptor, platform::lockstate state)
{
    const HANDLE handle = handleof(descriptor);
    OVERLAPPED where{};
    where.Offset = lockedbytelow;
    where.OffsetHigh = lockedbytehigh;
    if (state == platform::lockstate::unlocked) {
        return UnlockFileEx(handle, 0, 1, 0, &where) != 0 ? std::error_code() : windowsfailure(GetLastError());
    }
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (state == platform::lockstate::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle, flags, 0, 1, 0, &where) != 0) {
        return {};
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
               ? std::make_error_code(std::errc::operation_would_block)
               : windowsfailure(error);
}

// Folders are locked through a named mutex here (lock_windows.cpp), never through a file.
std::error_code openlockfile(const platform::folderat&, const std::string&, bool, unsigned, int& descriptor)
{
    descriptor = -1;
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code readsystemfile(const std::string&, std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code opennamedmutex(const std::string& name, std::intptr_t& handle)
{
    handle = -1;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr) != 0) {
        attributes.lpSecurityDescriptor = descriptor;
    }
    const HANDLE mutex = CreateMutexExW(&attributes, widepath(name).c_str(), 0, mutexaccess);
    const DWORD error = GetLastError();
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (mutex == nullptr) {
        return windowsfailure(error);
    }
    handle = reinterpret_cast<std::intptr_t>(mutex);
    return {};
}

std::error_code waitnamedmutex(std::intptr_t handle, platform::mutexwait& answer)
{
    switch (WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0)) {
    case WAIT_OBJECT_0: answer = platform::mutexwait::held; return {};
    case WAIT_ABANDONED: answer = platform::mutexwait::abandoned; return {};
    case WAIT_TIMEOUT: answer = platform::mutexwait::busy; return {};
    default: return windowsfailure(GetLastError());
    }
}

std::error_code releasenamedmutex(std::intptr_t handle)
{
    return ReleaseMutex(reinterpret_cast<HANDLE>(handle)) != 0 ? std::error_code() : windowsfailure(GetLastError());
}

std::error_code closenamedmutex(std::intptr_t handle)
{
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0 ? std::error_code() : windowsfailure(GetLastError());
}

} // namespace windowsfiles::entries
