#include "pair/lock.hpp"

#include "files/links.hpp"
#include "files/paths.hpp"
#include "platform/pathparts.hpp"
#include "platform/platformfile.hpp"
#include "cli/wording.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace {

using clock = std::chrono::steady_clock;

// How many times the folders are locked afresh where the names, followed again once they were
// locked, led elsewhere.
constexpr int lockrounds = 5;

struct lockedfolder {
    folderhandle handle;
    const std::string& path() const { return handle.path(); }
    const fileidentity& identity() const { return handle.identity(); }
};

bool before(const lockedfolder& a, const lockedfolder& b)
{
    const fileidentity& x = a.identity();
    const fileidentity& y = b.identity();
    return std::tie(x.volume, x.numberhigh, x.number, x.resolvedpath, a.path()) <
           std::tie(y.volume, y.numberhigh, y.number, y.resolvedpath, b.path());
}

// Where nothing tells two folders apart, the same path is the same folder: locked twice, a
// folder would wait for itself.
bool samefolder(const std::string& path, const fileidentity& identity, const std::string& otherpath,
                const fileidentity& otheridentity)
{
    if (isidentifiable(identity) && isidentifiable(otheridentity)) {
        return samefile(identity, otheridentity);
    }
    return path == otherpath;
}

// The folders the names lead to, each once, in the order every run locks them, and where each
// name leads. A name that cannot be followed is refused later, by the run's own checks, with
// their words, and until then its own folder stands for it; a folder that does not exist holds
// nothing to change.
struct foundfolders {
    std::vector<lockedfolder> folders;
    std::vector<lockedname> names; // lock: the index among folders
};

followedname leadof(const folderhandle& working, const std::string& name, bool& followed)
{
    followed = true;
    try {
        return followlinks(working, name, "cannot use");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        followed = false;
        followedname own;
        own.path = name;
        own.name = filenameof(name);
        own.folder = folderof(name) == working.path() ? working.borrow() : folderhandle(folderof(name));
        return own;
    }
}

foundfolders foldersof(const folderhandle& working, const std::vector<std::string>& names)
{
    foundfolders found;
    for (const std::string& name : names) {
        bool followed = true;
        followedname lead = leadof(working, name, followed);
        if (!lead.folder.exists()) {
            continue;
        }
        const auto same = std::find_if(found.folders.begin(), found.folders.end(), [&lead](const lockedfolder& each) {
            return samefolder(each.path(), each.identity(), lead.folder.path(), lead.folder.identity());
        });
        found.names.push_back({name, lead.path, lead.name, static_cast<std::size_t>(same - found.folders.begin()),
                               followed, lead.found, lead.described});
        if (same == found.folders.end()) {
            found.folders.push_back({std::move(lead.folder)});
        }
    }
    std::vector<std::size_t> order(found.folders.size());
    for (std::size_t at = 0; at < order.size(); ++at) {
        order[at] = at;
    }
    std::sort(order.begin(), order.end(),
              [&found](std::size_t a, std::size_t b) { return before(found.folders[a], found.folders[b]); });
    std::vector<lockedfolder> sorted;
    sorted.reserve(order.size());
    for (const std::size_t at : order) {
        sorted.push_back(std::move(found.folders[at]));
    }
    for (lockedname& each : found.names) {
        each.lock = static_cast<std::size_t>(std::find(order.begin(), order.end(), each.lock) - order.begin());
    }
    found.folders = std::move(sorted);
    return found;
}

// The folders the names lead to now are those locked, and each name to the same file name.
bool samefolders(const foundfolders& now, const folderlocks& locks)
{
    const bool folders = now.folders.size() == locks.folders.size() &&
                         std::equal(now.folders.begin(), now.folders.end(), locks.folders.begin(),
                                    [](const lockedfolder& a, const folderlock& b) {
                                        return samefolder(a.path(), a.identity(), b.folder(), b.identity());
                                    });
    return folders && now.names.size() == locks.names.size() &&
           std::equal(now.names.begin(), now.names.end(), locks.names.begin(),
                      [](const lockedname& a, const lockedname& b) {
                          return a.lock == b.lock && a.filename == b.filename && a.destination == b.destination;
                      });
}

