#pragma once

#include <cstdint>
#include <memory>

// Every file either tool touches is read or written whole, in binary mode, in one request.
// Lengths are 32-bit, as the table formats use them; a file of 4 GiB or more is refused before
// anything is allocated. Failures are thrown as std::system_error (carrying errno) or
// std::runtime_error, whose text names the file and the reason.

struct filebuffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::uint32_t length = 0;
};

// Reads the regular file at path whole; the file is closed before this returns.
filebuffer readwholefile(const char* path);

// The length of the regular file at path, with the same checks as readwholefile, reading none of it.
std::uint32_t measurewholefile(const char* path);

// Creates the file at path, or cuts an existing one to nothing, and writes the bytes to it.
void writewholefile(const char* path, const unsigned char* bytes, std::uint32_t length);

// Writes the bytes over the existing regular file at path, from its start, without cutting it
// first: the file is never created, never made shorter and keeps its identity (links, owner,
// mode). The file must still be exactly length bytes long, as it was when it was read.
void overwritewholefile(const char* path, const unsigned char* bytes, std::uint32_t length);
