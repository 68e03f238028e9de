/*
 * Builds the line in two halves: first the step that failed with its system error, then what the
 * rollback left behind. The second half is empty or starts with "; ", so the halves join without
 * further checks. Nothing here touches the disk or keeps state; the text depends on the two
 * arguments alone.
 */
#include "pair/pairfailure.hpp"

namespace {

// The default covers syncafter, but marking, swapping and placing would also give "after", so
// issync has to be asked first.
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

std::string describestuck(const pairfailure& failure, const pairwords& names, const std::string& marked)
{
    // With no old first table, kept is left out of the text, while undoerror is given in both
    // cases.
    const std::string undo = failure.firstwasnone ? "removed again" : "put back";
    const std::string old = failure.firstwasnone ? "there was no old one" : "the old one is kept as " + failure.kept;
    const std::string second =
        failure.secondwasnone ? names.second + " does not exist yet" : names.second + " is still the old one";
    return "; " + names.first + " is the new one and could not be " + undo + " (" + failure.undoerror.message() + "; " +
           old + "), " + second + ", and " + marked;
}

std::string describerollback(const pairfailure& failure, const pairwords& names)
{
    const std::string both = names.first + " and " + names.second;
    // The one safe step is named with the state, never a way around it.
    const std::string marked = both + " stay marked unfinished until a run of tabcraft in this folder goes through";
    switch (failure.undone) {
    case rollback::none: return {};
    // A syncbefore line speaks only of syncing, so it must add that no table changed; after
    // "cannot replace" that is already plain.
    case rollback::unmarked: return failure.step == pairstep::syncbefore ? "; nothing was replaced" : "";
    case rollback::leftmarked: return "; nothing was replaced, and " + marked;
    case rollback::putback: return "; " + describeputback(failure, names);
    case rollback::putbackmarked: return "; " + describeputback(failure, names) + ", but " + marked;
    case rollback::stuck: return describestuck(failure, names, marked);
    case rollback::aside:
        // "its" reads on from failure.where in the first half, so where must name the table here,
        // not the folder.
        return "; its old file is kept as " + failure.kept + " and could not be put back, so " + marked;
    case rollback::placedmarked: return "; both are the new tables, but " + marked;
    }
    return {};
}

} // namespace

std::string describepairfailure(const pairfailure& failure, const pairwords& names)
{
    std::string line;
    if (issync(failure.step)) {
        line = "cannot sync " + failure.where + " to disk " + whenof(failure.step) + " replacing " + names.first +
               " and " + names.second + ": " + failure.error.message();
    } else {
        // For swapping with putback and an old first table A, the whole line is "cannot replace A:
        // reason; A was put back as it was".
        line = "cannot replace " + failure.where + ": " + failure.error.message();
    }
    return line + describerollback(failure, names);
}
