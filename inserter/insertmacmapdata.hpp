#pragma once

#include "maptable.hpp"

#include <cstdint>
#include <string>

// Where each map table variant lives in the target file.
constexpr std::uint32_t variant0offset = 654656;  // 0x9FD40
constexpr std::uint32_t variant1offset = 1337248; // 0x1467A0

// With standard tables the two stretches stay apart, so the order of the insertions is free.
static_assert(std::uint64_t{variant0offset} + tablelength <= variant1offset, "the stretches do not overlap");

// Whether a table of tablesize bytes fits in a target of targetsize bytes from insertoffset on.
bool tablefits(std::uint32_t tablesize, std::uint32_t targetsize, std::uint32_t insertoffset);

// Copies a table over the target's bytes from insertoffset on; the table must fit (tablefits).
void placetable(const unsigned char* table, std::uint32_t tablesize, unsigned char* target, std::uint32_t insertoffset);

// Writes the whole table file at tablepath over the target file at targetpath, from byte
// insertoffset on, keeping every other byte and the target's length. Gives the table's length.
// Throws, before the target is changed, if either file cannot be read or the table does not
// fit; the target file is never created, cut or extended.
std::uint32_t insertmacmapdata(const char* tablepath, const char* targetpath, std::uint32_t insertoffset);

// Throws, as insertmacmapdata would, if the insertion cannot be made, and changes nothing; so
// that a run of insertions can be refused whole before its first one changes the target.
void checkinsertmacmapdata(const char* tablepath, const char* targetpath, std::uint32_t insertoffset);

// One line telling a user that a table was not of the standard length; empty when it was.
std::string describeinsertedtable(const char* tablepath, std::uint32_t length, std::uint32_t insertoffset);
