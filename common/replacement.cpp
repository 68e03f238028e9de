#include "replacement.hpp"

#include "links.hpp"
#include "paths.hpp"
#include "wording.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

platform::calls& os() { return platform::systemcalls(); }

void requiresuccess(const std::error_code& error, const std::string& what)
{
    if (error) {
        throw std::system_error(error, what);
    }
}

std::string describedestination(const replacement& pending)
{
    return pending.destination == pending.name ? pending.name
                                               : pending.name + " (which leads to " + pending.destination + ")";
}

constexpr std::size_t suffixlength = 6;
// Lower case letters and digits only, for filesystems that fold case.
constexpr char suffixalphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string temporaryprefix(const std::string& destination) { return "." + filenameof(destination) + ".tmp-"; }

// Whether a name in the destination's folder is one of the temporaries made for it.
bool istemporaryof(const std::string& name, const std::string& destination)
{
    const std::string prefix = temporaryprefix(destination);
    if (name.size() != prefix.size() + suffixlength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return name.find_first_not_of(suffixalphabet, prefix.size()) == std::string::npos;
}

// Six characters that differ from run to run; a name already taken is simply tried again.
std::string uniquesuffix(unsigned attempt)
{
    static std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&state);
    state += 0x9E3779B97F4A7C15ull + attempt;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    std::string suffix;
    for (std::size_t at = 0; at < suffixlength; ++at) {
        suffix += suffixalphabet[mixed % (sizeof suffixalphabet - 1)];
        mixed /= sizeof suffixalphabet - 1;
    }
    return suffix;
}

std::string temporaryname(const std::string& destination, unsigned attempt)
{
    return besidepath(destination, temporaryprefix(destination) + uniquesuffix(attempt));
}

void createtemporary(replacement& pending)
{
    constexpr unsigned attempts = 100;
    std::error_code error;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::string candidate = temporaryname(pending.destination, attempt);
        int descriptor = -1;
        error = os().createnew(candidate, descriptor);
        if (!error) {
            pending.staged = candidate;
            pending.file = openfile(descriptor, pending.name, 0, {}); // messages name the table
            return;
        }
        if (error != std::errc::file_exists) {
            break;
        }
    }
    requiresuccess(error, "cannot create a temporary file for " + pending.name + " in " +
                              describewhere(folderof(pending.destination)));
}

bool present(const std::string& path)
{
    platform::entry found;
    return !os().describelink(path, found) && found.exists;
}

std::string markerbeside(const std::string& destination)
{
    return besidepath(destination, "." + filenameof(destination) + ".pending");
}

// A folder whose names the commit makes durable, open once for all its syncs.
struct namefolder {
    std::string path;
    int descriptor = -1;
    bool owned = false;
    std::error_code reason; // why it could not be opened
};

// What became of one file of the set that is not the last.
enum class swap { none, created, exchanged, movedaside };

// One commit of a set, from the pending marker to the last sync; see replacement.hpp.
class setcommit {
public:
    setcommit(const std::vector<replacement*>& files, const folderlocks& folderslock)
        : pending(files), lock(folderslock), swaps(files.size(), swap::none), kept(files.size())
    {
        for (const replacement* each : pending) {
            addfolder(folderof(each->destination));
        }
        marker = markerbeside(pending.back()->destination);
    }

    ~setcommit()
    {
        for (const namefolder& folder : folders) {
            if (folder.owned) {
                platform::closeunchecked(folder.descriptor);
            }
        }
    }

    setcommit(const setcommit&) = delete;
    setcommit& operator=(const setcommit&) = delete;

