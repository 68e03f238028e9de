#include "pair/lock.hpp"

#include "pair/ownnames.hpp"
#include "platform/pathparts.hpp"
#include "platform/platformfile.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace {

platform::lockstate stateof(lockmode mode)
{
    return mode == lockmode::exclusive ? platform::lockstate::exclusive : platform::lockstate::shared;
}

// A folder that someone may write to and search but not read: they can lock only through the
// file, so every run there does.
bool lockedthroughfile(const folderhandle& folder)
{
    const unsigned mode = folder.described().mode;
    const unsigned classes[] = {mode >> 6, mode >> 3, mode};
    return std::any_of(std::begin(classes), std::end(classes),
                       [](unsigned bits) { return (bits & 3u) == 3u && (bits & 4u) == 0u; });
}

// The lock file as the calls name it: in the folder the lock holds, and its path for messages.
struct lockname {
    platform::folderat folder;
    std::string file;
};

lockname lockfilein(const folderhandle& folder) { return {folder.at(), joinpath(folder.path(), lockfilename)}; }

// Whether the open lock file is still the one at its name: the run before may have removed it
// after this one opened it, and a run that came meanwhile locks the new one.
bool stillatname(int descriptor, const lockname& lock)
{
    platform::entry open;
    platform::entry named;
    const platform::calls& calls = platform::systemcalls();
    return !calls.describeopen(descriptor, open) &&
           !calls.describeat(lock.folder, lockfilename, platform::follow::nolink, named) && named.exists &&
           samefile(open.identity, named.identity);
}

// Removes the lock file, where it is still the one at its name.
void removeatname(int descriptor, const lockname& lock)
{
    if (stillatname(descriptor, lock)) {
        static_cast<void>(platform::systemcalls().removeat(lock.folder, lockfilename));
    }
}

// The user's name from the password file, else "uid N": a static program cannot ask the
// system's name services.
std::string username(std::uint64_t user)
{
    std::string text;
    if (!platform::systemcalls().readsystemfile("/etc/passwd", text)) {
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            const std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
            if (third != std::string::npos && line.substr(second + 1, third - second - 1) == std::to_string(user)) {
                return line.substr(0, first);
            }
        }
    }
    return "uid " + std::to_string(user);
}

bool nomodeshere(const std::error_code& error)
{
    return error == std::errc::operation_not_permitted || error == std::errc::operation_not_supported ||
           error == std::errc::function_not_supported;
}

// Why an existing name cannot serve as the lock file, and what to do about it.
folderlock::attempt refuseexisting(const lockname& lock, const std::error_code& error, folderlock::refusal& refused)
{
    platform::entry found;
    const bool described =
        !platform::systemcalls().describeat(lock.folder, lockfilename, platform::follow::nolink, found) && found.exists;
    refused.reason = "cannot be locked through " + lock.file;
    if (described && !found.regular) {
        refused.reason += ", which is " + std::string(found.kind);
        refused.advice = "remove " + lock.file + " and run again: the tools make a regular file there";
    } else if (described && (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)) {
        const std::string owner = username(found.owner);
        refused.reason += ", which belongs to " + owner + " and cannot be opened (" + error.message() + ")";
        refused.advice = "ask " + owner + " to remove it; the next run makes it anew, for every user to open";
    } else {
        refused.reason += " (" + error.message() + ")";
    }
    return folderlock::attempt::refused;
}

// Opens the lock file, making it where there is none: held here means opened.
folderlock::attempt openlock(const lockname& lock, int& descriptor, bool& created, folderlock::refusal& refused)
{
    const platform::calls& calls = platform::systemcalls();
    // Never O_CREAT on a file that exists: in a shared sticky folder the system refuses that on
    // another user's file (fs.protected_regular) even where it could be opened.
    constexpr int attempts = 100; // a name made and removed by others between each two tries
    for (int round = 0; round < attempts; ++round) {
        std::error_code error = calls.openlockfile(lock.folder, lockfilename, false, 0, descriptor);
        if (error == std::errc::no_such_file_or_directory) {
            error = calls.openlockfile(lock.folder, lockfilename, true, lockfilemode, descriptor);
            if (error == std::errc::file_exists) {
                continue;
            }
            if (error == std::errc::permission_denied || error == std::errc::read_only_file_system) {
                return folderlock::attempt::none;
            }
            if (error) {
                refused.reason =
                    "cannot be locked through " + lock.file + " (it cannot be made: " + error.message() + ")";
                return folderlock::attempt::refused;
            }
            created = true;
            // A default access list in the folder may have narrowed the mode it was made with.
            const std::error_code moded = calls.changemode(descriptor, lockfilemode);
            if (moded && !nomodeshere(moded)) {
                removeatname(descriptor, lock);
                platform::closeunchecked(descriptor);
                created = false;
                refused.reason =
                    "cannot be locked through " + lock.file + " (its mode cannot be set: " + moded.message() + ")";
                return folderlock::attempt::refused;
            }
            return folderlock::attempt::held;
        }
        if (error) {
            return refuseexisting(lock, error, refused);
        }
        platform::entry found;
        if (calls.describeopen(descriptor, found) || !found.regular) {
            platform::closeunchecked(descriptor);
            return refuseexisting(lock, std::make_error_code(std::errc::invalid_argument), refused);
        }
        created = false;
        return folderlock::attempt::held;
    }
    refused.reason = "cannot be locked through " + lock.file + " (others kept making and removing it)";
    return folderlock::attempt::refused;
}

