#include "pair/paircommit.hpp"

#include "pair/leftovers.hpp"
#include "pair/ownnames.hpp"
#include "pair/pairfailure.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"
#include "pair/tablepair.hpp"
#include "cli/wording.hpp"

#include <stdexcept>

namespace {

platform::calls& os() { return platform::systemcalls(); }

// A folder whose names the commit makes durable, open once (by its pending file) for all its
// syncs; at is the folder for the calls on its names.
struct namefolder {
    std::string path;
    platform::folderat at;
    int descriptor = -1;      // open for reading, so that it can be synced; else -1
    std::error_code unopened; // why it could not be opened
    fileidentity identity;
    bool onopened = false;  // on the filesystem of the file the run holds open
    bool undurable = false; // nothing could make its names durable
};

// The state each state of the protocol follows (paircommit.hpp).
bool follows(pairstate next, pairstate reached)
{
    switch (next) {
    case pairstate::written: return false;
    case pairstate::marked: return reached == pairstate::written;
    case pairstate::swapped: return reached == pairstate::marked;
    case pairstate::placedmarked: return reached == pairstate::swapped;
    case pairstate::placed: return reached == pairstate::swapped || reached == pairstate::placedmarked;
    case pairstate::cleared: return reached == pairstate::placed;
    }
    return false;
}

platform::entry describedin(const platform::folderat& folder, const std::string& name)
{
    platform::entry found;
    if (os().describeat(folder, name, platform::follow::nolink, found)) {
        found.exists = false;
    }
    return found;
}

bool samevolume(const openfile& file, const fileidentity& folder)
{
    platform::entry opened;
    return file.descriptor() >= 0 && !os().describeopen(file.descriptor(), opened) && opened.identity.known &&
           folder.known && opened.identity.volume == folder.volume;
}

std::string describehardlinks(const pendingfile& file, std::uint64_t others)
{
    return file.name() + " had " + quantity(others, "other hard link") + ", which still " +
           (others == 1 ? "leads" : "lead") + " to the old table: only " + file.name() + " holds the new one";
}

class paircommit {
public:
    paircommit(pendingfile& firstfile, pendingfile& secondfile, const folderlocks& heldlock, const openfile& openfile,
               const platform::facts& platformfacts)
        : first(firstfile), second(secondfile), lock(heldlock), opened(openfile), facts(platformfacts),
          marker(markerbeside(secondfile.destination()))
    {
        if (!facts.renameswrittenthrough) {
            addfolder(first);
            addfolder(second);
        }
    }

    paircommit(const paircommit&) = delete;
    paircommit& operator=(const paircommit&) = delete;

    std::vector<std::string> run(const pairmarker& lookedfor)
    {
        // The lock has kept other runs out since the marker was looked for.
        const platform::entry found =
            lookedfor.path == marker ? lookedfor.found : describedin(second.folder(), filenameof(marker));
        wasmarked = found.exists;
        // A run killed while it placed the second table leaves the marker a second name of it.
        markerofsecond =
            found.exists && second.original().exists && samefile(found.identity, second.original().identity);
        // The new second table waits under the marker's name: from now until the marker goes,
        // readers that honour the marker see the pair as unfinished.
        step(pairstep::marking, second.stage(marker), second.describe());
        enter(pairstate::marked);
        syncstep(pairstep::syncbefore);
        step(pairstep::swapping, first.swapin(), first.describe());
        enter(pairstate::swapped);
        const std::error_code exchanged = second.exchangein();
        if (exchanged != std::errc::function_not_supported) {
            // Both in place, the marker still a name of the second: once that is durable, the
            // marker's removal ends the unfinished state.
            step(pairstep::placing, exchanged, second.describe());
            enter(pairstate::placedmarked);
            syncstep(pairstep::syncwhile);
            step(pairstep::placing, second.unstage(), second.describe());
        } else {
            // One rename of the marker over the second ends it, once the first is durable.
            syncstep(pairstep::syncwhile);
            step(pairstep::placing, second.commit(), second.describe());
        }
        enter(pairstate::placed);
        clearleftovers();
        syncstep(pairstep::syncafter);
        enter(pairstate::cleared);
        return notices();
    }

private:
    void addfolder(const pendingfile& file)
    {
        for (const namefolder& folder : folders) {
            if (samefile(folder.identity, file.folderidentity()) || folder.path == file.folder().path) {
                return;
            }
        }
        namefolder folder;
        folder.path = file.folder().path;
        folder.at = file.folder();
        folder.identity = file.folderidentity();
        if (file.folderreadable()) {
            folder.descriptor = file.folder().descriptor;
        } else {
            folder.unopened = file.unreadablebecause();
            folder.onopened = samevolume(opened, file.folderidentity());
        }
        folders.push_back(folder);
    }

    void step(pairstep failing, const std::error_code& error, const std::string& where)
    {
        if (error) {
            fail(failing, error, where);
        }
    }

    void syncstep(pairstep failing)
    {
        for (namefolder& folder : folders) {
            if (const std::error_code error = syncfolder(folder)) {
                fail(failing, error, describefolder(folder.path));
            }
        }
    }

    bool syncall()
    {
        for (namefolder& folder : folders) {
            if (syncfolder(folder)) {
                return false;
            }
        }
        return true;
    }

