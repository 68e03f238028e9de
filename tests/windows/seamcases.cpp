// A Windows test, built with the tools and never installed, run under Wine by the windows step of
// scripts/verify.sh: the tools' jobs in-process with entries of the call table replaced, for what
// no drive here does. Every file of a drive answering number 0 (as SSHFS-Win and Cryptomator
// drives do), the named mutex denied (as in an app container), and taking it failing; the calls
// on names going through the folder's handle, and by the joined path where a drive refuses the
// handle; the old table's access entries (which Wine does not keep) and its marks given to the
// new one; a read-only Tarvolen refused though the user may write it (Wine run by root). Prints
// one line per case and ends with status 1 if any failed.
//
// usage: seamcases

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "jobsinprocess.hpp"
#include "pair/lock.hpp"
#include "pair/tablepair.hpp"
#include "platform/platformfile.hpp"
#include "platform/windows/windowsaccess.hpp"
#include "platform/windows/windowserror.hpp"

#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// This helper prints each case's failure with its result and keeps no other record of the lines
// it saw, as the GoogleTest suite does (capturedlines.hpp).
std::string capturedfailure(const std::exception& failure) { return failure.what(); }

namespace {

// Raised by check and turned into the exit status at the end of main, so one failed case does not
// stop the later ones.
int failures = 0;

void check(bool passed, const std::string& what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
    failures += passed ? 0 : 1;
}

// Fills the file with a pattern that repeats every 251 bytes: offset 1 gives 7, and offset 36
// gives 252 % 251 = 1. The stream is a temporary, so the file is closed when the statement ends,
// before a job opens it.
void writefile(const std::string& name, std::size_t length)
{
    std::vector<char> bytes(length);
    for (std::size_t at = 0; at < length; ++at) {
        bytes[at] = static_cast<char>(at * 7 % 251);
    }
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
}

// A fresh folder with maps.dat and Tarvolen, entered.
void enterfreshfolder(const std::filesystem::path& base, const std::string& name)
{
    const std::filesystem::path folder = base / name;
    std::filesystem::create_directories(folder);
    // The jobs are given relative names, so the current folder decides which files they work on.
    // Each case enters its own and finds no tables from an earlier one.
    std::filesystem::current_path(folder);
    writefile(mapsourcename, std::size_t{95} * 200);
    writefile(insertionname, std::size_t{1400000});
}

std::error_code (*systemdescribeopen)(int, platform::entry&) = nullptr;
std::error_code (*systemdescribeat)(const platform::folderat&, const std::string&, platform::follow,
                                    platform::entry&) = nullptr;
std::error_code (*systemopenmutex)(const std::string&, std::intptr_t&) = nullptr;
std::set<std::string> mutexnames;

// Gives whatever is described the same identity, all zero yet marked as known, so that two
// different files or folders can't be told apart by it.
void numberzero(platform::entry& found)
{
    found.identity.volume = 0;
    found.identity.number = 0;
    found.identity.numberhigh = 0;
    found.identity.known = true;
}

std::error_code describeopennumberzero(int descriptor, platform::entry& found)
{
    // The real call still fills in the rest of the entry and its error is passed on; only the
    // identity is overwritten.
    const std::error_code error = systemdescribeopen(descriptor, found);
    numberzero(found);
    return error;
}

std::error_code describeatnumberzero(const platform::folderat& folder, const std::string& name, platform::follow how,
                                     platform::entry& found)
{
    const std::error_code error = systemdescribeat(folder, name, how, found);
    numberzero(found);
    return error;
}

std::error_code openmutexrecorded(const std::string& name, std::intptr_t& handle)
{
    // Recorded before the real call, so a name counts even if opening it fails.
    mutexnames.insert(name);
    return systemopenmutex(name, handle);
}

std::error_code openmutexdenied(const std::string&, std::intptr_t& handle)
{
    handle = -1;
    return {static_cast<int>(ERROR_ACCESS_DENIED), windowscategory()};
}

void numberzerodrive(const std::filesystem::path& base)
{
    platform::calls& calls = platform::systemcalls();
    calls.describeopen = describeopennumberzero;
    calls.describeat = describeatnumberzero;
    calls.opennamedmutex = openmutexrecorded;

    enterfreshfolder(base, "zero");
    check(failureof(tabcraft).empty(), "number 0: tabcraft converts");
    check(failureof(tabcraft).empty(), "number 0: tabcraft converts again over its own tables");
    const std::string grafted = failureof(tabgraft);
    check(grafted.empty(), "number 0: tabgraft inserts (" + grafted + ")");
    const std::size_t oneeach = mutexnames.size();
    check(oneeach == 1, "number 0: one mutex for the folder, by its path (" + std::to_string(oneeach) + ")");
    std::filesystem::create_directories(base / "zero" / "other");
    mutexnames.clear();
    lockrequest request;
    request.names = {"maps.dat.mac.0", "other/maps.dat.mac.0"};
    request.busy = "busy";
    const folderlocks locks = lockfolders(request);
    check(locks.held() && mutexnames.size() == 2, "number 0: two folders of the drive take two mutexes");

    calls = platform::originalcalls();
}

void mutexdenied(const std::filesystem::path& base)
{
    platform::systemcalls().opennamedmutex = openmutexdenied;

    enterfreshfolder(base, "denied");
    bool waited = false;
    std::string refused;
    try {
        // Called directly instead of through tabcraft, so that the test can pass its own callback
        // and see whether a wait was announced.
        convertmaptables(mapsourcename, mappair, insertionname, [&waited](const std::string&) { waited = true; });
    } catch (const std::exception& failure) {
        refused = failure.what();
    }
    // If nothing was thrown, the text is still empty and this check fails too.
    check(refused.find("Windows denies this program the named mutex") != std::string::npos &&
              refused.find("start it from a Command Prompt or Explorer") != std::string::npos,
          "mutex denied: tabcraft says why and what to do (" + refused + ")");
    check(!waited, "mutex denied: tabcraft does not wait for a run that is not there");
    check(!std::filesystem::exists(mappair.variant0) && !std::filesystem::exists(mappair.variant1),
          "mutex denied: tabcraft makes no table");

    // The refused run left no tables, and tabgraft needs a pair to work on. The real calls are put
    // back just long enough to make one, then the mutex is denied again.
    platform::systemcalls() = platform::originalcalls();
    check(failureof(tabcraft).empty(), "mutex denied: the tables made with the mutex");
    platform::systemcalls().opennamedmutex = openmutexdenied;
    const std::string grafted = failureof(tabgraft);
    check(grafted.empty(), "mutex denied: tabgraft goes on, checking the pair instead (" + grafted + ")");

    platform::systemcalls() = platform::originalcalls();
}

std::error_code waitmutexfailing(std::intptr_t, platform::mutexwait& answer)
{
    // The answer claims success while the returned error says otherwise. The case passes only if
    // the error is heeded and the answer is not believed.
    answer = platform::mutexwait::held;
    return {static_cast<int>(ERROR_INVALID_HANDLE), windowscategory()};
}

void mutexwaitfailed(const std::filesystem::path& base)
{
    platform::systemcalls().waitnamedmutex = waitmutexfailing;

    enterfreshfolder(base, "waitfailed");
    const std::string refused = failureof(tabcraft);
    // The expected text is built with describewindowserror, so it doesn't depend on how the system
    // words the error.
    check(refused.find("cannot be locked (" + describewindowserror(ERROR_INVALID_HANDLE) + ")") != std::string::npos,
          "mutex not taken: tabcraft says why (" + refused + ")");
    check(!std::filesystem::exists(mappair.variant0) && !std::filesystem::exists(mappair.variant1),
          "mutex not taken: tabcraft makes no table");

    platform::systemcalls() = platform::originalcalls();
}

std::string readfile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesin(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& each : std::filesystem::directory_iterator(folder)) {
        names.insert(each.path().filename().string());
    }
    return names;
}

