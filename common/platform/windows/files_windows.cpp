// Files: opening, creating, describing, reading, writing, syncing and closing them, by path or
// relative to a folder's handle (a null folder: the path form).

#include "platform/windows/windowsfiles.hpp"

#include "platform/windows/windowserror.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace windowsfiles {

namespace {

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
    found.links = static_cast<std::uint64_t>(status.st_nlink);
    found.exists = true;
    found.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    found.kind = found.regular ? "a regular file" : kindof(status.st_mode);
    found.size = found.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::error_code wrapfailure(HANDLE handle)
{
    const std::error_code reason = crtfailure();
    CloseHandle(handle);
    return reason;
}

// Opened with the system's own call, since the C runtime's keeps only errno; read and write
// shared, as the C runtime does, not delete. Not inherited by other programs. A new file is
// opened to set its access list too; one named as the tools' own files are is made hidden.
DWORD openbypath(const std::wstring& path, DWORD access, DWORD disposition, HANDLE& handle)
{
    const DWORD attributes =
        disposition == CREATE_NEW && hiddenbyname(path) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, attributes,
                         nullptr);
    return handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

DWORD openin(HANDLE folder, const std::string& path, DWORD access, bool create, HANDLE& handle)
{
    if (folder == nullptr) {
        return openbypath(widepath(path), access, create ? CREATE_NEW : OPEN_EXISTING, handle);
    }
    relativeopen how;
    how.access = access | SYNCHRONIZE;
    how.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    how.disposition = create ? 2 : 1; // FILE_CREATE, FILE_OPEN
    how.options = nondirectory | synchronousio;
    how.attributes = create && hiddenbyname(widepath(path)) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    return openrelative(folder, path, how, handle);
}

bool readonlyhandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

std::wstring widepath(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    }
    wide.pop_back(); // the terminating null
    return wide;
}

std::string narrowpath(const std::wstring& wide, UINT codepage)
{
    const int length = WideCharToMultiByte(codepage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string path(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0) {
        WideCharToMultiByte(codepage, 0, wide.c_str(), -1, path.data(), length, nullptr, nullptr);
    }
    path.pop_back(); // the terminating null
    return path;
}

std::error_code windowsfailure(unsigned long error) { return {static_cast<int>(error), windowscategory()}; }

std::error_code crtfailure()
{
    const int error = errno != 0 ? errno : EIO;
    const unsigned long system = _doserrno;
    if (system != 0 && errnoofwindowserror(system) == error) {
        return windowsfailure(system);
    }
    return {error, std::generic_category()};
}

std::error_code crtresult(int result) { return result == 0 ? std::error_code() : crtfailure(); }

HANDLE handleof(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

std::error_code adopt(HANDLE handle, int flags, int& descriptor)
{
    _doserrno = 0;
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    return descriptor < 0 ? wrapfailure(handle) : std::error_code();
}

// A name opened relative to a folder is on the folder's drive: a folder or a file, never a
// device or a pipe.
std::error_code describehandle(HANDLE handle, platform::entry& found)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return windowsfailure(GetLastError());
    }
    const bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    found.exists = true;
    found.regular = !folder;
    found.kind = folder ? "a folder" : "a regular file";
    found.size = folder ? 0 : (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    found.links = information.nNumberOfLinks;
    found.mode = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    found.identity = identityof(handle);
    return {};
}

bool hiddenbyname(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return path[slash == std::wstring::npos ? 0 : slash + 1] == L'.';
}

bool isreadonlyin(HANDLE folder, const std::string& path)
{
    if (folder == nullptr) {
        const DWORD attributes = GetFileAttributesW(widepath(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    relativeopen how;
    how.access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    how.options = synchronousio;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (openrelative(folder, path, how, handle) != 0) {
        return false;
    }
    const bool readonly = readonlyhandle(handle);
    CloseHandle(handle);
    return readonly;
}

// Read and write shared, so that a program reading the file meanwhile does not make the open
// fail. A file opened for writing must not be read-only, which the system enforces only for a
// user without the right to write it anyway (Wine run by root, some network shares, a backup
// operator): the user marked it so that it would not change.
std::error_code openexistingin(HANDLE folder, const std::string& path, platform::access mode, int& descriptor)
{
    descriptor = -1;
    const bool update = mode == platform::access::update;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = openin(folder, path, update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, false, handle)) {
        const bool readonly = error == ERROR_ACCESS_DENIED && update && isreadonlyin(folder, path);
        return windowsfailure(readonly ? readonlyfileerror : error);
    }
    if (update && readonlyhandle(handle)) {
        CloseHandle(handle);
        return windowsfailure(readonlyfileerror);
    }
    return adopt(handle, update ? 0 : _O_RDONLY, descriptor);
}

// Windows keeps no POSIX mode; the new file takes the folder's access list, as any does, and may
// be given the old table's entries (WRITE_DAC) and attributes.
std::error_code createnewin(HANDLE folder, const std::string& path, int& descriptor)
{
    descriptor = -1;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error =
            openin(folder, path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, true, handle)) {
        return windowsfailure(error);
    }
    return adopt(handle, 0, descriptor);
}

// Links are followed, as the system does for every open: a rename replaces a link itself.
std::error_code describefollowing(HANDLE folder, const std::string& path, platform::entry& found)
{
    found.exists = false;
    relativeopen how;
    how.access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    how.options = synchronousio;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = openrelative(folder, path, how, handle)) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                              : windowsfailure(error);
    }
    const std::error_code error = describehandle(handle, found);
    CloseHandle(handle);
    return error;
}

} // namespace windowsfiles

