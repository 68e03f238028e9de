// A file's identity as Windows tells it: its volume and number where they last, and the path the
// system resolves for it.

#include "platform/windows/windowsfiles.hpp"

#include <cstring>

namespace windowsfiles {

namespace {

// Filesystems whose file numbers do not tell a file for good: FAT's change when a file is renamed
// or moved, VirtualBox's shared folders give numbers that are not unique.
bool numbersunreliable(HANDLE handle)
{
    std::wstring filesystem(MAX_PATH + 1, L'\0');
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, filesystem.data(),
                                      static_cast<DWORD>(filesystem.size())) == 0) {
        return false;
    }
    filesystem.resize(std::char_traits<wchar_t>::length(filesystem.c_str()));
    return filesystem == L"FAT" || filesystem == L"FAT32" || filesystem == L"exFAT" ||
           filesystem == L"VBoxSharedFolderFS";
}

// A full path as identities compare it: in capitals, since Windows names fold case; in UTF-8,
// so that no two names become one in the ANSI code page.
std::string comparablepath(std::wstring path)
{
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return narrowpath(path, CP_UTF8);
}

// The file's full path as the system resolves it, links and all; empty where it cannot be told.
std::string resolvedpathof(HANDLE handle)
{
    constexpr DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
    if (length == 0) {
        return {};
    }
    std::wstring path(length, L'\0');
    const DWORD got = GetFinalPathNameByHandleW(handle, path.data(), length, flags);
    if (got == 0 || got >= length) {
        return {};
    }
    path.resize(got);
    return comparablepath(path);
}

} // namespace

std::uint64_t linksof(HANDLE handle, std::uint64_t otherwise)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
        return otherwise;
    }
    return information.nNumberOfLinks;
}

std::string fullpathof(const std::wstring& path)
{
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return {};
    }
    std::wstring full(length, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (got == 0 || got >= length) {
        return {};
    }
    full.resize(got);
    return comparablepath(full);
}

// The 128-bit number where the volume gives it (ReFS needs all of it), else the 64-bit index;
// and the resolved path, which tells the file where the number does not (0, or a filesystem
// whose numbers do not last).
fileidentity identityof(HANDLE handle)
{
    fileidentity identity;
    if (handle == INVALID_HANDLE_VALUE) {
        return identity;
    }
    FILE_ID_INFO numbered{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &numbered, sizeof numbered) != 0) {
        identity.volume = numbered.VolumeSerialNumber;
        std::memcpy(&identity.number, numbered.FileId.Identifier, sizeof identity.number);
        std::memcpy(&identity.numberhigh, numbered.FileId.Identifier + sizeof identity.number,
                    sizeof identity.numberhigh);
        identity.known = true;
    } else if (GetFileInformationByHandle(handle, &information) != 0) {
        identity.volume = information.dwVolumeSerialNumber;
        identity.number = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        identity.known = true;
    }
    identity.known = identity.known && !numbersunreliable(handle);
    identity.resolvedpath = resolvedpathof(handle);
    return identity;
}

} // namespace windowsfiles