const std::set<std::string> jobfiles = {"Tarvolen", "maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"};
// Once tabgraft has run: its journal and kept original beside Tarvolen too.
const std::set<std::string> graftedfiles = {".Tarvolen.original", "Tarvolen", "maps.dat", "maps.dat.mac.0",
                                            "maps.dat.mac.1"};

DWORD attributesof(const std::filesystem::path& path) { return GetFileAttributesW(path.wstring().c_str()); }

bool hasflag(const std::filesystem::path& path, DWORD flag)
{
    const DWORD attributes = attributesof(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & flag) != 0;
}

// The calls on a name in a folder whose name was given to another folder after the folder was
// opened, with a file of the same name in each: with the folder's handle they stay in the folder
// opened; by the joined path, where the drive gives no handle, they follow the name. (Wine 8
// finds a rename's or a removal's folder relative to a handle by the folder's name, so those are
// not shown here.)
void movedfolder(const std::filesystem::path& base, bool withhandle)
{
    const std::string form = withhandle ? "by handle: " : "by path: ";
    const std::filesystem::path folder = base / (withhandle ? "movedhandle" : "movedpath");
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::current_path(folder);
    std::ofstream(std::filesystem::path("sub") / "o") << "opened";
    const platform::calls& os = platform::systemcalls();
    platform::folderat at{-1, platform::folderopen::byname, "sub"};
    if (withhandle) {
        check(!os.openfolder("sub", at) && at.descriptor >= 0 && at.how == platform::folderopen::readable,
              form + "the folder opens as a handle");
    }
    check(MoveFileW(L"sub", L"moved") != 0 && CreateDirectoryW(L"sub", nullptr) != 0,
          form + "the folder's name is given to another");
    std::ofstream(std::filesystem::path("sub") / "o") << "the other";
    const std::filesystem::path opened = withhandle ? "moved" : "sub";
    const std::filesystem::path other = withhandle ? "sub" : "moved";

    int descriptor = -1;
    check(!os.createnewat(at, "n", descriptor) && !os.close(descriptor) && std::filesystem::exists(opened / "n") &&
              !std::filesystem::exists(other / "n"),
          form + "a file is created in " + opened.string());
    std::vector<unsigned char> bytes(16);
    std::size_t got = 0;
    const std::string expected = withhandle ? "opened" : "the other";
    check(!os.openexisting(at, "o", platform::access::read, descriptor) &&
              !os.readat(descriptor, 0, bytes.data(), bytes.size(), got) && !os.close(descriptor) &&
              std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got)) == expected,
          form + "the file opened is the one in " + opened.string());
    std::vector<std::string> names;
    check(!os.listfolderat(at, names) &&
              std::set<std::string>(names.begin(), names.end()) == std::set<std::string>{"n", "o"} &&
              std::filesystem::exists(opened / "n"),
          form + "the names listed are those in " + opened.string());
    if (at.descriptor >= 0) {
        platform::closeunchecked(at.descriptor);
    }
}

