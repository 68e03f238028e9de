#include "platform/platformfile.hpp"

#include "platform/windows/windowserror.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <windows.h>

#include <sddl.h>

namespace {

// Names come in UTF-8, as the command line reads the arguments, whatever the ANSI code page.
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

// The C runtime's stat counts one link for every file; the handle's information counts the
// names made with mklink /h as well. The runtime's count stands where the handle cannot tell.
std::uint64_t linksof(HANDLE handle, std::uint64_t otherwise)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
        return otherwise;
    }
    return information.nNumberOfLinks;
}

std::string narrowpath(const std::wstring& wide, UINT codepage = CP_UTF8)
{
    const int length = WideCharToMultiByte(codepage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string path(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0) {
        WideCharToMultiByte(codepage, 0, wide.c_str(), -1, path.data(), length, nullptr, nullptr);
    }
    path.pop_back(); // the terminating null
    return path;
}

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

bool isreadonly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The tools' own files, the temporaries and the marker, are named with a leading dot, and are
// hidden as such files are on POSIX; Windows hides only what has the attribute.
bool hiddenbyname(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return path[slash == std::wstring::npos ? 0 : slash + 1] == L'.';
}

// Unchecked: a file shown or hidden against its name is still the right file.
void sethidden(const std::wstring& path, bool hidden)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) == hidden) {
        return;
    }
    const DWORD changed = hidden ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    static_cast<void>(SetFileAttributesW(path.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed));
}

std::error_code windowsfailure(unsigned long error) { return {static_cast<int>(error), windowscategory()}; }

// The reason a C runtime call just gave: the system's own error where the runtime kept it
// (_doserrno) and it stands for the errno given, so that the message can tell a sharing
// violation from a plain "access denied"; else errno.
std::error_code crtfailure()
{
    const int error = errno != 0 ? errno : EIO;
    const unsigned long system = _doserrno;
    if (system != 0 && errnoofwindowserror(system) == error) {
        return windowsfailure(system);
    }
    return {error, std::generic_category()};
}

// A C runtime call's result: 0 for success.
std::error_code crtresult(int result)
{
    if (result == 0) {
        return {};
    }
    return crtfailure();
}

// Opened with the system's own call, since the C runtime's keeps only errno; read and write
// shared, as the C runtime does, not delete. Not inherited by other programs.
std::error_code openhandle(const std::wstring& path, DWORD access, DWORD disposition, int flags, int& descriptor)
{
    descriptor = -1;
    const DWORD attributes =
        disposition == CREATE_NEW && hiddenbyname(path) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                      attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool readonly = error == ERROR_ACCESS_DENIED && (access & GENERIC_WRITE) != 0 &&
                              disposition == OPEN_EXISTING && isreadonly(path);
        return windowsfailure(readonly ? readonlyfileerror : error);
    }
    _doserrno = 0;
    descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0) {
        const std::error_code reason = crtfailure();
        CloseHandle(handle);
        return reason;
    }
    return {};
}

// Virus scanners and indexers open a file that was just written, for a moment, without letting
// it be replaced; these are the errors they cause.
bool heldbyanother(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A rename that waited for another program and gave up: the system's error, and that it waited.
class waitederrorcategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows, waited"; }

    std::string message(int code) const override
    {
        const auto error = static_cast<unsigned long>(code);
        return describewindowserror(error) + (error == ERROR_ACCESS_DENIED
                                                  ? " (waited two seconds: another program may be holding it open)"
                                                  : " (waited two seconds for it to let go)");
    }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        return {errnoofwindowserror(static_cast<unsigned long>(code)), std::generic_category()};
    }
};

std::error_code waitedfailure(unsigned long error)
{
    static const waitederrorcategory category;
    return {static_cast<int>(error), category};
}

using platform::access;

std::error_code openpath(const std::string& path, access mode, int& descriptor)
{
    // Read and write shared, so that a program reading the file meanwhile does not make the open
    // fail.
    const bool update = mode == access::update;
    return openhandle(widepath(path), update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING,
                      update ? 0 : _O_RDONLY, descriptor);
}

std::error_code makeblocking(int, access) { return {}; }

std::error_code describeopen(int descriptor, platform::entry& found)
{
    struct _stat64 status {};
    _doserrno = 0;
    if (_fstat64(descriptor, &status) != 0) {
        return crtfailure();
    }
    fill(status, found);
    found.identity = identityof(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
    found.links = linksof(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), found.links);
    return {};
}

std::error_code describepath(const std::string& path, platform::entry& found)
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

