#include "pair/pairfailure.hpp"

namespace {

const char* whenof(pairstep step)
{
    switch (step) {
    case pairstep::syncbefore: return "before";
    case pairstep::syncwhile: return "while";
    default: return "after";
    }
}

bool issync(pairstep step)
{
    return step == pairstep::syncbefore || step == pairstep::syncwhile || step == pairstep::syncafter;
}

// What putting the first table back did: where there was none before, it took the new one away.
std::string describeputback(const pairfailure& failure, const pairwords& names)
{
    return failure.firstwasnone ? "the new " + names.first + " was removed again, since there was none before"
                                : names.first + " was put back as it was";
}

std::string describestuck(const pairfailure& failure, const pairwords& names)
{
    const std::string undo = failure.firstwasnone ? "removed again" : "put back";
    const std::string old = failure.firstwasnone ? "there was no old one" : "the old one is kept as " + failure.kept;
    const std::string second =
        failure.secondwasnone ? names.second + " does not exist yet" : names.second + " is still the old one";
    return "; " + names.first + " is the new one and could not be " + undo + " (" + failure.undoerror.message() + "; " +
           old + "), " + second + ", and " + names.first + " and " + names.second + " stay marked unfinished";
}

std::string describerollback(const pairfailure& failure, const pairwords& names)
{
    const std::string both = names.first + " and " + names.second;
    const std::string marked = both + " stay marked unfinished";
    switch (failure.undone) {
    case rollback::none: return {};
    case rollback::unmarked: return failure.step == pairstep::syncbefore ? "; nothing was replaced" : "";
    case rollback::putback: return "; " + describeputback(failure, names);
    case rollback::putbackmarked: return "; " + describeputback(failure, names) + ", but " + marked;
    case rollback::stuck: return describestuck(failure, names);
    case rollback::aside:
        return "; its old file is kept as " + failure.kept + " and could not be put back, so " + marked;
    }
    return {};
}

// A pair that was marked before the run keeps its marker whatever the run undid.
std::string describestillmarked(const pairfailure& failure, const pairwords& names)
{
    const bool saysmarked = failure.undone == rollback::putbackmarked || failure.undone == rollback::stuck ||
                            failure.undone == rollback::aside;
    if (!failure.markedbefore || saysmarked) {
        return {};
    }
    return "; " + names.first + " and " + names.second + " stay marked unfinished, as they were before this run";
}

} // namespace

std::string describepairfailure(const pairfailure& failure, const pairwords& names)
{
    std::string line;
    if (issync(failure.step)) {
        line = "cannot sync " + failure.where + " to disk " + whenof(failure.step) + " replacing " + names.first +
               " and " + names.second + ": " + failure.error.message();
    } else {
        line = "cannot replace " + failure.where + ": " + failure.error.message();
    }
    return line + describerollback(failure, names) + describestillmarked(failure, names);
}
