#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Every file either tool touches is read or written whole, in binary mode, in one request.
// Lengths are 32-bit, as the table formats use them; a file of 4 GiB or more is refused before
// anything is allocated. Failures are thrown as std::system_error (carrying errno) or
// std::runtime_error, whose text names the file and the reason.

// Gives a buffer's memory back the way it was taken (see allocatebytes).
struct bytesrelease {
    std::size_t mappedlength = 0; // 0: taken with new[]
    void operator()(unsigned char* bytes) const;
};
using bytebuffer = std::unique_ptr<unsigned char[], bytesrelease>;

// A buffer of length bytes whose content is left to the caller to fill; throws std::bad_alloc.
bytebuffer allocatebytes(std::uint32_t length);

struct filebuffer {
    bytebuffer bytes;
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
