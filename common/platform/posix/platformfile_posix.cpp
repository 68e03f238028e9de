#include "platform/platformfile.hpp"

#include "platform/posix/posixattributes.hpp"
#include "platform/posix/posixcalls.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

// The POSIX table of calls; the calls themselves are in the files of their jobs
// (posixcalls.hpp).

namespace {

// Set entry by entry by name, so that no two entries of one signature can be swapped unseen.
platform::calls makesystemtable()
{
    using namespace platform::posix;
    platform::calls table{};
    table.openexisting = &openexisting;
    table.makeblocking = &makeblocking;
    table.describeopen = &describeopen;
    table.describeat = &describeat;
    table.readlinkat = &readlinkat;
    table.createnewat = &createnewat;
    table.copyattributes = &copyposixattributes;
    table.readat = &readat;
    table.writeat = &writeat;
    table.sync = &sync;
    table.close = &close;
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
    // Built on the first call and not at program start, so code that runs during static
    // initialisation can use it as well.
    static const platform::calls table = makesystemtable();
    return table;
}

platform::calls& replaceable()
{
    // A copy, so changing an entry leaves systemtable as it was and the original can be put back
    // from there.
    static platform::calls table = systemtable();
    return table;
}

} // namespace

namespace platform {

// copyposixattributes and its helpers also go through this table, so a swapped entry reaches them;
// the functions above call one another directly and do not see it.
calls& systemcalls() { return replaceable(); }

const calls& originalcalls() { return systemtable(); }

// The effective user, whose id is the owner given to new files.
std::uint64_t currentuser() { return ::geteuid(); }

// Opened without blocking, a file under a lease that must be broken first gives EWOULDBLOCK
// while its holder is told to let go.
bool heldforamoment(const std::error_code& error)
{
    // Both conditions are tested because POSIX lets EWOULDBLOCK and EAGAIN be different numbers,
    // though on Linux they are one.
    return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

facts platformfacts() { return {}; }

std::string currentfolder()
{
    std::string folder(256, '\0');
    // ERANGE means the buffer is too small for the path and its ending zero, so it doubles from
    // 256 to 512 and on. Other failures, such as a current folder that has been removed, give an
    // empty string.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    // Cuts the string at the zero getcwd wrote: "/data" leaves 5 characters of the 256.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

// Changes the folder for the whole process, so relative paths, and a folderat without a descriptor
// whose path is relative, are looked up from the new one afterwards.
std::error_code enterfolder(const std::string& folder)
{
    return ::chdir(folder.c_str()) == 0 ? std::error_code() : failure();
}

} // namespace platform
