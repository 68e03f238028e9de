#pragma once

#include "files/filelayer.hpp"
#include "files/folderhandle.hpp"
#include "files/links.hpp"
#include "platform/platformfile.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// tabgraft's journal and the original bytes it replaced, in one file beside the file that
// Tarvolen's name leads to (".Tarvolen.original", pair/ownnames.hpp), opened, made and removed
// relative to that folder and only while Tarvolen's lock is held. It is a redo journal that is
// never removed between insertions: before Tarvolen is written, the bytes about to go in and a
// header saying so are synced here; once Tarvolen is synced the header says the insertion is
// done. The first insertion also keeps, in the same file and in the same sync, the stretches it
// replaces: that is the original, kept until --restore writes it back.
//
//   offset        length  what
//   0             16      "tabgraft kept 1\n"
//   16            8       1: idle; 2: an insertion under way
//   24            8       Tarvolen's length
//   32            8       where the bytes under way start in this file
//   40            8       where the original starts in this file
//   48            2 x 56  for each stretch: its offset in Tarvolen, the length kept, the checksum
//                         of the original, of what it holds once the last writing is done, and,
//                         under way, the length and checksum of the bytes to write and the
//                         checksum of the stretch before they were written
//   160           8       the checksum of bytes 0 to 159; the rest of the header is zero
//   512           K0+K1   the bytes of the last insertion, table 0's then table 1's (at most K0
//                         and K1 bytes), right after the header, so that one run writes one
//                         stretch of this file
//   512+K0+K1     K0+K1   the two original stretches, K0 and K1 bytes
//
// Numbers are little-endian. A checksum is 64 bits: from FNV-1a's offset basis, each 8-byte
// little-endian word is added by rotating the sum left by 29 bits, an exclusive or with the
// word and a product with FNV-1a's prime; bytes after the last whole word one at a time, as
// FNV-1a adds them. A word at a time keeps the sums of a run's 112 KB a small part of its cost;
// the rotation carries every bit into the low ones, so that no two changes cancel alike. The
// header is one aligned sector, written by one call: it is taken to reach the disk whole or not
// at all.
constexpr std::size_t keptheaderlength = 512;

struct keptstretch {
    std::uint64_t offset = 0;      // in Tarvolen
    std::uint64_t length = 0;      // the bytes kept from offset on
    std::uint64_t originalsum = 0; // of the kept original
    std::uint64_t lastsum = 0;     // of the stretch once the last writing is done
    std::uint64_t redolength = 0;  // under way: the bytes written from offset on
    std::uint64_t redosum = 0;     // under way: their checksum as kept here
    std::uint64_t beforesum = 0;   // under way: the stretch before
};

struct keptrecord {
    bool underway = false;
    std::uint64_t targetlength = 0;
    std::uint64_t redoat = 0;     // in the kept file
    std::uint64_t originalat = 0; // in the kept file
    std::array<keptstretch, 2> stretches;
};

// A checksum taken in parts of any lengths: the same as of all the bytes at once.
class checksummer {
public:
    void add(const unsigned char* bytes, std::size_t length);
    std::uint64_t value() const; // of the bytes added so far
private:
    std::uint64_t running = 0xcbf29ce484222325ull;
    std::array<unsigned char, 8> partial{}; // the start of a word not yet whole
    std::size_t held = 0;
};

std::uint64_t checksum(const unsigned char* bytes, std::size_t length);

std::vector<unsigned char> encoderecord(const keptrecord& record);

// False where the bytes are no whole header (a damaged or foreign file).
bool decoderecord(const unsigned char* bytes, std::size_t length, keptrecord& record);

// What the kept file beside Tarvolen was found to be.
enum class keptstate { none, damaged, idle, underway };

// Throws where the name in the folder no longer leads to the file that was opened under it
// (another file put there, or it was removed), or where that cannot be told for a failure,
// saying which; written: whether the tables went into it already. Gives the length the name
// shows, where it shows the target itself (so that no second look is needed to learn it).
std::optional<std::uint64_t> requirestillnamed(const folderhandle& folder, const std::string& name,
                                               const openfile& target, bool written);

// The kept file in the folder that Tarvolen's name led to (leadsto, held by the caller for as
// long as this lives), beside the file Tarvolen was opened as from there.
class keptfile {
public:
    keptfile(const followedname& leadsto, platform::access mode);
    keptfile(const keptfile&) = delete;
    keptfile& operator=(const keptfile&) = delete;

    keptstate state() const { return found; }
    const keptrecord& record() const { return kept; }
    const std::string& name() const { return keptpath; } // for messages
    const std::string& targetname() const { return targetfile; }

    // requirestillnamed, of Tarvolen's name.
    void requirestillnamed(const openfile& target, bool written) const;

    // The header written by one call; with sync, made durable with everything written before.
    void writerecord(const keptrecord& record, bool sync);

    // The bytes at offset in the kept file.
    void readkept(std::uint64_t offset, unsigned char* bytes, std::size_t length) const;

    // The kept file, open for reading and writing (update) while one exists.
    const openfile& handle() const { return file; }

    // Makes the kept file anew, empty, any old one removed first; the caller writes it whole,
    // then finishnew makes it complete and durable with its name, with Tarvolen's owner, group
    // and permission bits as far as the user's rights allow, and the record it holds. Where
    // anything fails between, abandonnew removes what was made.
    void createempty();
    void finishnew(const keptrecord& record, const openfile& target);
    void abandonnew() noexcept;

    // Removes the kept file, durably.
    void remove();

private:
    void openkept(platform::access mode);
    void givetargetattributes(const openfile& target);
    void syncname();

    std::string targetfile; // Tarvolen's file name in the folder
    std::string keptfilename;
    std::string keptpath;
    folderhandle where; // borrowed
    openfile file;
    keptstate found = keptstate::none;
    keptrecord kept;
};

// Length bytes of the file from offset on, added to the sum.
void addfile(checksummer& sum, const openfile& file, std::uint64_t offset, std::uint64_t length);

// The checksum of length bytes of the file from offset on.
std::uint64_t filesum(const openfile& file, std::uint64_t offset, std::uint64_t length);