// The folders the calls on names went through: their descriptors, -1 for the joined path.
std::set<int> descriptorsseen;
platform::calls recorded;

std::error_code describeatseen(const platform::folderat& folder, const std::string& name, platform::follow how,
                               platform::entry& found)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.describeat(folder, name, how, found);
}

std::error_code openexistingseen(const platform::folderat& folder, const std::string& name, platform::access mode,
                                 int& descriptor)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.openexisting(folder, name, mode, descriptor);
}

std::error_code createnewatseen(const platform::folderat& folder, const std::string& name, int& descriptor)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.createnewat(folder, name, descriptor);
}

std::error_code renameoveratseen(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.renameoverat(folder, from, to);
}

std::error_code renamenoreplaceatseen(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.renamenoreplaceat(folder, from, to);
}

std::error_code removeatseen(const platform::folderat& folder, const std::string& name)
{
    descriptorsseen.insert(folder.descriptor < 0 ? -1 : 0);
    return recorded.removeat(folder, name);
}

// The folders' flushes that made the renames durable, and what they came to.
int foldersyncs = 0;
int foldersyncsfailed = 0;

std::error_code syncfolderseen(int descriptor)
{
    const std::error_code error = recorded.syncfolder(descriptor);
    ++foldersyncs;
    foldersyncsfailed += error ? 1 : 0;
    return error;
}

