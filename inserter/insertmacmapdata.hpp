#pragma once

#include "files/filelayer.hpp"
#include "maptable.hpp"
#include "pair/tablepair.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where each map table variant lives in the target file.
constexpr std::uint32_t variant0offset = 654656;  // 0x9FD40
constexpr std::uint32_t variant1offset = 1337248; // 0x1467A0

// With standard tables the two stretches stay apart, so the order of the insertions is free.
static_assert(std::uint64_t{variant0offset} + tablelength <= variant1offset, "the stretches do not overlap");

// A table up to this long is read whole before the target is written; a longer one is copied
// through a buffer of this size. Either way memory does not grow with any file.
constexpr std::size_t tablebufferlength = std::size_t{64} << 10;
static_assert(tablelength <= tablebufferlength, "a standard table is read whole before any write");

// Whether a table of tablesize bytes fits in a target of targetsize bytes from insertoffset on.
bool tablefits(std::uint64_t tablesize, std::uint64_t targetsize, std::uint32_t insertoffset);

// Whether the stretches of two tables, each from its offset on, share a byte.
bool stretchesoverlap(std::uint32_t offseta, std::uint64_t lengtha, std::uint32_t offsetb, std::uint64_t lengthb);

// One table to insert: its open file, its offset in the target, and its bytes where it is small.
struct mactable {
    openfile file;
    std::uint32_t insertoffset = 0;
    bool held = false; // read whole into bytes
    std::vector<unsigned char> bytes;
};

// Opens the table file at tablepath and reads it whole if it is at most tablebufferlength long;
// or the same of a table file opened already.
mactable readmactable(const char* tablepath, std::uint32_t insertoffset);
mactable readmactable(openfile file, std::uint32_t insertoffset);

// Writes one table over the target from its offset on, from memory or through the buffer; the
// table must fit (tablefits). Every other byte of the target is left unread and unwritten.
void insertmacmapdata(const mactable& table, const openfile& target);

struct macinsertion {
    const char* tablepath;
    std::uint32_t insertoffset;
};

// Opens the target file and each table once, checks them all on the open files (kinds, fit,
// sameness, stretches apart), inserts each table at its offset and syncs the target, which is
// never created, cut or extended. Gives the tables' lengths, in order.
// A run that waits for another tells waiting so.
std::vector<std::uint64_t> insertmactables(const std::vector<macinsertion>& insertions, const char* targetpath,
                                           const std::function<void(const std::string&)>& waiting = {});

// How tabgraft writes a pair: all or nothing with its journal beside Tarvolen (which also keeps
// the original), or in place without (as insertmactables does); or not at all, comparing.
enum class insertmode { journaled, inplace, compare };

// tabgraft's job: both tables of the pair, variant 0 at variant0offset and variant 1 at
// variant1offset, as insertmactables does, refused while tabcraft's marker says the pair is
// unfinished (tablepair.hpp) and where the pair was replaced while it was being read. Journaled,
// the insertion is all or nothing (journaledinsertion.hpp). Either way an insertion cut short
// by an earlier run is mended first, under Tarvolen's lock and before the pair is checked; what
// the user is told of it, or of the kept original, is added to notices.
std::vector<std::uint64_t> insertpair(const tablepair& pair, const char* targetpath,
                                      const std::function<void(const std::string&)>& waiting = {},
                                      insertmode mode = insertmode::journaled,
                                      std::vector<std::string>* notices = nullptr);

// What insertpair would check, and then whether the target holds each table at its offset,
// reading only those stretches of it and writing nothing; refused with a line naming the first
// table that differs and the offset in the target of its first differing byte, where both tables
// are empty, and where an insertion was cut short. The bytes are compared, never interpreted.
// keptline, where given, receives the line saying whether an original is kept, once the
// stretches are compared (whether or not they then hold the tables).
void checkpair(const tablepair& pair, const char* targetpath,
               const std::function<void(const std::string&)>& waiting = {}, std::string* keptline = nullptr);

// tabgraft --restore: under Tarvolen's lock, writes the kept original back all or nothing and
// removes the kept file; refused, writing nothing, where that cannot be done. Needs no tables.
void restoreoriginal(const char* targetpath, std::vector<std::string>& notices,
                     const std::function<void(const std::string&)>& waiting = {});

// One line telling a user that a table was not of the standard length; empty when it was.
std::string describeinsertedtable(const char* tablepath, std::uint64_t length, std::uint32_t insertoffset);