std::error_code readlinkat(const platform::folderat&, const std::string&, std::string&)
{
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code createnew(const std::string& path, int& descriptor)
{
    // Windows keeps no POSIX mode; the new file takes the folder's access list, as any does.
    return openhandle(widepath(path), GENERIC_WRITE, CREATE_NEW, 0, descriptor);
}

platform::attributefailure copyattributes(int, const platform::attributesource&) { return {}; }

unsigned chunkof(std::size_t length) { return static_cast<unsigned>(length < INT_MAX ? length : INT_MAX); }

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

// The tools remove only files of their own; a leftover that an older version moved aside from a
// read-only table is read-only itself, and would refuse removal for good.
std::error_code removefile(const std::string& path)
{
    const std::wstring wide = widepath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        static_cast<void>(SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}));
    }
    _doserrno = 0;
    return crtresult(_wunlink(wide.c_str()));
}

// A rename over a file that another program holds open without sharing its deletion fails as
// "access denied", as one the user may not make does; an open for deletion tells the two apart,
// so that a held table is told as held, whichever of the renames met it.
DWORD heldoraccessdenied(const std::wstring& source, const std::wstring& target, DWORD error)
{
    if (error != ERROR_ACCESS_DENIED) {
        return error;
    }
    for (const std::wstring* path : {&target, &source}) {
        const HANDLE handle = CreateFileW(path->c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            return ERROR_SHARING_VIOLATION;
        }
    }
    return error;
}

// Retried for about two seconds while another program holds either file; the old file is never
// deleted to make room, since a failure after that would leave nothing. The file is hidden or
// shown as its new name says once it has that name: nothing changes while the run waits, so a
// run closed then leaves every file as its name says.
std::error_code movepatiently(const std::string& from, const std::string& to, DWORD flags)
{
    constexpr ULONGLONG patience = 2000;
    const std::wstring source = widepath(from);
    const std::wstring target = widepath(to);
    const ULONGLONG start = GetTickCount64();
    DWORD wait = 10;
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0) {
            sethidden(target, hiddenbyname(target));
            return {};
        }
        const DWORD error = GetLastError();
        if (!heldbyanother(error)) {
            return windowsfailure(error);
        }
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= patience) {
            return waitedfailure(heldoraccessdenied(source, target, error));
        }
        Sleep(static_cast<DWORD>(wait < patience - waited ? wait : patience - waited));
        wait = wait < 200 ? wait * 2 : 250;
    }
}

// A read-only file is never replaced, whatever the filesystem would allow (Windows refuses it,
// Wine and network shares may not): the user marked it so that it would not change.
std::error_code renameover(const std::string& from, const std::string& to)
{
    if (isreadonly(widepath(to))) {
        return windowsfailure(readonlyfileerror);
    }
    return movepatiently(from, to, MOVEFILE_REPLACE_EXISTING);
}