    std::string run()
    {
        markunfinished();
        syncnames("before replacing", true);
        const std::size_t others = pending.size() - 1;
        for (std::size_t at = 0; at < others; ++at) {
            swapin(at);
        }
        if (others > 0) {
            try {
                syncnames("while replacing", false);
            } catch (const std::exception& failure) {
                // Without a durable folder the marker is the only safe state to leave.
                throw std::runtime_error(failure.what() + undoswaps(false));
            }
        }
        placelast();
        clearleftovers();
        syncnames("after replacing", false);
        return notice;
    }

private:
    void addfolder(const std::string& path)
    {
        for (const namefolder& folder : folders) {
            if (folder.path == path) {
                return;
            }
        }
        namefolder folder;
        folder.path = path;
        folder.descriptor = lock.descriptorof(path);
        if (folder.descriptor < 0) {
            folder.reason = os().openfolder(path, folder.descriptor);
            folder.owned = !folder.reason;
        }
        folders.push_back(folder);
    }

    std::string names() const
    {
        std::vector<std::string> each;
        each.reserve(pending.size());
        for (const replacement* file : pending) {
            each.push_back(file->name);
        }
        return namelist(each);
    }

    // The new last file waits under the marker's name: from now until the final rename, readers
    // that honour the marker see the set as unfinished.
    void markunfinished()
    {
        replacement& last = *pending.back();
        wasunfinished = present(marker);
        requiresuccess(os().renameover(last.staged, marker), "cannot replace " + describedestination(last));
        last.staged = marker;
        last.placed = true; // the marker's fate is decided here from now on
    }

    // Before anything visible changed, a failed sync leaves the old set as it was.
    void syncnames(const char* when, bool beforeanychange)
    {
        for (const namefolder& folder : folders) {
            const std::error_code error = syncfolder(folder);
            if (!error) {
                continue;
            }
            std::string line = "cannot sync " + describefolder(folder.path) + " to disk " + when + " " + names() +
                               ": " + error.message();
            if (beforeanychange) {
                unmark();
                line += "; nothing was replaced";
            }
            throw std::runtime_error(line);
        }
    }

    // A folder that cannot be opened is made durable with the whole filesystem that holds it.
    std::error_code syncfolder(const namefolder& folder)
    {
        if (folder.descriptor >= 0) {
            return os().syncfolder(folder.descriptor);
        }
        const std::string file = anyfilein(folder.path);
        int descriptor = -1;
        if (!file.empty() && !os().openexisting(file, platform::access::read, descriptor)) {
            const std::error_code synced = os().syncfilesystem(descriptor);
            platform::closeunchecked(descriptor);
            if (synced != std::errc::function_not_supported) {
                return synced;
            }
        }
        notice = describefolder(folder.path) + " cannot be opened (" + folder.reason.message() +
                 ") and nothing else here can make the new " + names() +
                 " durable: a power cut could still undo their replacement";
        return {};
    }

    std::string anyfilein(const std::string& folder) const
    {
        for (const replacement* each : pending) {
            if (folderof(each->destination) != folder) {
                continue;
            }
            for (const std::string& path : {each->destination, each->staged}) {
                if (!path.empty() && present(path)) {
                    return path;
                }
            }
        }
        return {};
    }

    // The marker goes only where the set is whole again and was whole before this run.
    void unmark()
    {
        if (!wasunfinished) {
            platform::removeunchecked(marker);
        }
    }

    void swapin(std::size_t at)
    {
        replacement& each = *pending[at];
        if (!each.original.exists) {
            if (const std::error_code error = os().renamefresh(each.staged, each.destination)) {
                failswap(at, error.message());
            }
            swaps[at] = swap::created;
            each.staged.clear();
            each.placed = true;
            return;
        }
        const std::error_code exchanged = os().exchange(each.staged, each.destination);
        if (!exchanged) {
            swaps[at] = swap::exchanged;
            kept[at] = each.staged; // the old file is there now, and must not be cleared as new
            each.staged.clear();
            each.placed = true;
            return;
        }
        if (exchanged != std::errc::function_not_supported) {
            failswap(at, exchanged.message());
        }
        movein(at);
    }