std::error_code openfolderrefused(const std::string& path, platform::folderat& folder)
{
    folder = {-1, platform::folderopen::byname, path};
    return std::make_error_code(std::errc::function_not_supported); // what openfolder says for such a drive
}

// A table keeps the hidden and system marks its user gave it, and one without them stays shown;
// the tools' own files are gone at the end, as ever.
void marksofthetables(const std::string& form)
{
    check(SetFileAttributesW(L"maps.dat.mac.0", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) != 0 &&
              SetFileAttributesW(L"maps.dat.mac.1", FILE_ATTRIBUTE_HIDDEN) != 0,
          form + "attrib +h +s maps.dat.mac.0, +h maps.dat.mac.1");
    const std::string converted = failureof(tabcraft);
    check(converted.empty() && hasflag("maps.dat.mac.0", FILE_ATTRIBUTE_HIDDEN) &&
              hasflag("maps.dat.mac.0", FILE_ATTRIBUTE_SYSTEM) && hasflag("maps.dat.mac.1", FILE_ATTRIBUTE_HIDDEN) &&
              !hasflag("maps.dat.mac.1", FILE_ATTRIBUTE_SYSTEM),
          form + "the new tables keep their marks (" + converted + ")");
    check(SetFileAttributesW(L"maps.dat.mac.0", FILE_ATTRIBUTE_NORMAL) != 0 &&
              SetFileAttributesW(L"maps.dat.mac.1", FILE_ATTRIBUTE_NORMAL) != 0 && failureof(tabcraft).empty() &&
              !hasflag("maps.dat.mac.0", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) &&
              !hasflag("maps.dat.mac.1", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
          form + "tables without marks stay shown");
    check(namesin(".") == graftedfiles, form + "nothing is left beside the tables");
}

// The whole jobs with the calls on names through the folder's handle, or, where the drive
// refuses one, by the joined path, and nothing else.
void jobsinform(const std::filesystem::path& base, bool withhandle)
{
    const std::string form = withhandle ? "jobs by handle: " : "jobs by path: ";
    platform::calls& calls = platform::systemcalls();
    recorded = platform::originalcalls();
    calls.describeat = describeatseen;
    calls.openexisting = openexistingseen;
    calls.createnewat = createnewatseen;
    calls.renameoverat = renameoveratseen;
    calls.renamenoreplaceat = renamenoreplaceatseen;
    calls.removeat = removeatseen;
    calls.syncfolder = syncfolderseen;
    foldersyncs = 0;
    foldersyncsfailed = 0;
    if (!withhandle) {
        calls.openfolder = openfolderrefused;
    }
    descriptorsseen.clear();
    enterfreshfolder(base, withhandle ? "jobshandle" : "jobspath");
    const std::string first = failureof(tabcraft);
    const std::string again = failureof(tabcraft);
    const std::string grafted = failureof(tabgraft);
    check(first.empty() && again.empty() && grafted.empty(),
          form + "tabcraft converts, again over its tables, tabgraft inserts (" + first + again + grafted + ")");
    // Three flushes of the folder's handle per run of tabcraft, and one for the name of the
    // journal tabgraft makes; by path each was written through instead.
    check(withhandle ? foldersyncs == 7 && foldersyncsfailed == 0 : foldersyncs == 0,
          form + "the folder's handle flushed " + std::to_string(foldersyncs) + " times, " +
              std::to_string(foldersyncsfailed) + " failed");
    check(descriptorsseen == std::set<int>{withhandle ? 0 : -1},
          form + (withhandle ? "every call on a name went through the folder's handle"
                             : "every call on a name went by the joined path"));
    marksofthetables(form);
    calls = platform::originalcalls();
}

// The old table's own access entries given to the new one. Wine keeps no access list but one
// made from its mode bits, so the old table's entries are given through the table of calls, and
// what the new table is given is seen there.
std::string fakeentries;
std::vector<std::string> accesslistswritten;
std::error_code refusewriting;

std::error_code readattributefaked(int descriptor, const std::string& name, std::string& value)
{
    if (name == windowsfiles::accesslistattribute) {
        value = fakeentries;
        return {};
    }
    return platform::originalcalls().readattribute(descriptor, name, value);
}

std::error_code writeattributeseen(int descriptor, const std::string& name, const std::string& value)
{
    if (name == windowsfiles::accesslistattribute) {
        accesslistswritten.push_back(value);
        if (refusewriting) {
            return refusewriting;
        }
    }
    return platform::originalcalls().writeattribute(descriptor, name, value);
}

struct accesslist {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1024);
    ACL* list() { return reinterpret_cast<ACL*>(bytes.data()); }
};