// Windows has no call that swaps two names.
std::error_code exchange(const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

// Nor is a read-only file moved aside: Windows lets it be renamed but not removed.
std::error_code renamefresh(const std::string& from, const std::string& to)
{
    if (isreadonly(widepath(from))) {
        return windowsfailure(readonlyfileerror);
    }
    return movepatiently(from, to, 0);
}

std::error_code listfolder(const std::string& folder, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((widepath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::make_error_code(std::errc::permission_denied);
    }
    do {
        const std::wstring wide = found.cFileName;
        if (wide != L"." && wide != L"..") {
            names.push_back(narrowpath(wide));
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return {};
}

// Folders take no advisory locks here; a table another run holds open resists its removal. The
// calls on the names in a folder join them to its path (platform::folderat::nameforcall).
std::error_code openfolder(const std::string& path, platform::folderat& folder)
{
    folder = {-1, platform::folderopen::byname, path};
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code checkremovable(const platform::folderat&) { return {}; }

// MOVEFILE_WRITE_THROUGH has made each rename durable before it returned.
std::error_code syncfolder(int) { return {}; }

std::error_code syncfilesystem(int) { return {}; }

// Runs lock one byte far beyond any file's end: Windows' byte-range locks are mandatory, and a
// lock over the data would stop every other program reading the file meanwhile, where this one
// keeps apart only those that take it.
constexpr DWORD lockedbytehigh = 0x7fffffff;
constexpr DWORD lockedbytelow = 0xfffffffe;

std::error_code lockopen(int descriptor, platform::lockstate state)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

// Every user may wait for the mutex and let go of it, so that runs of two users in one folder
// take turns too.
constexpr DWORD mutexaccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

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

// Windows has no calls relative to an open folder: the names are joined to the folder's path, and
// every call below works on that path (docs/design.md, Windows). Links are left to the system:
// a rename replaces a link itself, as Windows programs expect.
std::string namein(const platform::folderat& folder, const std::string& name) { return folder.nameforcall(name); }

std::error_code describeat(const platform::folderat& folder, const std::string& name, platform::follow,
                           platform::entry& found)
{
    return describepath(namein(folder, name), found);
}

// A file held open here could not be renamed over: the old file is described by its name, and
// its attributes are not read (none are kept).
std::error_code openexisting(const platform::folderat& folder, const std::string& name, platform::access mode,
                             int& descriptor)
{
    if (mode == platform::access::attributes) {
        descriptor = -1;
        return std::make_error_code(std::errc::function_not_supported);
    }
    return openpath(namein(folder, name), mode, descriptor);
}

std::error_code createnewat(const platform::folderat& folder, const std::string& name, int& descriptor)
{
    return createnew(namein(folder, name), descriptor);
}

std::error_code removeat(const platform::folderat& folder, const std::string& name)
{
    return removefile(namein(folder, name));
}

std::error_code renameoverat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    return renameover(namein(folder, from), namein(folder, to));
}

std::error_code exchangeat(const platform::folderat& folder, const std::string& first, const std::string& second)
{
    return exchange(namein(folder, first), namein(folder, second));
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a name that is taken, in one step.
std::error_code renamenoreplaceat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    return renamefresh(namein(folder, from), namein(folder, to));
}

// Never needed where the rename above refuses to replace.
std::error_code linkat(const platform::folderat&, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code listfolderat(const platform::folderat& folder, std::vector<std::string>& names)
{
    return listfolder(folder.path, names);
}

// Attributes are carried by copyattributes alone here (none are kept).
std::error_code changeowner(int, std::uint64_t, std::uint64_t)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code changemode(int, unsigned) { return std::make_error_code(std::errc::function_not_supported); }

std::error_code keepsmodes(int, bool& keeps)
{
    keeps = false;
    return {};
}

std::error_code listattributes(int, std::string& names)
{
    names.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code readattribute(int, const std::string&, std::string& value)
{
    value.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code writeattribute(int, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

// Set entry by entry by name, so that no two entries of one signature can be swapped unseen.
platform::calls makesystemtable()
{
    platform::calls table{};
    table.openexisting = &openexisting;
    table.makeblocking = &makeblocking;
    table.describeopen = &describeopen;
    table.copyattributes = &copyattributes;
    table.readat = &readat;
    table.writeat = &writeat;
    table.sync = &sync;
    table.close = &close;
    table.openfolder = &openfolder;
    table.checkremovable = &checkremovable;
    table.syncfolder = &syncfolder;
    table.syncfilesystem = &syncfilesystem;
    table.describeat = &describeat;
    table.readlinkat = &readlinkat;
    table.createnewat = &createnewat;
    table.removeat = &removeat;
    table.renameoverat = &renameoverat;
    table.exchangeat = &exchangeat;
    table.renamenoreplaceat = &renamenoreplaceat;
    table.linkat = &linkat;
    table.listfolderat = &listfolderat;
    table.changeowner = &changeowner;
    table.changemode = &changemode;
    table.keepsmodes = &keepsmodes;
    table.listattributes = &listattributes;
    table.readattribute = &readattribute;
    table.writeattribute = &writeattribute;
    table.lockopen = &lockopen;
    table.openlockfile = &openlockfile;
    table.readsystemfile = &readsystemfile;
    table.opennamedmutex = &opennamedmutex;
    table.waitnamedmutex = &waitnamedmutex;
    table.releasenamedmutex = &releasenamedmutex;
    table.closenamedmutex = &closenamedmutex;
    return table;
}

const platform::calls& systemtable()
{
    static const platform::calls table = makesystemtable();
    return table;
}

platform::calls& replaceable()
{
    static platform::calls table = systemtable();
    return table;
}

} // namespace

namespace platform {

calls& systemcalls() { return replaceable(); }

const calls& originalcalls() { return systemtable(); }

std::uint64_t currentuser() { return 0; }

bool heldforamoment(const std::error_code&) { return false; }

// MOVEFILE_WRITE_THROUGH makes each rename durable before it returns; a table another run holds
// open resists its removal.
facts platformfacts() { return {true, true}; }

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

std::error_code enterfolder(const std::string& folder)
{
    if (SetCurrentDirectoryW(widepath(folder).c_str()) == 0) {
        return windowsfailure(GetLastError());
    }
    return {};
}

} // namespace platform