    // Where names cannot be swapped in one step: the old file is moved aside under a fresh name
    // first, and the marker covers the moment without it.
    void movein(std::size_t at)
    {
        replacement& each = *pending[at];
        std::string aside;
        constexpr unsigned attempts = 100;
        bool moved = false;
        for (unsigned attempt = 0; attempt < attempts && !moved; ++attempt) {
            aside = temporaryname(each.destination, attempt + 1);
            const std::error_code error = os().renamefresh(each.destination, aside);
            moved = !error;
            if (!moved && error != std::errc::file_exists) {
                failswap(at, error.message());
            }
        }
        if (!moved) {
            failswap(at, std::make_error_code(std::errc::file_exists).message());
        }
        const std::error_code renamed = os().renameover(each.staged, each.destination);
        if (renamed) {
            const std::string reason = renamed.message();
            if (os().renameover(aside, each.destination)) {
                throw std::runtime_error("cannot replace " + describedestination(each) + ": " + reason +
                                         "; its old file is kept as " + aside + " and could not be put back, so " +
                                         names() + " stay marked unfinished");
            }
            failswap(at, reason);
        }
        swaps[at] = swap::movedaside;
        kept[at] = aside;
        each.staged.clear();
        each.placed = true;
    }

    [[noreturn]] void failswap(std::size_t at, const std::string& reason)
    {
        const std::string undone = undoswaps(true);
        if (undone.empty()) {
            unmark();
        }
        throw std::runtime_error("cannot replace " + describedestination(*pending[at]) + ": " + reason + undone);
    }

    // Puts back every old file swapped out so far, and where that is durable and unmarking is
    // allowed, lets the marker go. Empty where nothing was swapped, else what became of them,
    // for the failure's line.
    std::string undoswaps(bool mayunmark)
    {
        std::string back;
        std::string stuck;
        for (std::size_t at = pending.size(); at-- > 0;) {
            if (swaps[at] == swap::none) {
                continue;
            }
            const std::string name = pending[at]->name;
            const std::string oldone = kept[at];
            if (const std::error_code error = undoswap(at)) {
                stuck += (stuck.empty() ? "" : ", ") + name + " is the new one and could not be put back (" +
                         error.message() + (oldone.empty() ? "" : "; the old one is kept as " + oldone) + ")";
            } else {
                back += (back.empty() ? "" : " and ") + name;
            }
        }
        if (back.empty() && stuck.empty()) {
            return {};
        }
        const std::string unfinished = names() + " stay marked unfinished";
        if (!stuck.empty()) {
            return "; " + stuck + ", " + pending.back()->name + " is still the old one, and " + unfinished;
        }
        std::string line = "; " + back + " was put back as it was";
        // The old files must be back on the disk before the marker may go.
        const bool durable = mayunmark && std::all_of(folders.begin(), folders.end(),
                                                      [this](const namefolder& folder) { return !syncfolder(folder); });
        if (!durable) {
            line += ", but ";
            line += unfinished;
            return line;
        }
        unmark();
        return line;
    }

    std::error_code undoswap(std::size_t at)
    {
        replacement& each = *pending[at];
        switch (swaps[at]) {
        case swap::created:
            if (const std::error_code error = os().removefile(each.destination)) {
                return error;
            }
            break;
        case swap::exchanged:
            if (const std::error_code error = os().exchange(kept[at], each.destination)) {
                return error;
            }
            each.staged = kept[at]; // the new file, to be cleared
            each.placed = false;
            break;
        case swap::movedaside:
            if (const std::error_code error = os().renameover(kept[at], each.destination)) {
                return error;
            }
            break;
        case swap::none: break;
        }
        swaps[at] = swap::none;
        kept[at].clear();
        return {};
    }

    // One rename puts the last file in place and ends the unfinished state.
    void placelast()
    {
        replacement& last = *pending.back();
        const std::error_code renamed = os().renameover(marker, last.destination);
        if (!renamed) {
            last.staged.clear();
            return;
        }
        const std::string reason = renamed.message();
        std::string undone = undoswaps(true);
        if (undone.empty()) {
            unmark();
        }
        throw std::runtime_error("cannot replace " + describedestination(last) + ": " + reason + undone);
    }

