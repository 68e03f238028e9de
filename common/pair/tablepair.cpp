/*
 * Finds a pair's marker, opens it for reading and words what the user is told about it. findmarker
 * settles the folder and name first, then describes what stands there. openmarker reuses that
 * folder and name and checks the file it opened once more. describeforeignmarker picks its advice
 * by the reason findmarker stored in what.
 */
#include "pair/tablepair.hpp"

#include "pair/lock.hpp"
#include "pair/ownnames.hpp"
#include "files/links.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <stdexcept>
#include <system_error>

namespace {

// Both message text and the value describeforeignmarker compares what with, so the two uses must
// keep sharing it.
const char* const anotherusersfile = "a file of another user";

} // namespace

namespace {

// The folder of the file the second name leads to, and where it leads.
void placemarker(const tablepair& pair, const folderlocks* locks, pairmarker& marker)
{
    const lockedname* locked = locks != nullptr ? locks->find(pair.variant1) : nullptr;
    // A null locks, a name it does not know, one not followed or a folder not held all lead to the
    // fallback below.
    if (locked != nullptr && locked->followed && locks->folders[locked->lock].held()) {
        marker.path = markerbeside(locked->destination);
        marker.folder = locks->folders[locked->lock].handle().borrow();
    } else {
        const folderhandle current(".");
        followedname leads = followlinks(current, pair.variant1, "cannot read");
        marker.path = markerbeside(leads.path);
        // A handle that leads does not own may depend on current, which ends with this block, so
        // the folder is then opened anew by its path.
        marker.folder = leads.folder.owned() ? std::move(leads.folder) : folderhandle(leads.folder.path());
    }
    marker.name = filenameof(marker.path);
}

} // namespace

pairmarker findmarker(const tablepair& pair, const folderlocks* locks)
{
    pairmarker marker;
    placemarker(pair, locks, marker);
    platform::entry found;
    // A missing name is no error here and leaves kind absent. A link is described itself, so it
    // cannot pass for the file it leads to.
    if (const std::error_code error =
            platform::systemcalls().describeat(marker.folder.at(), marker.name, platform::follow::nolink, found)) {
        throw std::system_error(error, "cannot read " + marker.path);
    }
    marker.found = found;
    if (!found.exists) {
        return marker;
    }
    marker.kind = markerkind::marker;
    // Tested before the owner, so a folder of another user is reported as a folder.
    if (!found.regular) {
        marker.kind = markerkind::foreign;
        marker.what = found.kind;
    } else if (found.owner != platform::currentuser()) {
        marker.kind = markerkind::foreign;
        marker.what = anotherusersfile;
    }
    return marker;
}

openfile openmarker(const pairmarker& marker)
{
    platform::calls& os = platform::systemcalls();
    int descriptor = -1;
    if (const std::error_code error =
            os.openexisting(marker.folder.at(), marker.name, platform::access::read, descriptor)) {
        throw std::system_error(error, "cannot read " + marker.path);
    }
    // Holds the descriptor while the checks below may throw. Size and identity are known only
    // after describeopen, so release then hands the descriptor to the openfile that carries them.
    openfile file(descriptor, marker.path, 0, {});
    platform::entry found;
    if (const std::error_code error = os.describeopen(descriptor, found)) {
        throw std::system_error(error, "cannot read " + marker.path);
    }
    // What was put at the name since it was looked at is held to the same rule.
    if (!found.regular || found.owner != platform::currentuser()) {
        throw std::runtime_error("cannot read " + marker.path + ": it is " +
                                 (found.regular ? std::string(anotherusersfile) : std::string(found.kind)) + " now");
    }
    if (const std::error_code error = os.makeblocking(descriptor, platform::access::read)) {
        throw std::system_error(error, "cannot read " + marker.path);
    }
    return openfile(file.release(), marker.path, found.size, found.identity);
}

std::string pairnames(const tablepair& pair) { return pair.variant0 + " and " + pair.variant1; }

std::string describeforeignmarker(const tablepair& pair, const pairmarker& marker)
{
    // Another user's file there may be what that user's interrupted run left; only a run of
    // theirs can tell, and removing it could leave a mixed pair unmarked.
    const std::string whattodo = marker.what == anotherusersfile
                                     ? "its owner can finish the pair by running tabcraft in this folder"
                                     : "remove " + marker.path + ", then run tabcraft in this folder";
    return pairnames(pair) + " are marked unfinished by " + marker.path + ", which is " + marker.what +
           ", not a marker tabcraft made: nothing was changed (" + whattodo + ")";
}
