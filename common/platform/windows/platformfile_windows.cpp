// The table of calls on Windows, put together from each job's file (windowsfiles.hpp says
// which), and what the platform tells of itself.

#include "platform/platformfile.hpp"

#include "platform/windows/windowserror.hpp"
#include "platform/windows/windowsfiles.hpp"

#include <string>

#include <windows.h>

namespace {

using namespace windowsfiles::entries;

void addfilecalls(platform::calls& table)
{
    table.openexisting = &openexisting;
    table.makeblocking = &makeblocking;
    table.describeopen = &describeopen;
    table.describeat = &describeat;
    table.readlinkat = &readlinkat;
    table.createnewat = &createnewat;
    table.readat = &readat;
    table.writeat = &writeat;
    table.sync = &sync;
    table.close = &close;
}

void addfoldercalls(platform::calls& table)
{
    table.openfolder = &openfolder;
    table.checkremovable = &checkremovable;
    table.syncfolder = &syncfolder;
    table.syncfilesystem = &syncfilesystem;
    table.removeat = &removeat;
    table.renameoverat = &renameoverat;
    table.exchangeat = &exchangeat;
    table.renamenoreplaceat = &renamenoreplaceat;
    table.linkat = &linkat;
    table.listfolderat = &listfolderat;
}

void addlockcalls(platform::calls& table)
{
    table.lockopen = &lockopen;
    table.openlockfile = &openlockfile;
    table.readsystemfile = &readsystemfile;
    table.opennamedmutex = &opennamedmutex;
    table.waitnamedmutex = &waitnamedmutex;
    table.releasenamedmutex = &releasenamedmutex;
    table.closenamedmutex = &closenamedmutex;
}

void addattributecalls(platform::calls& table)
{
    table.copyattributes = &copyattributes;
    table.changeowner = &changeowner;
    table.changemode = &changemode;
    table.keepsmodes = &keepsmodes;
    table.listattributes = &listattributes;
    table.readattribute = &readattribute;
    table.writeattribute = &writeattribute;
}

// Set entry by entry by name, so that no two entries of one signature can be swapped unseen.
const platform::calls& systemtable()
{
    static const platform::calls table = [] {
        platform::calls made{};
        addfilecalls(made);
        addfoldercalls(made);
        addlockcalls(made);
        addattributecalls(made);
        return made;
    }();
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

// Each folder's handle is flushed where the pair's steps say, as on POSIX (where no handle can be
// had, each rename is written through); a table another run holds open resists its removal.
facts platformfacts() { return {false, true}; }

std::string currentfolder()
{
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(length, L'\0');
    if (length == 0 || GetCurrentDirectoryW(length, folder.data()) + 1 != length) {
        return {};
    }
    folder.pop_back(); // the terminating null
    return windowsfiles::narrowpath(folder);
}

std::error_code enterfolder(const std::string& folder)
{
    if (SetCurrentDirectoryW(windowsfiles::widepath(folder).c_str()) == 0) {
        return windowsfiles::windowsfailure(GetLastError());
    }
    return {};
}

} // namespace platform
