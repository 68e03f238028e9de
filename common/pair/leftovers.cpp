#include "pair/leftovers.hpp"

#include "pair/ownnames.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <algorithm>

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

namespace {

// Whether a name in the folder is a leftover of one of the destinations there.
bool isleftoverofany(const std::string& name, const std::string& folder, const std::vector<std::string>& destinations)
{
    return std::any_of(destinations.begin(), destinations.end(), [&](const std::string& each) {
        return folderof(each) == folder && (isleftoverof(name, each, leftoverkind::temporary) ||
                                            isleftoverof(name, each, leftoverkind::movedaside));
    });
}

} // namespace

void sweepleftovers(const std::vector<std::string>& destinations)
{
    std::vector<std::string> swept;
    for (const std::string& destination : destinations) {
        const std::string folder = folderof(destination);
        if (std::find(swept.begin(), swept.end(), folder) != swept.end()) {
            continue;
        }
        swept.push_back(folder);
        std::vector<std::string> names;
        if (platform::systemcalls().listfolder(folder, names)) {
            continue;
        }
        for (const std::string& name : names) {
            if (isleftoverofany(name, folder, destinations)) {
                platform::removeunchecked(besidepath(destination, name));
            }
        }
    }
}
