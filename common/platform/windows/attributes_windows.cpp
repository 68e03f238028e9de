// What a new table keeps of the old one: its own access entries (the DACL's explicit ones; the
// inherited ones are its folder's to give), its system and not-content-indexed marks, and, as
// it takes the old table's name, its hidden mark (folders_windows.cpp). Windows keeps no POSIX
// owner, group or mode.

#include "platform/windows/windowsaccess.hpp"
#include "platform/windows/windowsfiles.hpp"

#include <cstring>
#include <map>

#include <aclapi.h>

namespace windowsfiles {

namespace {

// Carries what a replaced table had of its own over to the new one, and remembers hidden marks by
// table. copyattributes opens the old table and has carry read one attribute at a time as a string
// and write it to the new descriptor through the platform's calls. On Windows, readattribute and
// writeattribute choose by name between the access list and the marks, and only a string made by
// the one is fit for the other. The hidden marks go a separate way, through a map kept for the
// life of the process.
platform::calls& os() { return platform::systemcalls(); }

constexpr DWORD keptmarks = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::map<std::string, bool>& hiddentables()
{
    // Built on first use and shared by the three hidden-mark functions below; an entry stays until
    // forgethidden erases it.
    static std::map<std::string, bool> tables;
    return tables;
}

// Joins folder path, descriptor and upper-cased name with newlines, which no Windows file name can
// hold, so the parts cannot run together: a.tbl in C:\data on descriptor 5 ends in "5", a newline
// and "A.TBL". The path is not folded, so a mark is found again only with the same path spelling
// and descriptor.
std::string tablekey(const platform::folderat& folder, const std::string& name)
{
    std::wstring wide = widepath(name);
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size())); // names fold case
    return folder.path + '\n' + std::to_string(folder.descriptor) + '\n' + narrowpath(wide, CP_UTF8);
}

// The result points into the list itself and lasts no longer than it; null where the system gives
// no entry at that index.
const ACE_HEADER* aceat(const ACL* list, DWORD index)
{
    void* ace = nullptr;
    return GetAce(const_cast<ACL*>(list), index, &ace) != 0 ? static_cast<const ACE_HEADER*>(ace) : nullptr;
}

std::error_code failureof(DWORD error)
{
    // A drive that keeps no access list (FAT) has none to keep.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        // carry takes this code, when a read gives it, as nothing to carry rather than as a
        // failure.
        return std::make_error_code(std::errc::function_not_supported);
    }
    return windowsfailure(error);
}

std::error_code readaccesslist(HANDLE handle, std::string& value)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                        nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return failureof(error);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A control word that cannot be read counts as unprotected.
    const bool protectedlist =
        GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 && (control & SE_DACL_PROTECTED) != 0;
    // The list lies inside the descriptor, so its entries are copied out before the descriptor is
    // freed.
    value = ownentries(list, protectedlist);
    LocalFree(descriptor);
    return value.empty() ? std::make_error_code(std::errc::no_message_available) : std::error_code();
}

// The marks travel as decimal text: system (0x4) with not-content-indexed (0x2000) gives "8196".
// With neither set the answer is no_message_available, not "0".
std::error_code readmarks(HANDLE handle, std::string& value)
{
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
        return windowsfailure(GetLastError());
    }
    const DWORD marks = basic.FileAttributes & keptmarks;
    value = marks == 0 ? std::string() : std::to_string(marks);
    return marks == 0 ? std::make_error_code(std::errc::no_message_available) : std::error_code();
}