    std::error_code syncfolder(namefolder& folder)
    {
        return folder.descriptor >= 0 ? os().syncfolder(folder.descriptor) : syncfilesystem(folder);
    }

    // A folder that cannot be opened is made durable with the whole filesystem that holds it,
    // through a file open on it; where there is none, or no such call, a notice says so.
    std::error_code syncfilesystem(namefolder& folder)
    {
        std::error_code synced = std::make_error_code(std::errc::function_not_supported);
        if (folder.onopened) {
            synced = os().syncfilesystem(opened.descriptor());
        } else if (const int descriptor = openanyfilein(folder); descriptor >= 0) {
            synced = os().syncfilesystem(descriptor);
            platform::closeunchecked(descriptor);
        }
        if (synced == std::errc::function_not_supported) {
            folder.undurable = true;
            return {};
        }
        return synced;
    }

    int openanyfilein(const namefolder& folder) const
    {
        for (const std::string& path : {first.destination(), second.destination(), marker, first.kept()}) {
            int descriptor = -1;
            if (!path.empty() && folderof(path) == folder.path &&
                !os().openexisting(folder.at, filenameof(path), platform::access::read, descriptor)) {
                return descriptor;
            }
        }
        return -1;
    }

    [[noreturn]] void fail(pairstep failing, const std::error_code& error, const std::string& where)
    {
        pairfailure failure;
        failure.step = failing;
        failure.error = error;
        failure.where = where;
        rollbackfrom(failure);
        throw std::runtime_error(describepairfailure(failure, {first.name(), second.name()}));
    }

    // The protocol's next state, only from the one it follows.
    void enter(pairstate next)
    {
        if (!follows(next, state)) {
            throw std::logic_error("the pair's commit took a step out of order");
        }
        state = next;
    }

    // The one rollback: undoes what the commit reached, and says what that came to.
    void rollbackfrom(pairfailure& failure)
    {
        failure.firstwasnone = !first.original().exists;
        failure.secondwasnone = !second.original().exists;
        switch (state) {
        case pairstate::written: failure.undone = wasmarked ? rollback::leftmarked : rollback::none; break;
        case pairstate::marked: unmarkorkeepaside(failure); break;
        case pairstate::swapped: putback(failure); break;
        case pairstate::placedmarked:
            // The marker holds the new second table: the old ones are of no more use.
            first.dropold();
            second.dropold();
            failure.undone = rollback::placedmarked;
            break;
        case pairstate::placed:
        case pairstate::cleared: break; // the new pair is in place
        }
    }

    // The first table's swap failed: where its old file was moved aside and could not be put
    // back, the pair stays marked; else the marker goes (unless the run found it).
    void unmarkorkeepaside(pairfailure& failure)
    {
        if (first.oldaside()) {
            failure.undone = rollback::aside;
            failure.kept = first.kept();
            return;
        }
        unmark();
        failure.undone = wasmarked ? rollback::leftmarked : rollback::unmarked;
    }

    void putback(pairfailure& failure)
    {
        failure.kept = first.kept();
        if (const std::error_code error = first.putback()) {
            failure.undone = rollback::stuck;
            failure.undoerror = error;
            return;
        }
        // The old table must be back on the disk before the marker may go; a folder whose sync
        // failed once is not trusted to sync again.
        if (failure.step == pairstep::syncwhile || !syncall()) {
            failure.undone = rollback::putbackmarked;
            return;
        }
        unmark();
        failure.undone = wasmarked ? rollback::putbackmarked : rollback::putback;
    }

    // The marker goes only where the pair is whole again and was not marked before this run.
    void unmark() noexcept
    {
        if (!wasmarked) {
            second.withdraw();
        }
    }

    // The old table, and what killed runs left behind, where no other run can be using it.
    void clearleftovers()
    {
        first.dropold();
        second.dropold();
        if (lock.held() || facts.openfilesresistremoval) {
            sweepleftovers({{first.folder(), first.folderlistable(), first.destination()},
                            {second.folder(), second.folderlistable(), second.destination()}});
        }
    }

    std::vector<std::string> notices() const
    {
        std::vector<std::string> told;
        for (const namefolder& folder : folders) {
            if (folder.undurable) {
                told.push_back(describefolder(folder.path) + " cannot be opened (" + folder.unopened.message() +
                               ") and nothing else here can make the new " + first.name() + " and " + second.name() +
                               " durable: a power cut could still undo their replacement");
            }
        }
        for (const pendingfile* file : {&first, &second}) {
            const std::uint64_t own = file == &second && markerofsecond ? 2 : 1;
            if (file->original().exists && file->original().links > own) {
                told.push_back(describehardlinks(*file, file->original().links - own));
            }
        }
        return told;
    }

    pendingfile& first;
    pendingfile& second;
    const folderlocks& lock;
    const openfile& opened;
    const platform::facts facts;
    std::string marker;
    std::vector<namefolder> folders;
    bool wasmarked = false;
    bool markerofsecond = false;
    pairstate state = pairstate::written;
};

} // namespace

std::vector<std::string> commitpair(pendingfile first, pendingfile second, const folderlocks& lock,
                                    const openfile& opened, const platform::facts& facts, const pairmarker& found)
{
    paircommit commit(first, second, lock, opened, facts);
    return commit.run(found);
}
