// A Windows test, built with the tools and never installed, run under Wine by the windows step of
// scripts/verify.sh: the tools' jobs in-process with entries of the call table replaced, for what
// no drive here does. Every file of a drive answering number 0 (as SSHFS-Win and Cryptomator
// drives do), the named mutex denied (as in an app container), and taking it failing. Prints one
// line per case and ends with status 1 if any failed.
//
// usage: seamcases

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "jobsinprocess.hpp"
#include "pair/lock.hpp"
#include "pair/tablepair.hpp"
#include "platform/platformfile.hpp"
#include "platform/windows/windowserror.hpp"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool passed, const std::string& what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
    failures += passed ? 0 : 1;
}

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
    std::filesystem::current_path(folder);
    writefile(mapsourcename, std::size_t{95} * 200);
    writefile(insertionname, std::size_t{1400000});
}

std::error_code (*systemdescribeopen)(int, platform::entry&) = nullptr;
std::error_code (*systemdescribeat)(const platform::folderat&, const std::string&, platform::follow,
                                    platform::entry&) = nullptr;
std::error_code (*systemopenmutex)(const std::string&, std::intptr_t&) = nullptr;
std::set<std::string> mutexnames;

void numberzero(platform::entry& found)
{
    found.identity.volume = 0;
    found.identity.number = 0;
    found.identity.numberhigh = 0;
    found.identity.known = true;
}

std::error_code describeopennumberzero(int descriptor, platform::entry& found)
{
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
        convertmaptables(mapsourcename, mappair, insertionname, [&waited](const std::string&) { waited = true; });
    } catch (const std::exception& failure) {
        refused = failure.what();
    }
    check(refused.find("Windows denies this program the named mutex") != std::string::npos &&
              refused.find("start it from a Command Prompt or Explorer") != std::string::npos,
          "mutex denied: tabcraft says why and what to do (" + refused + ")");
    check(!waited, "mutex denied: tabcraft does not wait for a run that is not there");
    check(!std::filesystem::exists(mappair.variant0) && !std::filesystem::exists(mappair.variant1),
          "mutex denied: tabcraft makes no table");

    platform::systemcalls() = platform::originalcalls();
    check(failureof(tabcraft).empty(), "mutex denied: the tables made with the mutex");
    platform::systemcalls().opennamedmutex = openmutexdenied;
    const std::string grafted = failureof(tabgraft);
    check(grafted.empty(), "mutex denied: tabgraft goes on, checking the pair instead (" + grafted + ")");

    platform::systemcalls() = platform::originalcalls();
}

std::error_code waitmutexfailing(std::intptr_t, platform::mutexwait& answer)
{
    answer = platform::mutexwait::held;
    return {static_cast<int>(ERROR_INVALID_HANDLE), windowscategory()};
}

void mutexwaitfailed(const std::filesystem::path& base)
{
    platform::systemcalls().waitnamedmutex = waitmutexfailing;

    enterfreshfolder(base, "waitfailed");
    const std::string refused = failureof(tabcraft);
    check(refused.find("cannot be locked (" + describewindowserror(ERROR_INVALID_HANDLE) + ")") != std::string::npos,
          "mutex not taken: tabcraft says why (" + refused + ")");
    check(!std::filesystem::exists(mappair.variant0) && !std::filesystem::exists(mappair.variant1),
          "mutex not taken: tabcraft makes no table");

    platform::systemcalls() = platform::originalcalls();
}

} // namespace

int main()
{
    systemdescribeopen = platform::originalcalls().describeopen;
    systemdescribeat = platform::originalcalls().describeat;
    systemopenmutex = platform::originalcalls().opennamedmutex;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("tabtools-seamcases-" + std::to_string(GetCurrentProcessId()));
    numberzerodrive(base);
    mutexdenied(base);
    mutexwaitfailed(base);
    std::filesystem::current_path(base.parent_path());
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return failures == 0 ? 0 : 1;
}
