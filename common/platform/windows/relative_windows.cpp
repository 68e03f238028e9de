// The calls on a name relative to a folder's handle: ntdll's NtCreateFile with the handle as
// OBJECT_ATTRIBUTES.RootDirectory, and NtSetInformationFile's FileRenameInformation with it as
// the rename's root. (Under Wine 8 both work; SetFileInformationByHandle's FileRenameInfo and
// FileRenameInformationEx with a root handle are refused there.)

#include "platform/windows/windowsfiles.hpp"

#include <cstddef>
#include <cstring>

namespace windowsfiles {

namespace {

// ntdll's calls and structures, as the system documents them for drivers; looked up once, so
// that no import library of them is needed.
struct unicodename {
    // Both lengths count bytes, not characters, and leave out any terminating null.
    USHORT length;
    USHORT maximumlength;
    PWSTR buffer;
};

struct objectattributes {
    ULONG length;
    HANDLE rootdirectory;
    unicodename* objectname;
    ULONG attributes;
    PVOID securitydescriptor;
    PVOID securityqualityofservice;
};

struct iostatus {
    union {
        // A negative value is a failure; errorofstatus turns such values into Win32 errors.
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

struct renameinformation {
    BOOLEAN replaceifexists;
    HANDLE rootdirectory;
    ULONG filenamelength;
    // The name runs on past this one element, so renamerelative allocates the room for it behind
    // the structure.
    WCHAR filename[1];
};

using ntcreatefile = LONG(WINAPI*)(PHANDLE, ACCESS_MASK, objectattributes*, iostatus*, PLARGE_INTEGER, ULONG, ULONG,
                                   ULONG, ULONG, PVOID, ULONG);
using ntsetinformationfile = LONG(WINAPI*)(HANDLE, iostatus*, PVOID, ULONG, int);
using rtlntstatustodoserror = ULONG(WINAPI*)(LONG);

constexpr ULONG caseinsensitive = 0x40; // OBJ_CASE_INSENSITIVE, as Win32 names are
constexpr int filerenameinformation = 10;

// An entry stays null where ntdll lacks the call, so each is tested before use.
struct ntcalls {
    ntcreatefile create = nullptr;
    ntsetinformationfile setinformation = nullptr;
    rtlntstatustodoserror doserror = nullptr;
};

template <typename call> call lookup(HMODULE module, const char* name)
{
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    return reinterpret_cast<call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const ntcalls& nt()
{
    static const ntcalls calls = [] {
        // Every Windows process has ntdll loaded, so its handle is fetched without loading it or
        // having to release it.
        const HMODULE module = GetModuleHandleW(L"ntdll.dll");
        ntcalls found;
        found.create = lookup<ntcreatefile>(module, "NtCreateFile");
        found.setinformation = lookup<ntsetinformationfile>(module, "NtSetInformationFile");
        found.doserror = lookup<rtlntstatustodoserror>(module, "RtlNtStatusToDosError");
        return found;
    }();
    return calls;
}

DWORD errorofstatus(LONG status)
{
    // Success and informational statuses are zero or above and become 0; 0xC0000034, negative as a
    // LONG, becomes ERROR_FILE_NOT_FOUND.
    return status >= 0 ? 0 : nt().doserror != nullptr ? nt().doserror(status) : ERROR_GEN_FAILURE;
}

} // namespace

// Returns 0 and a handle the caller must close, or a Win32 error with the handle left at
// INVALID_HANDLE_VALUE.
DWORD openrelative(HANDLE folder, const std::string& name, const relativeopen& how, HANDLE& handle)
{
    handle = INVALID_HANDLE_VALUE;
    if (nt().create == nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    std::wstring wide = widepath(name);
    unicodename object{static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                       static_cast<USHORT>(wide.size() * sizeof(WCHAR)), wide.data()};
    objectattributes attributes{sizeof(objectattributes), folder, &object, caseinsensitive, nullptr, nullptr};
    iostatus status{};
    // Opened into a local, so that a failed call cannot disturb the value the caller sees.
    HANDLE opened = nullptr;
    const LONG result = nt().create(&opened, how.access, &attributes, &status, nullptr, how.attributes, how.share,
                                    how.disposition, how.options, nullptr, 0);
    if (result < 0) {
        return errorofstatus(result);
    }
    handle = opened;
    return 0;
}

// The file must have been opened with DELETE access, as openforrename does; without replace, a
// name already taken makes the call fail.
DWORD renamerelative(HANDLE file, HANDLE folder, const std::string& name, bool replace)
{
    if (nt().setinformation == nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    const std::wstring wide = widepath(name);
    const std::size_t bytes = wide.size() * sizeof(WCHAR);
    // Zero-filled, with room for a null after the name that filenamelength does not count. In a
    // 64-bit build the name starts at byte 20, so "a.txt" takes 20 + 10 + 2 = 32 bytes.
    std::vector<unsigned char> buffer(offsetof(renameinformation, filename) + bytes + sizeof(WCHAR));
    auto* information = reinterpret_cast<renameinformation*>(buffer.data());
    information->replaceifexists = replace ? TRUE : FALSE;
    information->rootdirectory = folder;
    information->filenamelength = static_cast<ULONG>(bytes);
    std::memcpy(information->filename, wide.data(), bytes);
    iostatus status{};
    return errorofstatus(
        nt().setinformation(file, &status, information, static_cast<ULONG>(buffer.size()), filerenameinformation));
}

} // namespace windowsfiles
