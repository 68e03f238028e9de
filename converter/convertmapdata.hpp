#pragma once

#include "files/filelayer.hpp"
#include "pair/pendingfile.hpp"
#include "pair/tablepair.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The bytes of a source map table that the tables are made from (maptable.hpp), read once,
// with the open file they came from, so that its identity and length can be checked again.
struct mapsource {
    openfile file;
    std::string leadsto;             // where its name leads, links followed
    std::uint64_t length = 0;        // the whole file's, from its metadata
    std::vector<unsigned char> used; // its first bytes: all of them, or the first fullsourcelength
};

// Opens the source map table at sourcepath and reads the bytes the tables use, and no more.
mapsource readmapsource(const char* sourcepath);
mapsource readmapsource(const folderhandle& from, const char* sourcepath); // looked up from the folder

// What a table does with the field of each record: variant 0 reverses it, variant 1 keeps it.
enum class fieldorder { reversed, kept };

// Builds one target map table from the bytes of a source map table: variant 0, the field
// reversed, or variant 1, a plain copy. The result is always tablelength bytes; bytes with no
// source byte are 0x00.
std::vector<unsigned char> buildmactable(const unsigned char* source, std::uint32_t length, fieldorder order);

// A file that no table may replace: where its name leads, links followed, and its identity.
struct guardedfile {
    std::string leadsto;
    fileidentity identity;
};

// Makes one target map table from the source and writes it as the replacement of the file that
// targetpath leads to: complete and synced beside it, put in place by commitpair. Refuses,
// before writing, a targetpath that leads to the source itself or to the file the tables are
// inserted into, by identity or seen through another path (links.hpp), or to anything but a
// regular file.
pendingfile convertmapdata(const mapsource& source, const std::string& targetpath, fieldorder order,
                           const guardedfile& insertedinto = {}, const folderlocks* locks = nullptr);

// A table of the pair made from the other: the same records with the field of each reversed
// (variant 1 to variant 0, and back).
std::vector<unsigned char> reversefields(std::vector<unsigned char> table);

struct mapconversion {
    std::uint64_t sourcelength = 0;   // for describemapsource
    std::vector<std::string> notices; // what the user should know of the replacement
    std::string unfinished;           // why the job was not done though the pair was made whole
};

// Both tables from one read of the source, as one pair (paircommit.hpp): both are replaced, or
// neither is, whatever fails or is interrupted. A table name must not lead to insertionpath,
// the file tabgraft writes the tables into. A run that waits for another tells waiting so.
// Where the source cannot be read but the pair is marked unfinished by tabcraft, the pair is
// made whole from the marker instead, and unfinished says so.
// The commit works by the platform's facts, or by those given.
mapconversion convertmaptables(const char* sourcepath, const tablepair& pair, const char* insertionpath,
                               const std::function<void(const std::string&)>& waiting = {},
                               const platform::facts& facts = platform::platformfacts());

// One line telling a user what became of a source that is not exactly the table's 95 whole
// records; empty for a source that is.
std::string describemapsource(const char* sourcepath, std::uint64_t length);