struct sids {
    std::vector<unsigned char> everyone = std::vector<unsigned char>(SECURITY_MAX_SID_SIZE);
    std::vector<unsigned char> users = std::vector<unsigned char>(SECURITY_MAX_SID_SIZE);
    sids()
    {
        DWORD size = SECURITY_MAX_SID_SIZE;
        CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &size);
        size = SECURITY_MAX_SID_SIZE;
        CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users.data(), &size);
    }
};

// An old table's list: everyone denied writing (its own entry), users allowed reading (from
// its folder).
accesslist oldtablelist(const sids& who)
{
    accesslist made;
    InitializeAcl(made.list(), static_cast<DWORD>(made.bytes.size()), ACL_REVISION);
    AddAccessDeniedAceEx(made.list(), ACL_REVISION, 0, FILE_GENERIC_WRITE,
                         const_cast<unsigned char*>(who.everyone.data()));
    AddAccessAllowedAceEx(made.list(), ACL_REVISION, INHERITED_ACE, FILE_GENERIC_READ,
                          const_cast<unsigned char*>(who.users.data()));
    return made;
}

// The entries of a list: each one's type, whether inherited, and its mask.
std::vector<std::string> entriesof(const ACL* list)
{
    std::vector<std::string> entries;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* ace = nullptr;
        GetAce(const_cast<ACL*>(list), index, &ace);
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        const DWORD mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
        entries.push_back(std::string(header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny " : "allow ") +
                          ((header->AceFlags & INHERITED_ACE) != 0 ? "inherited " : "own ") + std::to_string(mask));
    }
    return entries;
}

void keptentries()
{
    const sids who;
    accesslist old = oldtablelist(who);
    const std::string deny = "deny own " + std::to_string(FILE_GENERIC_WRITE);
    const std::string allow = "allow inherited " + std::to_string(FILE_GENERIC_READ);
    const std::string own = windowsfiles::ownentries(old.list(), false);
    check(own.size() > 1 && own[0] == 'U', "access list: the old table's own entry is kept, the inherited one not");
    // A new file in a folder whose inherited entry is the same as the old table's.
    std::vector<unsigned char> merged = windowsfiles::keptaccesslist(own, old.list());
    check(!merged.empty() &&
              entriesof(reinterpret_cast<const ACL*>(merged.data())) == std::vector<std::string>{deny, allow},
          "access list: the new table has the old one's entry first, then what its folder gives");
    merged = windowsfiles::keptaccesslist(windowsfiles::ownentries(old.list(), true), old.list());
    check(!merged.empty() && entriesof(reinterpret_cast<const ACL*>(merged.data())) == std::vector<std::string>{deny},
          "access list: a protected one takes nothing from the folder");
    accesslist inheritedonly;
    InitializeAcl(inheritedonly.list(), static_cast<DWORD>(inheritedonly.bytes.size()), ACL_REVISION);
    AddAccessAllowedAceEx(inheritedonly.list(), ACL_REVISION, INHERITED_ACE, FILE_GENERIC_READ,
                          const_cast<unsigned char*>(who.users.data()));
    check(windowsfiles::ownentries(inheritedonly.list(), false).empty() &&
              windowsfiles::ownentries(nullptr, false).empty(),
          "access list: none of its own, or none at all (FAT), is nothing to keep");
}

