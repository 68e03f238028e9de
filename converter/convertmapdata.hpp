#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds one target map table (maptable.hpp) from the bytes of a source map table: variant 0,
// the field reversed, when keepbyteorder is false; variant 1, a plain copy, when it is true.
// The result is always tablelength bytes; bytes with no source byte are 0x00.
std::vector<unsigned char> buildmactable(const unsigned char* source, std::uint32_t length, bool keepbyteorder);

// Reads the source map table at sourcepath and writes one target map table to targetpath,
// replacing any earlier file of that name. Gives the source's length, for describemapsource.
// Throws, before the target is touched, if the source cannot be read.
std::uint32_t convertmapdata(const char* sourcepath, const char* targetpath, bool keepbyteorder);

// One line telling a user what became of a source that is not exactly the table's 95 whole
// records; empty for a source that is.
std::string describemapsource(const char* sourcepath, std::uint32_t length);
