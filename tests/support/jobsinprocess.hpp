#pragma once

// The tools' jobs run in-process on the standard names, as the programs run them: for the unit
// and seam tests, and for the Windows helpers, which are built without GoogleTest.

#include "capturedlines.hpp"
#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"

#include <exception>
#include <functional>
#include <string>

// What the job threw, or an empty text where it succeeded. The failure's line is recorded as one
// a tool gave (capturedlines.hpp), where the program keeps such a record.
inline std::string failureof(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& failure) {
        return capturedfailure(failure);
    }
    return {};
}

inline void tabcraft() { static_cast<void>(convertmaptables(mapsourcename, mappair, insertionname)); }
inline void tabgraft() { static_cast<void>(insertpair(mappair, insertionname)); }