    // The old files, and what killed runs left behind, where no other run can be using it.
    void clearleftovers()
    {
        for (std::size_t at = 0; at < pending.size(); ++at) {
            if (!kept[at].empty()) {
                platform::removeunchecked(kept[at]);
            }
        }
        if (!lock.held() && !platform::openfilesresistremoval) {
            return;
        }
        for (const namefolder& folder : folders) {
            std::vector<std::string> found;
            if (os().listfolder(folder.path, found)) {
                continue; // a folder that cannot be listed keeps them; the set is whole all the same
            }
            for (const std::string& name : found) {
                for (const replacement* each : pending) {
                    if (folderof(each->destination) == folder.path && istemporaryof(name, each->destination)) {
                        platform::removeunchecked(besidepath(each->destination, name));
                        break;
                    }
                }
            }
        }
    }

    const std::vector<replacement*>& pending;
    const folderlocks& lock;
    std::vector<namefolder> folders;
    std::vector<swap> swaps;
    std::vector<std::string> kept;
    std::string marker;
    bool wasunfinished = false;
    std::string notice;
};

} // namespace

replacement::~replacement() { discard(); }

replacement::replacement(replacement&& other) noexcept
    : name(std::move(other.name)), destination(std::move(other.destination)), original(other.original),
      staged(std::exchange(other.staged, {})), file(std::move(other.file)), placed(other.placed)
{
}

replacement& replacement::operator=(replacement&& other) noexcept
{
    if (this != &other) {
        discard();
        name = std::move(other.name);
        destination = std::move(other.destination);
        original = other.original;
        staged = std::exchange(other.staged, {});
        file = std::move(other.file);
        placed = other.placed;
    }
    return *this;
}

void replacement::discard() noexcept
{
    if (file.descriptor() >= 0) {
        platform::closeunchecked(file.release());
    }
    if (!placed && !staged.empty()) {
        platform::removeunchecked(staged);
    }
    staged.clear();
}

replacement beginreplacement(const std::string& name)
{
    replacement pending;
    pending.name = name;
    pending.destination = followlinks(name, "cannot replace");
    requiresuccess(os().describepath(pending.destination, pending.original),
                   "cannot replace " + describedestination(pending));
    if (pending.original.exists && !pending.original.regular) {
        throw std::runtime_error("cannot replace " + describedestination(pending) + ": it is " + pending.original.kind +
                                 ", not a regular file");
    }
    createtemporary(pending);
    return pending;
}

void finishreplacement(replacement& pending)
{
    const platform::attributefailure failed =
        os().copyattributes(pending.file.descriptor(), pending.destination, pending.original);
    requiresuccess(failed.error, "cannot give the new " + pending.name + " " + failed.what +
                                     (pending.original.exists ? " of the old one" : ""));
    syncnewfile(pending.file);
    closefile(pending.file);
}

bool samedestination(const replacement& a, const replacement& b)
{
    if (a.original.exists || b.original.exists) {
        return a.original.exists && b.original.exists && samefile(a.original.identity, b.original.identity);
    }
    // Two files yet to be made are one when they take the same name in the same folder.
    platform::entry foldera;
    platform::entry folderb;
    return filenameof(a.destination) == filenameof(b.destination) &&
           !os().describepath(folderof(a.destination), foldera) &&
           !os().describepath(folderof(b.destination), folderb) && samefile(foldera.identity, folderb.identity);
}

std::string pendingpath(const std::string& lastname) { return markerbeside(followlinks(lastname, "cannot read")); }

bool unfinishedset(const std::string& lastname) { return present(pendingpath(lastname)); }

std::string commitreplacements(const std::vector<replacement*>& pending, const folderlocks& lock)
{
    if (pending.empty()) {
        return {};
    }
    setcommit commit(pending, lock);
    return commit.run();
}
