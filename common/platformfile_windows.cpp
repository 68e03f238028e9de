#include "platformfile.hpp"

#include "windowserror.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <windows.h>

namespace {

// Names come in the system's ANSI code page, as main's arguments do.
std::wstring widepath(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    }
    wide.pop_back(); // the terminating null
    return wide;
}

const char* kindof(unsigned short mode)
{
    switch (mode & _S_IFMT) {
    case _S_IFDIR: return "a folder";
    case _S_IFCHR: return "a character device";
    case _S_IFIFO: return "a pipe";
    default: return "not a regular file";
    }
}

void fill(const struct _stat64& status, platform::entry& found)
{
    found.exists = true;
    found.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    found.kind = found.regular ? "a regular file" : kindof(status.st_mode);
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
}

fileidentity identityof(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
        return {};
    }
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow, true};
}

std::string narrowpath(const std::wstring& wide)
{
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string path(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, path.data(), length, nullptr, nullptr);
    }
    path.pop_back(); // the terminating null
    return path;
}

bool isreadonly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The Windows error is kept where the C runtime keeps it (_doserrno), beside the errno it stands
// for, so that the message can tell a sharing violation from a plain "access denied".
void keepfailure(unsigned long error)
{
    _doserrno = error;
    errno = errnoofwindowserror(error);
}

// Opened with the system's own call, since the C runtime's keeps only errno; read and write
// shared, as the C runtime does, not delete. Not inherited by other programs.
int openhandle(const std::wstring& path, DWORD access, DWORD disposition, int flags)
{
    const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool readonly = error == ERROR_ACCESS_DENIED && (access & GENERIC_WRITE) != 0 &&
                              disposition == OPEN_EXISTING && isreadonly(path);
        keepfailure(readonly ? readonlyfileerror : error);
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0) {
        const int reason = errno;
        CloseHandle(handle);
        errno = reason;
    }
    return descriptor;
}

// Virus scanners and indexers open a file that was just written, for a moment, without letting
// it be replaced; these are the errors they cause.
bool heldbyanother(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace

namespace platform {

std::uint64_t currentuser() { return 0; }

bool heldforamoment(int) { return false; }

int openexisting(const std::string& path, bool forupdate)
{
    // Read and write shared, so that a program reading the file meanwhile does not make the open
    // fail.
    return openhandle(widepath(path), forupdate ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING,
                      forupdate ? 0 : _O_RDONLY);
}

bool makeblocking(int, bool) { return true; }

bool describeopen(int descriptor, entry& found)
{
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        return false;
    }
    fill(status, found);
    found.identity = identityof(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
    return true;
}

bool describepath(const std::string& path, entry& found)
{
    struct _stat64 status {};
    const std::wstring wide = widepath(path);
    if (_wstat64(wide.c_str(), &status) != 0) {
        found.exists = false;
        return errno == ENOENT;
    }
    fill(status, found);
    const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    found.identity = identityof(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return true;
}

// Links are left to the system: a rename replaces a link itself, as Windows programs expect.
bool describelink(const std::string& path, entry& found) { return describepath(path, found); }

bool readlink(const std::string&, std::string&)
{
    errno = EINVAL;
    return false;
}

int createnew(const std::string& path)
{
    // Windows keeps no POSIX mode; the new file takes the folder's access list, as any does.
    return openhandle(widepath(path), GENERIC_WRITE, CREATE_NEW, 0);
}

bool copyattributes(int, const std::string&, const entry&, std::string& failed)
{
    failed.clear();
    return true;
}

long long readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    if (_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return _read(descriptor, bytes, static_cast<unsigned>(length < INT_MAX ? length : INT_MAX));
}

long long writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length)
{
    if (_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return _write(descriptor, bytes, static_cast<unsigned>(length < INT_MAX ? length : INT_MAX));
}

bool sync(int descriptor, bool) { return _commit(descriptor) == 0; }

bool close(int descriptor) { return _close(descriptor) == 0; }

void closeunchecked(int descriptor) noexcept { static_cast<void>(_close(descriptor)); }

bool removefile(const std::string& path) { return _wunlink(widepath(path).c_str()) == 0; }

void removeunchecked(const std::string& path) noexcept { static_cast<void>(_wunlink(widepath(path).c_str())); }

// Retried for about two seconds while another program holds either file; the old file is never
// deleted to make room, since a failure after that would leave nothing. Empty on success.
std::string movepatiently(const std::string& from, const std::string& to, DWORD flags, DWORD& error)
{
    constexpr ULONGLONG patience = 2000;
    const std::wstring source = widepath(from);
    const std::wstring target = widepath(to);
    const ULONGLONG start = GetTickCount64();
    DWORD wait = 10;
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0) {
            error = 0;
            return {};
        }
        error = GetLastError();
        if (!heldbyanother(error)) {
            return describewindowserror(error);
        }
        if (isreadonly(target)) {
            return describewindowserror(readonlyfileerror); // waiting would not help
        }
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= patience) {
            return describewindowserror(error) + (error == ERROR_ACCESS_DENIED
                                                      ? " (waited two seconds: another program may be holding it open)"
                                                      : " (waited two seconds for it to let go)");
        }
        Sleep(static_cast<DWORD>(wait < patience - waited ? wait : patience - waited));
        wait = wait < 200 ? wait * 2 : 250;
    }
}

std::string renameover(const std::string& from, const std::string& to)
{
    DWORD error = 0;
    return movepatiently(from, to, MOVEFILE_REPLACE_EXISTING, error);
}

// Windows has no call that swaps two names.
bool exchange(const std::string&, const std::string&)
{
    errno = ENOSYS;
    return false;
}

std::string renamefresh(const std::string& from, const std::string& to, bool& taken)
{
    DWORD error = 0;
    const std::string reason = movepatiently(from, to, 0, error);
    taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return reason;
}

bool listfolder(const std::string& folder, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((widepath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return false;
    }
    do {
        const std::wstring wide = found.cFileName;
        if (wide != L"." && wide != L"..") {
            names.push_back(narrowpath(wide));
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return true;
}

// Folders cannot be opened for syncing here.
int openfolder(const std::string&)
{
    errno = ENOSYS;
    return -1;
}

// MOVEFILE_WRITE_THROUGH has made each rename durable before it returned.
bool syncfolder(int) { return true; }

bool syncfilesystem(int) { return true; }

const bool openfilesresistremoval = true;

std::error_code lasterror()
{
    const int error = errno != 0 ? errno : EIO;
    const unsigned long system = _doserrno;
    if (system != 0 && errnoofwindowserror(system) == error) {
        return {static_cast<int>(system), windowscategory()};
    }
    return {error, std::generic_category()};
}

std::string currentfolder()
{
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(length, L'\0');
    if (length == 0 || GetCurrentDirectoryW(length, folder.data()) + 1 != length) {
        return {};
    }
    folder.pop_back(); // the terminating null
    return narrowpath(folder);
}

} // namespace platform