void accesslistgiven(const std::filesystem::path& base)
{
    keptentries();
    const sids who;
    accesslist old = oldtablelist(who);
    fakeentries = windowsfiles::ownentries(old.list(), false);
    enterfreshfolder(base, "accesslist");
    check(failureof(tabcraft).empty(), "access list: the first tables");
    platform::calls& calls = platform::systemcalls();
    calls.readattribute = readattributefaked;
    calls.writeattribute = writeattributeseen;
    accesslistswritten.clear();
    const std::string converted = failureof(tabcraft);
    check(converted.empty() && accesslistswritten == std::vector<std::string>{fakeentries, fakeentries},
          "access list: each new table is given the old one's own entries (" + converted + ")");

    refusewriting = {static_cast<int>(ERROR_ACCESS_DENIED), windowscategory()};
    const std::string before0 = readfile("maps.dat.mac.0");
    const std::string before1 = readfile("maps.dat.mac.1");
    const std::string refused = failureof(tabcraft);
    check(refused == "cannot give the new maps.dat.mac.0 the access list of the old one: Permission denied",
          "access list: a drive that refuses it fails the run, saying so (" + refused + ")");
    check(readfile("maps.dat.mac.0") == before0 && readfile("maps.dat.mac.1") == before1 && namesin(".") == jobfiles,
          "access list: both old tables stay, nothing is left");
    refusewriting.clear();
    calls = platform::originalcalls();
    // Wine made the denied writing a read-only mode, which would keep the folder from going.
    SetFileAttributesW(L"maps.dat.mac.0", FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(L"maps.dat.mac.1", FILE_ATTRIBUTE_NORMAL);
}

// The read-only mark is the tools' own rule, not only the system's: a user who may write the
// file anyway (Wine run by root) gets the refusal too, and the file stays as it was.
void readonlyhonoured(const std::filesystem::path& base)
{
    enterfreshfolder(base, "readonly");
    check(failureof(tabcraft).empty(), "read-only: the tables");
    const std::string before = readfile(insertionname);
    SetFileAttributesW(L"Tarvolen", FILE_ATTRIBUTE_READONLY);
    const std::string refused = failureof(tabgraft);
    check(refused == "cannot open Tarvolen: it is read-only" && readfile(insertionname) == before,
          "read-only: tabgraft refuses Tarvolen and leaves it as it was (" + refused + ")");
    SetFileAttributesW(L"Tarvolen", FILE_ATTRIBUTE_NORMAL);
    check(failureof(tabgraft).empty() && readfile(insertionname) != before, "read-only: and writes it once it is not");
    const std::string table = readfile("maps.dat.mac.1");
    SetFileAttributesW(L"maps.dat.mac.1", FILE_ATTRIBUTE_READONLY);
    const std::string replaced = failureof(tabcraft);
    check(replaced == "cannot replace maps.dat.mac.1: it is read-only; maps.dat.mac.0 was put back as it was" &&
              readfile("maps.dat.mac.1") == table && namesin(".") == graftedfiles,
          "read-only: tabcraft refuses a read-only table (" + replaced + ")");
    SetFileAttributesW(L"maps.dat.mac.1", FILE_ATTRIBUTE_NORMAL);
}

} // namespace

int main()
{
    systemdescribeopen = platform::originalcalls().describeopen;
    systemdescribeat = platform::originalcalls().describeat;
    systemopenmutex = platform::originalcalls().opennamedmutex;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("tabtools-seamcases-" + std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored); // Wine gives process numbers again
    numberzerodrive(base);
    mutexdenied(base);
    mutexwaitfailed(base);
    movedfolder(base, true);
    movedfolder(base, false);
    jobsinform(base, true);
    jobsinform(base, false);
    accesslistgiven(base);
    readonlyhonoured(base);
    std::filesystem::current_path(base.parent_path());
    std::filesystem::remove_all(base, ignored);
    return failures == 0 ? 0 : 1;
}
