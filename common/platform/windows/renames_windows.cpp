// Renames in a folder, by its handle or, where the drive gives none, by the joined path:
// retried while another program holds a file for a moment, never over a read-only table, each
// written through, and each file hidden or shown as its new name says.

#include "platform/windows/windowsfiles.hpp"

#include "platform/windows/windowserror.hpp"

namespace windowsfiles {

namespace {

void sethidden(HANDLE handle, DWORD attributes, bool hidden)
{
    if (attributes == INVALID_FILE_ATTRIBUTES || has(attributes, FILE_ATTRIBUTE_HIDDEN) == hidden) {
        return;
    }
    static_cast<void>(setattributes(handle, hidden ? attributes | FILE_ATTRIBUTE_HIDDEN
                                                   : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}));
}

void sethiddenbypath(const std::wstring& path, bool hidden)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || has(attributes, FILE_ATTRIBUTE_HIDDEN) == hidden) {
        return;
    }
    const DWORD changed = hidden ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    static_cast<void>(SetFileAttributesW(path.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed));
}

// One rename in a folder, and what the file's hidden attribute is to be once it has its new
// name: hidden under a name of the tools' own, and under a table's name as the table there was.
struct renaming {
    const platform::folderat& folder;
    const std::string& from;
    const std::string& to;
    bool replace;

    bool hiddenafter() const
    {
        if (hiddenbyname(widepath(to))) {
            return true;
        }
        const DWORD target = attributesat(folder, to);
        return target != INVALID_FILE_ATTRIBUTES ? has(target, FILE_ATTRIBUTE_HIDDEN) : rememberedhidden(folder, to);
    }

    // Once renamed: a table leaving its name is remembered with its marks, and the name taken
    // needs no memory any more.
    void remember(DWORD attributes) const
    {
        forgethidden(folder, to);
        if (!hiddenbyname(widepath(from))) {
            rememberhidden(folder, from, has(attributes, FILE_ATTRIBUTE_HIDDEN));
        }
    }
};

// The source opened for the rename, written through: what MOVEFILE_WRITE_THROUGH does for
// MoveFileExW. A link is renamed itself, as MoveFileExW renames it.
DWORD openforrename(const renaming& move, HANDLE& handle)
{
    relativeopen how;
    how.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    how.options = openreparsepoint | writethrough | synchronousio;
    DWORD error = openrelative(rootof(move.folder), move.from, how, handle);
    if (error == ERROR_ACCESS_DENIED) {
        how.access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE; // renamed, left hidden or shown as it is
        error = openrelative(rootof(move.folder), move.from, how, handle);
    }
    return error;
}

DWORD renamebyhandle(const renaming& move)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = openforrename(move, handle)) {
        return error;
    }
    FILE_BASIC_INFO basic{};
    const DWORD attributes = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0
                                 ? basic.FileAttributes
                                 : INVALID_FILE_ATTRIBUTES;
    const bool hidden = move.hiddenafter();
    const DWORD error = renamerelative(handle, rootof(move.folder), move.to, move.replace);
    if (error == 0) {
        move.remember(attributes);
        sethidden(handle, attributes, hidden);
    }
    CloseHandle(handle);
    return error;
}

DWORD renamebypath(const renaming& move)
{
    const std::wstring source = widepath(move.folder.nameforcall(move.from));
    const std::wstring target = widepath(move.folder.nameforcall(move.to));
    const DWORD attributes = GetFileAttributesW(source.c_str());
    const bool hidden = move.hiddenafter();
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (move.replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(source.c_str(), target.c_str(), flags) == 0) {
        return GetLastError();
    }
    move.remember(attributes);
    sethiddenbypath(target, hidden);
    return 0;
}

// Whether another program holds the name open without sharing its deletion.
bool heldatname(const platform::folderat& folder, const std::string& name)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (const HANDLE root = rootof(folder); root != nullptr) {
        relativeopen how;
        how.access = DELETE | SYNCHRONIZE;
        how.options = openreparsepoint | synchronousio;
        error = openrelative(root, name, how, handle);
    } else {
        handle = CreateFileW(widepath(folder.nameforcall(name)).c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (error == 0) {
        CloseHandle(handle);
    }
    return error == ERROR_SHARING_VIOLATION;
}

// A rename over a file that another program holds open without sharing its deletion fails as
// "access denied", as one the user may not make does; an open for deletion tells the two apart,
// so that a held table is told as held, whichever of the renames met it.
DWORD heldoraccessdenied(const renaming& move, DWORD error)
{
    if (error == ERROR_ACCESS_DENIED && (heldatname(move.folder, move.to) || heldatname(move.folder, move.from))) {
        return ERROR_SHARING_VIOLATION;
    }
    return error;
}

// Retried for about two seconds while another program holds either file; the old file is never
// deleted to make room, since a failure after that would leave nothing. The file is hidden or
// shown as its new name says once it has that name: nothing changes while the run waits, so a
// run closed then leaves every file as its name says.
std::error_code movepatiently(const renaming& move)
{
    constexpr ULONGLONG patience = 2000;
    const ULONGLONG start = GetTickCount64();
    DWORD wait = 10;
    for (;;) {
        const DWORD error = rootof(move.folder) != nullptr ? renamebyhandle(move) : renamebypath(move);
        if (error == 0) {
            return {};
        }
        if (!heldbyanother(error)) {
            return windowsfailure(error);
        }
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= patience) {
            return waitedfailure(heldoraccessdenied(move, error));
        }
        Sleep(static_cast<DWORD>(wait < patience - waited ? wait : patience - waited));
        wait = wait < 200 ? wait * 2 : 250;
    }
}

} // namespace

bool heldbyanother(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

namespace {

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

} // namespace

std::error_code waitedfailure(unsigned long error)
{
    static const waitederrorcategory category;
    return {static_cast<int>(error), category};
}

} // namespace windowsfiles

namespace windowsfiles::entries {

// A read-only file is never replaced, whatever the filesystem would allow (Windows refuses it,
// Wine and network shares may not): the user marked it so that it would not change.
std::error_code renameoverat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    if (has(attributesat(folder, to), FILE_ATTRIBUTE_READONLY)) {
        return windowsfailure(readonlyfileerror);
    }
    return movepatiently({folder, from, to, true});
}

// Windows has no call that swaps two names.
std::error_code exchangeat(const platform::folderat&, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}

// A rename that may not replace refuses a name that is taken, in one step. Nor is a read-only
// file moved aside: Windows lets it be renamed but not removed.
std::error_code renamenoreplaceat(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    if (has(attributesat(folder, from), FILE_ATTRIBUTE_READONLY)) {
        return windowsfailure(readonlyfileerror);
    }
    return movepatiently({folder, from, to, false});
}

} // namespace windowsfiles::entries
