#pragma once

#include <string>
#include <system_error>

// A failed commit of the pair (paircommit.hpp), as a value: which step failed and why, and what
// its rollback came to; turned into the one line the user reads by describepairfailure alone.

enum class pairstep { marking, syncbefore, swapping, syncwhile, placing, syncafter };

enum class rollback {
    none,          // nothing was changed, or the new pair is in place
    unmarked,      // the marker went again: nothing was replaced
    leftmarked,    // nothing was replaced, and the pair stays marked as this run found it
    putback,       // the first table was put back, and the marker went
    putbackmarked, // the first table was put back, but the pair stays marked
    stuck,         // the first table could not be put back: the pair stays marked
    aside,         // the first table's old file was moved aside and could not be put back
    placedmarked,  // both new tables are in place, but the pair stays marked
};

struct pairfailure {
    pairstep step = pairstep::marking;
    std::error_code error;
    std::string where; // the table ("maps.dat.mac.0 (which leads to ...)") or the folder's description
    rollback undone = rollback::none;
    std::error_code undoerror; // why the first table could not be put back
    std::string kept;          // where its old file is kept
    bool firstwasnone = false; // no old first table: putting back removes the new one
    bool secondwasnone = false;
};

struct pairwords {
    std::string first; // the names, as given
    std::string second;
};

std::string describepairfailure(const pairfailure& failure, const pairwords& names);
