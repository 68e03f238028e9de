#include "pair/leftovers.hpp"

#include "pair/ownnames.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <algorithm>
#include <optional>

std::vector<std::string> movedasidefrom(const std::string& destination, const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    for (const std::string& name : names) {
        if (isleftoverof(name, destination, leftoverkind::movedaside)) {
            found.push_back(besidepath(destination, name));
        }
    }
    return found;
}

std::optional<std::string> movedasideoriginal(const leftoverplace& place, platform::entry& like)
{
    platform::calls& os = platform::systemcalls();
    std::vector<std::string> names;
    if (!place.listable) {
        for (unsigned attempt = 0; attempt < knownleftovers; ++attempt) {
            names.push_back(filenameof(knownleftovername(place.destination, leftoverkind::movedaside, attempt)));
        }
    } else if (os.listfolderat(place.folder, names)) {
        return std::nullopt;
    }
    for (const std::string& path : movedasidefrom(place.destination, names)) {
        platform::entry found;
        const std::string name = filenameof(path);
        if (!os.describeat(place.folder, name, platform::follow::nolink, found) && found.regular &&
            found.owner == platform::currentuser()) {
            like = found;
            return name;
        }
    }
    return std::nullopt;
}

namespace {

// Whether a name in the folder is a leftover of one of the destinations there.
bool isleftoverofany(const std::string& name, const std::string& folder, const std::vector<leftoverplace>& places)
{
    return std::any_of(places.begin(), places.end(), [&](const leftoverplace& each) {
        // Paths are compared as text, so destinations in one folder are swept together only if
        // they spell it alike.
        return each.folder.path == folder && (isleftoverof(name, each.destination, leftoverkind::temporary) ||
                                              isleftoverof(name, each.destination, leftoverkind::movedaside));
    });
}

void removeknownleftovers(const std::vector<leftoverplace>& places, const std::string& folder)
{
    for (const leftoverplace& each : places) {
        if (each.folder.path != folder) {
            continue;
        }
        for (const leftoverkind kind : {leftoverkind::temporary, leftoverkind::movedaside}) {
            // Tries the numbers 0 to knownleftovers - 1 for each kind; a removal that fails, as
            // for a name that is not there, is ignored.
            for (unsigned attempt = 0; attempt < knownleftovers; ++attempt) {
                const std::string name = filenameof(knownleftovername(each.destination, kind, attempt));
                static_cast<void>(platform::systemcalls().removeat(each.folder, name));
            }
        }
    }
}

} // namespace

void sweepleftovers(const std::vector<leftoverplace>& places)
{
    std::vector<std::string> swept;
    for (const leftoverplace& place : places) {
        const std::string& folder = place.folder.path;
        if (std::find(swept.begin(), swept.end(), folder) != swept.end()) {
            continue;
        }
        // Noted before the work, so a folder whose listing fails is not tried again for its next
        // destination.
        swept.push_back(folder);
        if (!place.listable) {
            // All places are passed on, because later ones in this folder are skipped above: with
            // two destinations in one folder, the first visit clears both.
            removeknownleftovers(places, folder);
            continue;
        }
        std::vector<std::string> names;
        if (platform::systemcalls().listfolderat(place.folder, names)) {
            continue;
        }
        for (const std::string& name : names) {
            if (isleftoverofany(name, folder, places)) {
                static_cast<void>(platform::systemcalls().removeat(place.folder, name));
            }
        }
    }
}
