#pragma once

#include "files/filelayer.hpp"
#include "files/folderhandle.hpp"

#include <string>

// The pair of tables that tabcraft replaces as one and tabgraft reads as one, named here once
// for both tools, with the marker that says the pair is unfinished. How the two tools keep to
// that between them is told in docs/design.md.

struct tablepair {
    std::string variant0; // replaced first: the field reversed
    std::string variant1; // replaced last; its marker waits beside the file this name leads to
};

// The names both tools work on, in the current folder.
inline const tablepair mappair{"maps.dat.mac.0", "maps.dat.mac.1"};
inline constexpr const char* mapsourcename = "maps.dat";
inline constexpr const char* insertionname = "Tarvolen";

// What stands at a pair's marker: nothing; a marker tabcraft made (a regular file of the user's
// own); or something else in its place, which no run of tabcraft can clear.
enum class markerkind { absent, marker, foreign };

struct pairmarker {
    std::string path; // links of the second name followed
    markerkind kind = markerkind::absent;
    std::string what;      // for one that is foreign: "a folder", "a file of another user", ...
    folderhandle folder;   // the folder it is in, held
    std::string name;      // its name there
    platform::entry found; // what was at the name when it was looked for
};

class folderlocks;

// The marker beside the file the second name leads to: in the folder the lock holds for that
// name, where locks is given and holds it; else found from the current folder.
pairmarker findmarker(const tablepair& pair, const folderlocks* locks = nullptr);

// Opens tabcraft's marker for reading, without following a link put at its name meanwhile: a
// regular file of the user's own, or a failure that says what it is.
openfile openmarker(const pairmarker& marker);

// "maps.dat.mac.0 and maps.dat.mac.1".
std::string pairnames(const tablepair& pair);

// Why a pair whose marker is foreign cannot be used or replaced, for the tool's line: names the
// marker and what the user can do.
std::string describeforeignmarker(const tablepair& pair, const pairmarker& marker);