// Where the names are file names in the working folder, the run locks that folder before it
// follows them, guessing that they name no link (the usual case): they are then followed once,
// under the lock, rather than before it and again after. A name that leads elsewhere lets go of
// the guess, and the folders are locked afresh. Only a folder locked by itself is guessed, so that
// no lock file is made in a folder the run may have no other business in.
std::optional<foundfolders> guessedworking(const folderhandle& working, const std::vector<std::string>& names)
{
    if (!working.readable()) {
        return std::nullopt;
    }
    foundfolders guess;
    guess.folders.push_back({working.borrow()});
    for (const std::string& name : names) {
        if (name.find_first_of(platform::separators) != std::string::npos) {
            return std::nullopt;
        }
        guess.names.push_back({name, joinpath(working.path(), name), name, 0, true, {}, false});
    }
    return guess;
}

// One run's turn: what it has been told and how long it may wait.
struct turn {
    // Only a reference, so the request must outlive the turn.
    const lockrequest& request;
    clock::time_point deadline;
    // Kept for the whole turn, not per folder, so a run that waits for two folders still speaks
    // once.
    bool toldwaiting = false;
};

void saywaiting(turn& each, const folderlock& lock)
{
    if (each.toldwaiting || !each.request.waiting) {
        return;
    }
    each.toldwaiting = true;
    each.request.waiting(describeholder(lock.holder(), namelist(each.request.names)));
}

bool istool(const std::string& name) { return name == "tabcraft" || name == "tabgraft"; }

// The pause between two tries, doubled each time up to 50 ms.
void pausebeforenexttry(std::chrono::milliseconds& pause)
{
    std::this_thread::sleep_for(pause);
    // From 1 ms the pauses run 2, 4, 8, 16, 32 and then 50, as 64 is over the cap.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

// Returns with the lock held, or unheld where none can be had and the run may go on without;
// callers tell the two apart by held().
void lockone(turn& each, folderlock& lock)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        folderlock::refusal refused;
        switch (lock.trylock(each.request.mode, refused)) {
        case folderlock::attempt::held:
        case folderlock::attempt::none: return;
        case folderlock::attempt::refused:
            if (each.request.mustturn) {
                throw std::runtime_error(describefolder(lock.folder()) + " " + refused.reason +
                                         ": another run at the same time could mix " + namelist(each.request.names) +
                                         ", so neither was changed" +
                                         (refused.advice.empty() ? "" : " (" + refused.advice + ")"));
            }
            return;
        case folderlock::attempt::busy: break;
        }
        saywaiting(each, lock);
        // Checked after a try, so a folder reached when the deadline has already passed is still
        // tried once.
        if (clock::now() >= each.deadline) {
            throw std::runtime_error(each.request.busy);
        }
        pausebeforenexttry(pause);
    }
}

} // namespace

std::string describeholder(const lockholder& holder, const std::string& what)
{
    if (holder.name.empty()) {
        return "another program or user holds the lock on " + what;
    }
    const std::string who =
        holder.process == 0 ? holder.name : holder.name + " (process " + std::to_string(holder.process) + ")";
    // Where no process can be named, only the tools take the lock (Windows' named mutex).
    if (istool(holder.name) || holder.process == 0) {
        return "another run of " + who + " is using " + what;
    }
    return "another program, " + who + ", holds the lock on " + what;
}

void locktarget(const openfile& file, lockmode mode, const std::string& busy,
                const std::function<void(const std::string&)>& waiting)
{
    const clock::time_point deadline = clock::now() + std::chrono::seconds(lockpatienceseconds);
    auto pause = std::chrono::milliseconds(1);
    bool told = false;
    const platform::lockstate state =
        mode == lockmode::exclusive ? platform::lockstate::exclusive : platform::lockstate::shared;
    for (;;) {
        const std::error_code error = platform::systemcalls().lockopen(file.descriptor(), state);
        // A shared request also ends here on an error other than a busy lock, and the caller is
        // not told that nothing is locked.
        if (!error || (error != std::errc::operation_would_block && mode == lockmode::shared)) {
            return;
        }
        // Only an exclusive request gets here with such an error; trying again is kept for a lock
        // that is busy.
        if (error != std::errc::operation_would_block) {
            throw std::runtime_error(file.name() + " cannot be locked (" + error.message() +
                                     "): another run at the same time could mix two pairs in it, so it was left as "
                                     "it was");
        }
        // The holder is looked up only for this one message, not on each try.
        if (!told && waiting) {
            told = true;
            waiting(describeholder(lockholderof(file.descriptor()), file.name()));
        }
        if (clock::now() >= deadline) {
            throw std::runtime_error(busy);
        }
        pausebeforenexttry(pause);
    }
}

