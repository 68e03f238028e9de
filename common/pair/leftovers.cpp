#include "pair/leftovers.hpp"

#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

constexpr std::size_t suffixlength = 6;
// Lower case letters and digits only, for filesystems that fold case.
constexpr char suffixalphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

const char* infixof(leftoverkind kind) { return kind == leftoverkind::temporary ? ".tmp-" : ".old-"; }

std::string prefixof(const std::string& destination, leftoverkind kind)
{
    return "." + filenameof(destination) + infixof(kind);
}

bool endsinsuffix(const std::string& name, std::size_t from)
{
    return name.size() == from + suffixlength && name.find_first_not_of(suffixalphabet, from) == std::string::npos;
}

bool isleftoverof(const std::string& name, const std::string& destination, leftoverkind kind)
{
    const std::string prefix = prefixof(destination, kind);
    return name.compare(0, prefix.size(), prefix) == 0 && endsinsuffix(name, prefix.size());
}

bool endswith(const std::string& name, const std::string& end)
{
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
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

} // namespace

std::string leftovername(const std::string& destination, leftoverkind kind, unsigned attempt)
{
    return besidepath(destination, prefixof(destination, kind) + uniquesuffix(attempt));
}

std::string knownleftovername(const std::string& destination, leftoverkind kind, unsigned attempt)
{
    std::string suffix(suffixlength, '0');
    for (std::size_t at = suffixlength; at-- > 0 && attempt != 0; attempt /= 10) {
        suffix[at] = static_cast<char>('0' + attempt % 10);
    }
    return besidepath(destination, prefixof(destination, kind) + suffix);
}

bool isownname(const std::string& filename)
{
    if (filename.size() < 2 || filename[0] != '.') {
        return false;
    }
    if (endswith(filename, ".pending")) {
        return true;
    }
    const std::size_t infix = suffixlength + 5; // ".tmp-" or ".old-" and the suffix
    if (filename.size() <= infix + 1) {
        return false;
    }
    const std::string kind = filename.substr(filename.size() - infix, 5);
    return (kind == ".tmp-" || kind == ".old-") && endsinsuffix(filename, filename.size() - suffixlength);
}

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
bool isleftoverofany(const std::string& name, const std::string& folder, const std::vector<leftoverplace>& places)
{
    return std::any_of(places.begin(), places.end(), [&](const leftoverplace& each) {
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
        swept.push_back(folder);
        if (!place.listable) {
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
