#pragma once

// What the Windows files of the platform layer share: names made wide, errors as codes, file
// descriptors of the C runtime around the system's handles, and the calls on a name in a folder
// made relative to the folder's handle. Each job has its own file: files (files_windows.cpp),
// folders and the calls on their names (folders_windows.cpp), the locks and the named mutex
// (locks_windows.cpp), what a new table keeps of the old (attributes_windows.cpp); the table of
// calls is put together in platformfile_windows.cpp.

#include "platform/platformfile.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

namespace windowsfiles {

// Names come in UTF-8, as the command line reads the arguments, whatever the ANSI code page.
std::wstring widepath(const std::string& path);
std::string narrowpath(const std::wstring& wide, UINT codepage = CP_UTF8);

std::error_code windowsfailure(unsigned long error);
// The reason a C runtime call just gave (_doserrno where it stands for errno), and a C runtime
// call's result, 0 for success.
std::error_code crtfailure();
std::error_code crtresult(int result);

HANDLE handleof(int descriptor);
// The handle as a C runtime descriptor, which owns it from then on; closed where that fails.
std::error_code adopt(HANDLE handle, int flags, int& descriptor);

// The 128-bit number or the 64-bit index, the volume, and the resolved path of the open file.
fileidentity identityof(HANDLE handle);
// The C runtime's stat counts one link for every file; the handle's information counts all.
std::uint64_t linksof(HANDLE handle, std::uint64_t otherwise);
// The path made whole, in capitals and UTF-8, for a drive that resolves no path.
std::string fullpathof(const std::wstring& path);
// What an open file or folder is, its length, its names and its identity.
std::error_code describehandle(HANDLE handle, platform::entry& found);

// The tools' own files, the temporaries and the marker, are named with a leading dot, and are
// hidden as such files are on POSIX; Windows hides only what has the attribute.
bool hiddenbyname(const std::wstring& path);

// Virus scanners and indexers open a file that was just written, for a moment, without letting
// it be replaced; these are the errors they cause.
bool heldbyanother(DWORD error);
// The system's error, and that the run waited two seconds for another program to let go.
std::error_code waitedfailure(unsigned long error);

// A name in a folder opened relative to the folder's handle (NtCreateFile with the handle as
// OBJECT_ATTRIBUTES.RootDirectory): a name changed to lead elsewhere after the folder was opened
// cannot take the open there. The Win32 error on failure; ERROR_FILE_NOT_FOUND for no such name.
struct relativeopen {
    ACCESS_MASK access = 0;
    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ULONG disposition = 1;                    // FILE_OPEN; 2 is FILE_CREATE
    ULONG options = 0;                        // FILE_NON_DIRECTORY_FILE and the like
    ULONG attributes = FILE_ATTRIBUTE_NORMAL; // for a new file
};
DWORD openrelative(HANDLE folder, const std::string& name, const relativeopen& how, HANDLE& handle);
// Renames the open file to a name in the folder (NtSetInformationFile, FileRenameInformation
// with the folder's handle as its root): the Win32 error, 0 on success.
DWORD renamerelative(HANDLE file, HANDLE folder, const std::string& name, bool replace);

// A folder's handle for the calls on its names; nullptr where the drive gave none, and the names
// are joined to its path (platform::folderat::nameforcall).
HANDLE rootof(const platform::folderat& folder);
// The attributes at a name (links not followed): INVALID_FILE_ATTRIBUTES where there is nothing
// to tell; has() is false for those.
DWORD attributesat(const platform::folderat& folder, const std::string& name);
bool has(DWORD attributes, DWORD flag);
// The attributes changed on the open file, its times left as they are.
bool setattributes(HANDLE handle, DWORD attributes);

// The options of NtCreateFile the calls use.
constexpr ULONG openreparsepoint = 0x00200000;
constexpr ULONG writethrough = 0x00000002;
constexpr ULONG synchronousio = 0x00000020;
constexpr ULONG nondirectory = 0x00000040;

// The file layer's own opens (files_windows.cpp), by path (a null folder) or relative to a
// folder's handle.
std::error_code openexistingin(HANDLE folder, const std::string& path, platform::access mode, int& descriptor);
std::error_code createnewin(HANDLE folder, const std::string& path, int& descriptor);
std::error_code describefollowing(HANDLE folder, const std::string& name, platform::entry& found);
// The old table opened relative to its folder for reading its access list and attributes, and
// checked to be the file found there; -1 and the reason where it cannot be.
std::error_code openoriginal(const platform::attributesource& from, int& descriptor);
// Whether the name carries the read-only attribute.
bool isreadonlyin(HANDLE folder, const std::string& path);

// What the hidden attribute of a table was when it last left its name in the folder (moved
// aside), so that the file that takes the name next keeps it (attributes_windows.cpp): a table
// keeps the marks its user gave it. Remembered per folder (its path and handle) until a file has
// the name again, so that nothing of one folder's run reaches a later one's.
void rememberhidden(const platform::folderat& folder, const std::string& name, bool hidden);
bool rememberedhidden(const platform::folderat& folder, const std::string& name);
void forgethidden(const platform::folderat& folder, const std::string& name);

} // namespace windowsfiles

