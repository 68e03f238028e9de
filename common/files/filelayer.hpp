#pragma once

#include "platform/fileidentity.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Every file either tool touches goes through this layer, and the tools touch only the bytes
// their job uses: a file is opened with its kind checked on the open descriptor (so a FIFO or a
// device never blocks the open or gets read), sizes and offsets are 64-bit, bytes are read and
// written at offsets, and nothing is reported done before it is synced. A file that is updated is
// written in place at offsets; files that are replaced are written beside the files their names
// lead to and put in place as one (pendingfile.hpp, paircommit.hpp).
//
// Failures are thrown as std::system_error (carrying errno) or std::runtime_error, whose text
// names the file and the reason.

// The identity of the file a name leads to; not known where there is none.
fileidentity identityof(const std::string& path);

// Whether the path leads to a regular file, links followed by the system.
bool isregularfile(const std::string& path);

// An open regular file. Move-only; one still open when destroyed is closed unchecked, since
// that happens only on a path that is failing already.
class openfile {
public:
    openfile() = default;
    openfile(int descriptor, std::string name, std::uint64_t size, fileidentity identity);
    ~openfile();
    openfile(openfile&& other) noexcept;
    openfile& operator=(openfile&& other) noexcept;
    openfile(const openfile&) = delete;
    openfile& operator=(const openfile&) = delete;

    const std::string& name() const { return filename; }
    std::uint64_t size() const { return openedsize; } // as it was when it was opened
    const fileidentity& identity() const { return id; }
    int descriptor() const { return fd; }
    int release();

private:
    int fd = -1;
    std::string filename;
    std::uint64_t openedsize = 0;
    fileidentity id;
};

class folderhandle;
struct followedname;

// Opens an existing regular file for reading: a path from the current folder, or a name (or a
// path) looked up from a folder the run holds.
openfile openforreading(const std::string& path);
openfile openforreading(const folderhandle& from, const std::string& name);
// Where the name's links were followed already (links.hpp): opened where they led.
openfile openforreading(const followedname& leadsto, const std::string& name);

// Opens an existing regular file for reading and writing in place; never creates, cuts or
// extends it. What is not a regular file is refused by its name before any open, since opening a
// device for writing can do something of its own (a tape rewinds).
openfile openforupdate(const std::string& path);
openfile openforupdate(const folderhandle& from, const std::string& name);
openfile openforupdate(const followedname& leadsto, const std::string& name);

// The file's length now, to tell whether it changed since it was opened.
std::uint64_t measurefile(const openfile& file);

// Reads up to length bytes from offset on; gives fewer only where the file ends.
std::size_t readat(const openfile& file, std::uint64_t offset, unsigned char* bytes, std::size_t length);

// Reads exactly length bytes from offset on; a file that ends sooner than the length it had when
// it was opened is an error that says so.
void readexactly(const openfile& file, std::uint64_t offset, unsigned char* bytes, std::size_t length);

// Throws if the file's length is no longer what it was when it was opened, naming what was under
// way and, where given, what that means for the user.
void requiresamelength(const openfile& file, const std::string& during, const std::string& consequence = {});

// Writes all length bytes at offset.
void writeat(const openfile& file, std::uint64_t offset, const unsigned char* bytes, std::size_t length);

// Makes what was written reach stable storage: the data alone for a file updated in place, the
// data and every attribute for a new file.
void syncfile(const openfile& file);
void syncnewfile(const openfile& file);

// Closes the file; a failed close can be the first sign of a failed write, so it is an error.
void closefile(openfile& file);

// Whether the name (a path, or a name in a folder the run holds) still leads to the file that
// was opened under it.
bool stillleadsto(const std::string& name, const openfile& file);
bool stillleadsto(const folderhandle& folder, const std::string& name, const openfile& file);