folderlock::folderlock(folderhandle folder) : path(folder.path()), id(folder.identity()), heldfolder(std::move(folder))
{
}

folderlock::~folderlock() { release(); }

folderlock::folderlock(folderlock&& other) noexcept
    : path(std::move(other.path)), id(std::move(other.id)), heldfolder(std::move(other.heldfolder)),
      token(std::exchange(other.token, -1)), locked(std::exchange(other.locked, false)),
      created(std::exchange(other.created, false)), removablebecause(other.removablebecause)
{
}

folderlock& folderlock::operator=(folderlock&& other) noexcept
{
    if (this != &other) {
        release();
        path = std::move(other.path);
        id = std::move(other.id);
        heldfolder = std::move(other.heldfolder);
        token = std::exchange(other.token, -1);
        locked = std::exchange(other.locked, false);
        created = std::exchange(other.created, false);
        removablebecause = other.removablebecause;
    }
    return *this;
}

std::error_code folderlock::removable() const
{
    if (!removablebecause) {
        removablebecause = platform::systemcalls().checkremovable(heldfolder.at());
    }
    return *removablebecause;
}

bool folderlocks::held() const
{
    // Without the check for an empty list, all_of would report a set of no locks as held.
    return !folders.empty() &&
           std::all_of(folders.begin(), folders.end(), [](const folderlock& each) { return each.held(); });
}

const folderlock* folderlocks::holding(const std::string& path, const fileidentity& folder) const
{
    for (const folderlock& each : folders) {
        // A folder that was passed over without a lock is in the list too, so held() is asked
        // first.
        if (each.held() && samefolder(each.folder(), each.identity(), path, folder)) {
            return &each;
        }
    }
    return nullptr;
}

void folderlock::releasewithfolder() noexcept
{
    if (token >= 0) {
        release(); // a lock file or a mutex is let go of by its own calls
        return;
    }
    locked = false;
    created = false;
    heldfolder = folderhandle();
}

std::error_code folderlocks::removable(const std::string& given, const platform::folderat& folder) const
{
    const lockedname* locked = find(given);
    if (locked != nullptr && locked->followed && folders[locked->lock].held()) {
        return folders[locked->lock].removable();
    }
    return platform::systemcalls().checkremovable(folder);
}

const lockedname* folderlocks::find(const std::string& given) const
{
    const auto found =
        std::find_if(names.begin(), names.end(), [&given](const lockedname& each) { return each.given == given; });
    return found == names.end() ? nullptr : &*found;
}

void folderlocks::release() noexcept
{
    // The last locked is let go of first; one locked through the working folder's descriptor,
    // by closing that.
    for (auto each = folders.rbegin(); each != folders.rend(); ++each) {
        const platform::folderat& held = each->handle().at();
        if (held.descriptor >= 0 && held.descriptor == working.at().descriptor && working.owned()) {
            each->releasewithfolder();
        } else {
            each->release();
        }
    }
    folders.clear();
    names.clear();
    working = folderhandle();
}

folderlocks lockfolders(const lockrequest& request) { return lockfolders(request, folderhandle(".")); }

folderlocks lockfolders(const lockrequest& request, folderhandle working)
{
    turn each{request, clock::now() + std::chrono::seconds(lockpatienceseconds)};
    folderlocks locks;
    locks.working = std::move(working);
    std::optional<foundfolders> expected = guessedworking(locks.working, request.names);
    const int rounds = lockrounds + (expected ? 1 : 0); // a wrong guess is not a round
    for (int round = 0; round < rounds; ++round) {
        if (!expected) {
            expected = foldersof(locks.working, request.names);
        }
        locks.folders.clear();
        locks.names = expected->names;
        for (lockedfolder& folder : expected->folders) {
            locks.folders.emplace_back(std::move(folder.handle));
            lockone(each, locks.folders.back());
        }
        // A name changed meanwhile may lead into a folder this run does not hold.
        foundfolders now = foldersof(locks.working, request.names);
        if (samefolders(now, locks)) {
            locks.names = std::move(now.names);
            return locks;
        }
        expected.reset();
    }
    throw std::runtime_error(namelist(request.names) +
                             " led into other folders each time their folders were locked: nothing was changed "
                             "(run again once they stay put)");
}