// The entries of the table of calls, each job's in its file.
namespace windowsfiles::entries {

// files_windows.cpp
std::error_code openexisting(const platform::folderat& folder, const std::string& name, platform::access mode,
                             int& descriptor);
std::error_code makeblocking(int descriptor, platform::access mode);
std::error_code describeopen(int descriptor, platform::entry& found);
std::error_code describeat(const platform::folderat& folder, const std::string& name, platform::follow how,
                           platform::entry& found);
std::error_code readlinkat(const platform::folderat& folder, const std::string& name, std::string& target);
std::error_code createnewat(const platform::folderat& folder, const std::string& name, int& descriptor);
std::error_code readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                       std::size_t& transferred);
std::error_code writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length,
                        std::size_t& transferred);
std::error_code sync(int descriptor, platform::syncscope scope);
std::error_code close(int descriptor);

// folders_windows.cpp, renames_windows.cpp
std::error_code openfolder(const std::string& path, platform::folderat& folder);
std::error_code checkremovable(const platform::folderat& folder);
std::error_code syncfolder(int folderdescriptor);
std::error_code syncfilesystem(int descriptor);
std::error_code removeat(const platform::folderat& folder, const std::string& name);
std::error_code renameoverat(const platform::folderat& folder, const std::string& from, const std::string& to);
std::error_code exchangeat(const platform::folderat& folder, const std::string& first, const std::string& second);
std::error_code renamenoreplaceat(const platform::folderat& folder, const std::string& from, const std::string& to);
std::error_code linkat(const platform::folderat& folder, const std::string& from, const std::string& to);
std::error_code listfolderat(const platform::folderat& folder, std::vector<std::string>& names);

// locks_windows.cpp
std::error_code lockopen(int descriptor, platform::lockstate state);
std::error_code openlockfile(const platform::folderat& folder, const std::string& name, bool fresh, unsigned mode,
                             int& descriptor);
std::error_code readsystemfile(const std::string& path, std::string& text);
std::error_code opennamedmutex(const std::string& name, std::intptr_t& handle);
std::error_code waitnamedmutex(std::intptr_t handle, platform::mutexwait& answer);
std::error_code releasenamedmutex(std::intptr_t handle);
std::error_code closenamedmutex(std::intptr_t handle);

// attributes_windows.cpp
platform::attributefailure copyattributes(int descriptor, const platform::attributesource& from);
std::error_code changeowner(int descriptor, std::uint64_t owner, std::uint64_t group);
std::error_code changemode(int descriptor, unsigned mode);
std::error_code keepsmodes(int descriptor, bool& keeps);
std::error_code listattributes(int descriptor, std::string& names);
std::error_code readattribute(int descriptor, const std::string& name, std::string& value);
std::error_code writeattribute(int descriptor, const std::string& name, const std::string& value);

} // namespace windowsfiles::entries
