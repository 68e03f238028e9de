// The helpers of the replacement fault tests (replacementfaults.hpp).

#include "replacementfaults.hpp"
#include "capturedlines.hpp"

using platform::calls;

// Turns rows of faults into failing platform calls, runs the conversion once under them and hands
// back what came of it as an outcome. The seam is a runtime value but the call to replace is a
// template argument, so inject maps one to the other. The injected objects are kept until the run
// is over, because their call counts are read afterwards.
template <auto member> injected injectat(const fault& each) { return injectfault<member>(each.which, each.error); }

injected inject(const fault& each)
{
    switch (each.call) {
    case seam::writeat: return injectat<&calls::writeat>(each);
    case seam::sync: return injectat<&calls::sync>(each);
    case seam::renameoverat: return injectat<&calls::renameoverat>(each);
    case seam::exchangeat: return injectat<&calls::exchangeat>(each);
    case seam::renamenoreplaceat: return injectat<&calls::renamenoreplaceat>(each);
    case seam::removeat: return injectat<&calls::removeat>(each);
    case seam::linkat: return injectat<&calls::linkat>(each);
    case seam::syncfolder: return injectat<&calls::syncfolder>(each);
    case seam::openfolder: return injectat<&calls::openfolder>(each);
    case seam::syncfilesystem: return injectat<&calls::syncfilesystem>(each);
    }
    // Reached only by a value that matches no case above; a new seam needs its own case there.
    throw std::logic_error("a seam without a call");
}

outcome runtabcraft()
{
    outcome result;
    try {
        // If this throws, notices and unfinished stay empty and only failure is filled.
        const mapconversion done = convertmaptables(mapsourcename, mappair, insertionname);
        result.notices = done.notices;
        for (const std::string& notice : done.notices) {
            capturelines(notice);
        }
        result.unfinished = done.unfinished;
    } catch (const std::exception& failure) {
        result.failure = capturedfailure(failure);
    }
    return result;
}

// tabcraft's job with each fault injected, each of which it must meet.
outcome runwithfaults(const std::vector<fault>& faults)
{
    std::vector<injected> made;
    made.reserve(faults.size());
    for (const fault& each : faults) {
        // All faults are in place before the run starts, so a row can combine several.
        made.push_back(inject(each));
    }
    outcome result = runtabcraft();
    for (std::size_t at = 0; at < made.size(); ++at) {
        // The count must reach the first call number meant to fail: with numbers starting at 3,
        // two calls mean the fault never struck. An empty set of numbers must not be passed, as
        // its first element is read here.
        EXPECT_GE(made[at].calls(), *faults[at].which.numbers.begin()) << "fault " << at << " was not met";
    }
    return result;
}
