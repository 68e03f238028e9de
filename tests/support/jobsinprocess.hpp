#pragma once

// The tools' jobs run in-process on the standard names, as the programs run them; for the unit
// tests and for the Windows helpers, which are built without GoogleTest.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"

#include <exception>
#include <string>

// What the job threw, or an empty text where it succeeded.
inline std::string failureof(void (*job)())
{
    try {
        job();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

inline void tabcraft() { static_cast<void>(convertmaptables(mapsourcename, mappair, insertionname)); }
inline void tabgraft() { static_cast<void>(insertpair(mappair, insertionname)); }