std::error_code writeaccesslist(HANDLE handle, const std::string& value)
{
    PACL inherited = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The new file's present list is read first, because the entries it inherited from its folder
    // have to be put back beside the kept ones.
    DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &inherited,
                                  nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return failureof(error);
    }
    std::vector<unsigned char> list = keptaccesslist(value, inherited);
    LocalFree(descriptor);
    // An empty result means a malformed value or a list that could not be built; stopping here
    // also ensures that value[0] exists below.
    if (list.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // "P" shuts the folder's entries out of the new file as they were shut out of the old; "U"
    // leaves inheritance on.
    const DWORD which = DACL_SECURITY_INFORMATION |
                        (value[0] == 'P' ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error =
        SetSecurityInfo(handle, SE_FILE_OBJECT, which, nullptr, nullptr, reinterpret_cast<PACL>(list.data()), nullptr);
    return error == ERROR_SUCCESS ? std::error_code() : windowsfailure(error);
}

// Marks are only added: one that the new file already has and the old one lacked stays.
std::error_code writemarks(HANDLE handle, const std::string& value)
{
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
        return windowsfailure(GetLastError());
    }
    // Text that is no number gives 0, and the mask drops other bits, so neither can change the
    // file.
    const DWORD marks = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)) & keptmarks;
    if ((basic.FileAttributes & marks) == marks) {
        return {};
    }
    // The times stay 0, which leaves the file's own times as they are.
    FILE_BASIC_INFO changed{};
    changed.FileAttributes = basic.FileAttributes | marks;
    return SetFileInformationByHandle(handle, FileBasicInfo, &changed, sizeof changed) != 0
               ? std::error_code()
               : windowsfailure(GetLastError());
}

// One attribute of the old table given to the new one: empty where it has none of it, or its
// drive keeps none.
std::error_code carry(int descriptor, int original, const std::string& name)
{
    std::string value;
    std::error_code error = os().readattribute(original, name, value);
    // Only the read is forgiven: once the old table has given a value, a failure to write it is
    // returned, whatever its code.
    if (error == std::errc::no_message_available || error == std::errc::function_not_supported) {
        return {};
    }
    if (!error) {
        error = os().writeattribute(descriptor, name, value);
    }
    return error;
}

} // namespace

// Only while the attributes are read: a file that is open cannot be renamed over.
std::error_code openoriginal(const platform::attributesource& from, int& descriptor)
{
    descriptor = -1;
    relativeopen how;
    how.access = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    how.options = synchronousio;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (const HANDLE root = rootof(from.folder); root != nullptr) {
        error = openrelative(root, *from.name, how, handle);
    } else {
        handle = CreateFileW(widepath(from.folder.nameforcall(*from.name)).c_str(), how.access, how.share, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (error != 0) {
        return windowsfailure(error);
    }
    // The name may have passed to another file since the table was described, and that file's
    // entries must not be copied. Where no identity was known, the check is skipped.
    if (from.like.identity.known && !samefile(identityof(handle), from.like.identity)) {
        CloseHandle(handle);
        return std::make_error_code(std::errc::no_such_file_or_directory); // another file took its name
    }
    // From here the descriptor owns the handle; adopt closes the handle itself if it fails.
    return adopt(handle, 0, descriptor);
}

std::string ownentries(const ACL* list, bool protectedlist)
{
    std::string entries;
    for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
        const ACE_HEADER* ace = aceat(list, index);
        if (ace != nullptr && (ace->AceFlags & INHERITED_ACE) == 0) {
            entries.append(reinterpret_cast<const char*>(ace), ace->AceSize);
        }
    }
    // An unprotected list with nothing of its own is what any new file in the folder gets.
    if (list == nullptr || (entries.empty() && !protectedlist)) {
        return {};
    }
    // A protected list without entries gives "P" alone, which is not the same as empty: it grants
    // nobody access, and the new table has to do the same.
    return (protectedlist ? "P" : "U") + entries;
}

// Rebuilds a whole list from the letter and raw entries that ownentries made, adding the folder's
// entries for "U". Empty on any failure.
std::vector<unsigned char> keptaccesslist(const std::string& kept, const ACL* inherited)
{
    if (kept.empty() || (kept[0] != 'P' && kept[0] != 'U')) {
        return {};
    }
    std::vector<const ACE_HEADER*> folders;
    // The letter is not part of the list, hence the minus one: "U" with 36 bytes of entries and a
    // 24-byte inherited one needs 8 + 36 + 24 = 68 bytes.
    std::size_t size = sizeof(ACL) + kept.size() - 1;
    // For "P" the loop never starts, so no inherited entry gets in.
    for (DWORD index = 0; kept[0] == 'U' && inherited != nullptr && index < inherited->AceCount; ++index) {
        const ACE_HEADER* ace = aceat(inherited, index);
        if (ace != nullptr && (ace->AceFlags & INHERITED_ACE) != 0) {
            folders.push_back(ace);
            size += ace->AceSize;
        }
    }
    std::vector<unsigned char> list((size + 3) & ~std::size_t{3});
    auto* acl = reinterpret_cast<PACL>(list.data());
    // The kept entries go in first, as one block, and the inherited ones after them: Windows
    // expects explicit entries ahead of inherited ones, and checks them in list order.
    if (InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION_DS) == 0 ||
        (kept.size() > 1 && AddAce(acl, ACL_REVISION_DS, MAXDWORD, const_cast<char*>(kept.data() + 1),
                                   static_cast<DWORD>(kept.size() - 1)) == 0)) {
        return {};
    }
    for (const ACE_HEADER* ace : folders) {
        if (AddAce(acl, ACL_REVISION_DS, MAXDWORD, const_cast<ACE_HEADER*>(ace), ace->AceSize) == 0) {
            return {};
        }
    }
    return list;
}

