// Folders and the calls on the names in them but renames (renames_windows.cpp). A folder is
// opened once as a handle, and every call on a name in it is made relative to that handle
// (relative_windows.cpp), so that a name or folder changed to lead elsewhere afterwards cannot
// take a call there. Only where the drive refuses a handle on the folder are the names joined to
// its path (docs/design.md, Windows).

#include "platform/windows/windowsfiles.hpp"

#include "platform/windows/windowserror.hpp"

#include <cstring>

#include <fcntl.h>
#include <io.h>

namespace windowsfiles {

HANDLE rootof(const platform::folderat& folder)
{
    return folder.descriptor >= 0 ? handleof(folder.descriptor) : nullptr;
}

// The attributes at a name: INVALID_FILE_ATTRIBUTES where there is nothing to tell.
DWORD attributesat(const platform::folderat& folder, const std::string& name)
{
    const HANDLE root = rootof(folder);
    if (root == nullptr) {
        return GetFileAttributesW(widepath(folder.nameforcall(name)).c_str());
    }
    relativeopen how;
    how.access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    how.options = openreparsepoint | synchronousio;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (openrelative(root, name, how, handle) != 0) {
        return INVALID_FILE_ATTRIBUTES;
    }
    FILE_BASIC_INFO basic{};
    const bool told = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    CloseHandle(handle);
    return told ? basic.FileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool has(DWORD attributes, DWORD flag) { return attributes != INVALID_FILE_ATTRIBUTES && (attributes & flag) != 0; }

// The attributes changed on the open file; a time of 0 is left as it is.
bool setattributes(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

namespace {

// The tools remove only files of their own; a leftover that an older version moved aside from a
// read-only table is read-only itself, and would refuse removal for good. The file is opened
// and marked for deletion on that handle (FILE_DISPOSITION_INFO).
DWORD removebyhandle(HANDLE root, const std::string& name)
{
    relativeopen how;
    how.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    how.options = nondirectory | openreparsepoint | synchronousio;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD opened = openrelative(root, name, how, handle);
    if (opened == ERROR_ACCESS_DENIED) {
        // Wine refuses the right to change the attributes of a read-only file, and lets them be
        // changed on a handle without it.
        how.access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        opened = openrelative(root, name, how, handle);
    }
    if (opened != 0) {
        return opened;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0 &&
        has(basic.FileAttributes, FILE_ATTRIBUTE_READONLY)) {
        static_cast<void>(setattributes(handle, basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}));
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const DWORD error = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0
                            ? 0
                            : GetLastError();
    CloseHandle(handle);
    return error;
}

void addname(const WCHAR* name, ULONG bytes, std::vector<std::string>& names)
{
    const std::wstring wide(name, bytes / sizeof(WCHAR));
    if (wide != L"." && wide != L"..") {
        names.push_back(narrowpath(wide));
    }
}

// The folder's entries read through its handle, from the first on.
std::error_code listbyhandle(HANDLE folder, std::vector<std::string>& names)
{
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size())) != 0) {
        kind = FileFullDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* each = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            addname(each->FileName, each->FileNameLength, names);
            if (each->NextEntryOffset == 0) {
                break;
            }
            at += each->NextEntryOffset;
        }
    }
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? std::error_code() : std::make_error_code(std::errc::permission_denied);
}

} // namespace

} // namespace windowsfiles

namespace windowsfiles::entries {

namespace {

HANDLE openfolderhandle(const std::wstring& path, DWORD access)
{
    return CreateFileW(path.c_str(), access | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

// The folder open for the calls on its names, and with the right to add files where the user
// has it, which its flush needs (a user without it makes no file there to flush). Where the drive
// refuses a handle, the calls go by the joined path instead (function_not_supported, as for a
// system without such an open).
std::error_code openfolder(const std::string& path, platform::folderat& folder)
{
    folder = {-1, platform::folderopen::byname, path};
    const std::wstring wide = widepath(path);
    HANDLE handle = openfolderhandle(wide, FILE_ADD_FILE);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = openfolderhandle(wide, 0);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::make_error_code(std::errc::no_such_file_or_directory)
                   : std::make_error_code(std::errc::function_not_supported);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return std::make_error_code(std::errc::function_not_supported);
    }
    if (const std::error_code error = adopt(handle, _O_RDONLY, folder.descriptor)) {
        folder.descriptor = -1;
        return std::make_error_code(std::errc::function_not_supported);
    }
    folder.how = platform::folderopen::readable;
    return {};
}

std::error_code checkremovable(const platform::folderat&) { return {}; }

// The folder's entries made durable: its handle flushed. A drive that cannot flush a folder has
// had each rename written through.
std::error_code syncfolder(int folderdescriptor)
{
    if (FlushFileBuffers(handleof(folderdescriptor)) != 0) {
        return {};
    }
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? std::error_code() : windowsfailure(error);
}

// Where no folder handle could be had, each rename was written through (MOVEFILE_WRITE_THROUGH).
std::error_code syncfilesystem(int) { return {}; }

std::error_code removeat(const platform::folderat& folder, const std::string& name)
{
    const HANDLE root = rootof(folder);
    if (root != nullptr) {
        const DWORD error = removebyhandle(root, name);
        return error == 0 ? std::error_code() : windowsfailure(error);
    }
    const std::wstring wide = widepath(folder.nameforcall(name));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (has(attributes, FILE_ATTRIBUTE_READONLY)) {
        static_cast<void>(SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}));
    }
    _doserrno = 0;
    return crtresult(_wunlink(wide.c_str()));
}

// Never needed where the rename above refuses to replace.
std::error_code linkat(const platform::folderat&, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code listfolderat(const platform::folderat& folder, std::vector<std::string>& names)
{
    if (const HANDLE root = rootof(folder); root != nullptr) {
        return listbyhandle(root, names);
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((widepath(folder.path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::make_error_code(std::errc::permission_denied);
    }
    do {
        addname(found.cFileName, static_cast<ULONG>(std::wcslen(found.cFileName) * sizeof(WCHAR)), names);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return {};
}

} // namespace windowsfiles::entries