namespace windowsfiles::entries {

namespace {

// The C runtime's stat of a name given by path, for a folder the drive gave no handle on.
std::error_code describebypath(const std::string& path, platform::entry& found)
{
    struct _stat64 status {};
    const std::wstring wide = widepath(path);
    _doserrno = 0;
    if (_wstat64(wide.c_str(), &status) != 0) {
        found.exists = false;
        return errno == ENOENT ? std::error_code() : crtfailure();
    }
    fill(status, found);
    const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    found.identity = identityof(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        found.links = linksof(handle, found.links);
        CloseHandle(handle);
    }
    if (found.identity.resolvedpath.empty()) {
        // Where the drive resolves no path (some network drives), the path as given, made whole,
        // still names a folder's lock for every run that reaches it by that path.
        found.identity.resolvedpath = fullpathof(wide);
    }
    return {};
}

} // namespace

// A handle held on the old table for its attributes would keep it from being replaced (a rename
// over a file that is open fails): the old table is opened for them only while they are copied
// (openoriginal), and described by its name until then.
std::error_code openexisting(const platform::folderat& folder, const std::string& name, platform::access mode,
                             int& descriptor)
{
    descriptor = -1;
    if (mode == platform::access::attributes) {
        return std::make_error_code(std::errc::function_not_supported);
    }
    const HANDLE root = rootof(folder);
    return openexistingin(root, root != nullptr ? name : folder.nameforcall(name), mode, descriptor);
}

std::error_code makeblocking(int, platform::access) { return {}; }

// A file or folder on a drive is described by its handle; a pipe or a device by the C runtime.
std::error_code describeopen(int descriptor, platform::entry& found)
{
    const HANDLE handle = handleof(descriptor);
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        return describehandle(handle, found);
    }
    struct _stat64 status {};
    _doserrno = 0;
    if (_fstat64(descriptor, &status) != 0) {
        return crtfailure();
    }
    fill(status, found);
    return {};
}

// Links are left to the system, followed as every open follows them: a rename replaces a link
// itself, as Windows programs expect.
std::error_code describeat(const platform::folderat& folder, const std::string& name, platform::follow,
                           platform::entry& found)
{
    const HANDLE root = rootof(folder);
    return root != nullptr ? describefollowing(root, name, found) : describebypath(folder.nameforcall(name), found);
}

std::error_code readlinkat(const platform::folderat&, const std::string&, std::string&)
{
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code createnewat(const platform::folderat& folder, const std::string& name, int& descriptor)
{
    const HANDLE root = rootof(folder);
    return createnewin(root, root != nullptr ? name : folder.nameforcall(name), descriptor);
}

namespace {

unsigned chunkof(std::size_t length) { return static_cast<unsigned>(length < INT_MAX ? length : INT_MAX); }

} // namespace

std::error_code readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                       std::size_t& transferred)
{
    transferred = 0;
    _doserrno = 0;
    if (_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return crtfailure();
    }
    const int got = _read(descriptor, bytes, chunkof(length));
    if (got < 0) {
        return crtfailure();
    }
    transferred = static_cast<std::size_t>(got);
    return {};
}

std::error_code writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length,
                        std::size_t& transferred)
{
    transferred = 0;
    _doserrno = 0;
    if (_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return crtfailure();
    }
    const int put = _write(descriptor, bytes, chunkof(length));
    if (put < 0) {
        return crtfailure();
    }
    transferred = static_cast<std::size_t>(put);
    return {};
}

std::error_code sync(int descriptor, platform::syncscope)
{
    _doserrno = 0;
    return crtresult(_commit(descriptor));
}

std::error_code close(int descriptor)
{
    _doserrno = 0;
    return crtresult(_close(descriptor));
}

} // namespace windowsfiles::entries
