#include "pair/tablepair.hpp"

#include "pair/ownnames.hpp"
#include "files/links.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <system_error>

pairmarker findmarker(const tablepair& pair)
{
    pairmarker marker;
    marker.path = markerbeside(followlinks(pair.variant1, "cannot read"));
    platform::entry found;
    if (const std::error_code error = platform::systemcalls().describelink(marker.path, found)) {
        throw std::system_error(error, "cannot read " + marker.path);
    }
    if (!found.exists) {
        return marker;
    }
    marker.kind = markerkind::marker;
    if (!found.regular) {
        marker.kind = markerkind::foreign;
        marker.what = found.kind;
    } else if (found.owner != platform::currentuser()) {
        marker.kind = markerkind::foreign;
        marker.what = "a file of another user";
    }
    return marker;
}

std::string pairnames(const tablepair& pair) { return pair.variant0 + " and " + pair.variant1; }

std::string describeforeignmarker(const tablepair& pair, const pairmarker& marker)
{
    return pairnames(pair) + " are marked unfinished by " + marker.path + ", which is " + marker.what +
           ", not a marker tabcraft made: nothing was changed (remove " + marker.path + " if no tabcraft is using it)";
}