#if defined(__linux__)
// The words of a line, as spaces part them.
std::vector<std::string> wordsof(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t start = line.find_first_not_of(' '); start != std::string::npos;) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(' ', end);
    }
    return words;
}

// Whether a lock's file, as /proc/locks writes it ("fe:00:10993698", major and minor in hex),
// is this one.
bool samelockedfile(const std::string& file, const fileidentity& identity)
{
    const auto device = static_cast<dev_t>(identity.volume);
    char wanted[64];
    const int length = std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                                     static_cast<unsigned long long>(identity.number));
    return length > 0 && file == wanted;
}

// The process that holds an flock on the file, from /proc/locks, and its name where /proc tells.
lockholder flockholder(const fileidentity& identity)
{
    const platform::calls& calls = platform::systemcalls();
    std::string locks;
    if (calls.readsystemfile("/proc/locks", locks)) {
        return {};
    }
    for (std::size_t start = 0; start < locks.size();) {
        const std::size_t end = std::min(locks.find('\n', start), locks.size());
        // "1: FLOCK  ADVISORY  WRITE 1463 fe:00:10993698 0 EOF"; a waiter's line has "->" second.
        const std::vector<std::string> words = wordsof(locks.substr(start, end - start));
        start = end + 1;
        if (words.size() < 6 || words[1] != "FLOCK" || !samelockedfile(words[5], identity) ||
            words[4].find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string name;
        if (calls.readsystemfile("/proc/" + words[4] + "/comm", name)) {
            return {}; // a process this user may not look at
        }
        name.resize(std::min(name.find('\n'), name.size()));
        const std::uint64_t process = std::stoull(words[4]);
        return {name.empty() ? std::string("a process") : name, process};
    }
    return {};
}
#endif

} // namespace

lockholder lockholderof(int descriptor)
{
#if defined(__linux__)
    platform::entry found;
    if (descriptor >= 0 && !platform::systemcalls().describeopen(descriptor, found)) {
        return flockholder(found.identity);
    }
#else
    static_cast<void>(descriptor);
#endif
    return {};
}

folderlock::attempt folderlock::trylock(lockmode mode, refusal& refused)
{
    const platform::calls& calls = platform::systemcalls();
    const bool throughfile = token < 0 && lockedthroughfile(heldfolder);
    if (token < 0 && !throughfile && heldfolder.readable()) {
        const std::error_code error = calls.lockopen(heldfolder.at().descriptor, stateof(mode));
        if (!error) {
            locked = true;
            return attempt::held;
        }
        if (error == std::errc::operation_would_block) {
            return attempt::busy;
        }
    }
    // The folder cannot be opened, or takes no lock: the file beside the tables stands for it.
    const lockname lock = lockfilein(heldfolder);
    for (;;) {
        if (token < 0) {
            int descriptor = -1;
            const attempt opened = openlock(lock, descriptor, created, refused);
            if (opened != attempt::held) {
                return opened;
            }
            token = descriptor;
        }
        const int descriptor = token;
        const std::error_code error = calls.lockopen(descriptor, stateof(mode));
        if (error == std::errc::operation_would_block) {
            return attempt::busy;
        }
        if (error) {
            refused.reason = "takes no locks (" + error.message() + ")";
            // Nothing of the tools' own stays where no lock can be had.
            if (created) {
                removeatname(descriptor, lock);
            }
            release();
            return attempt::refused;
        }
        if (stillatname(descriptor, lock)) {
            locked = true;
            return attempt::held;
        }
        platform::closeunchecked(descriptor);
        token = -1;
        created = false;
    }
}

lockholder folderlock::holder() const
{
    return lockholderof(token >= 0 ? token : heldfolder.readable() ? heldfolder.at().descriptor : -1);
}

void folderlock::release() noexcept
{
    if (token >= 0) {
        const int descriptor = token;
        // The last run to let go removes the file; one that waited for it finds it gone and
        // locks the next.
        if (locked && !platform::systemcalls().lockopen(descriptor, platform::lockstate::exclusive)) {
            removeatname(descriptor, lockfilein(heldfolder));
        }
        platform::closeunchecked(descriptor);
    } else if (locked && heldfolder.readable() && !heldfolder.owned()) {
        // A borrowed folder stays open for its owner: closing it would have let go of the lock.
        static_cast<void>(platform::systemcalls().lockopen(heldfolder.at().descriptor, platform::lockstate::unlocked));
    }
    heldfolder = folderhandle();
    token = -1;
    locked = false;
    created = false;
}