void rememberhidden(const platform::folderat& folder, const std::string& name, bool hidden)
{
    hiddentables()[tablekey(folder, name)] = hidden;
}

bool rememberedhidden(const platform::folderat& folder, const std::string& name)
{
    const auto found = hiddentables().find(tablekey(folder, name));
    // A table never remembered counts as not hidden.
    return found != hiddentables().end() && found->second;
}

void forgethidden(const platform::folderat& folder, const std::string& name)
{
    hiddentables().erase(tablekey(folder, name));
}

} // namespace windowsfiles

namespace windowsfiles::entries {

// A table with no old one keeps what the folder gave it; where the old one's entries or marks
// cannot be read or given, the run fails, saying which.
platform::attributefailure copyattributes(int descriptor, const platform::attributesource& from)
{
    if (!from.like.exists || !from.name) {
        return {};
    }
    int original = -1;
    if (const std::error_code error = openoriginal(from, original)) {
        // Neither attribute can be read without the old table open; the failure is reported under
        // the first of them.
        return {error, "the access list"};
    }
    platform::attributefailure failed;
    // The marks are tried only once the access list is carried, so the first failure is the one
    // reported.
    if (const std::error_code error = carry(descriptor, original, accesslistattribute)) {
        failed = {error, "the access list"};
    } else if (const std::error_code marks = carry(descriptor, original, marksattribute)) {
        failed = {marks, "its attributes (system, not content-indexed)"};
    }
    // Reached on success and failure alike, so the old table does not stay open and block the
    // rename.
    platform::closeunchecked(original);
    return failed;
}

std::error_code changeowner(int, std::uint64_t, std::uint64_t)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code changemode(int, unsigned) { return std::make_error_code(std::errc::function_not_supported); }

// Windows keeps no permission bits or owners of the POSIX kind.
std::error_code keepsmodes(int, bool& keeps)
{
    keeps = false;
    return {};
}

std::error_code listattributes(int, std::string& names)
{
    // Each name ends in a null byte, the last one too, as in the lists listxattr gives.
    names = accesslistattribute + '\0' + marksattribute + '\0';
    return {};
}

// no_message_available where the old table has nothing of its own of that kind.
std::error_code readattribute(int descriptor, const std::string& name, std::string& value)
{
    // Cleared first, so that a failed read leaves no earlier value behind.
    value.clear();
    if (name == accesslistattribute) {
        return readaccesslist(handleof(descriptor), value);
    }
    if (name == marksattribute) {
        return readmarks(handleof(descriptor), value);
    }
    return std::make_error_code(std::errc::function_not_supported);
}

// The access list needs a descriptor opened with WRITE_DAC, as createnewin opens new files.
std::error_code writeattribute(int descriptor, const std::string& name, const std::string& value)
{
    if (name == accesslistattribute) {
        return writeaccesslist(handleof(descriptor), value);
    }
    if (name == marksattribute) {
        return writemarks(handleof(descriptor), value);
    }
    return std::make_error_code(std::errc::function_not_supported);
}

} // namespace windowsfiles::entries
