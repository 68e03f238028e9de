#include "wholefile.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

struct fileentry {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
};

// Platform-specific: what kind of file an open stream is, and its 64-bit size.
bool describeopenfile(std::FILE* file, fileentry& entry)
{
#if defined(_WIN32)
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0) {
        return false;
    }
    entry.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    entry.directory = (status.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        return false;
    }
    entry.regular = S_ISREG(status.st_mode);
    entry.directory = S_ISDIR(status.st_mode);
#endif
    entry.size = entry.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return true;
}

struct fileclose {
    // Runs only on a path that is failing already; the paths that succeed close and check.
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};
using openfile = std::unique_ptr<std::FILE, fileclose>;

// errno names the reason when the C library sets it; a stream error without one is still an error.
[[noreturn]] void throwsystemerror(const std::string& what)
{
    const int code = errno != 0 ? errno : EIO;
    throw std::system_error(code, std::generic_category(), what);
}

openfile openorthrow(const char* path, const char* mode, const std::string& what)
{
    errno = 0;
    openfile file(std::fopen(path, mode));
    if (!file) {
        throwsystemerror(what);
    }
    // Every transfer is one whole-file request, so a stream buffer would only split it in two;
    // a stream that keeps its buffer works all the same.
    static_cast<void>(std::setvbuf(file.get(), nullptr, _IONBF, 0));
    return file;
}

std::uint32_t regularfilelength(std::FILE* file, const char* path)
{
    const std::string what = std::string("cannot read ") + path;
    fileentry entry;
    errno = 0;
    if (!describeopenfile(file, entry)) {
        throwsystemerror(what);
    }
    if (entry.directory) {
        throw std::system_error(EISDIR, std::generic_category(), what);
    }
    if (!entry.regular) {
        throw std::runtime_error(what + ": not a regular file");
    }
    if (entry.size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error(what + ": it is " + std::to_string(entry.size) +
                                 " bytes long, and files of 4 GiB or more are not supported");
    }
    return static_cast<std::uint32_t>(entry.size);
}

bytebuffer allocateorthrow(std::uint32_t length, const char* path)
{
    try {
        return allocatebytes(length);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(std::string("cannot read ") + path + ": no memory for its " + std::to_string(length) +
                                 " bytes");
    }
}

void writeorthrow(std::FILE* file, const unsigned char* bytes, std::uint32_t length, const char* path)
{
    const std::string what = std::string("cannot write ") + path;
    errno = 0;
    if (length != 0 && std::fwrite(bytes, 1, length, file) != length) {
        throwsystemerror(what);
    }
    if (std::fflush(file) != 0) {
        throwsystemerror(what);
    }
}

// A failed close can be the first sign of a full disk, so it is an error like a failed write.
void closeorthrow(openfile file, const std::string& what)
{
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        throwsystemerror(what);
    }
}

} // namespace

#if defined(__linux__)
// A buffer of half a megabyte or more is mapped in huge pages, taken all at once: faulting in a
// fresh buffer one small page at a time costs more than reading and writing the file it holds.
// The mapping is rounded up to whole huge pages, at most 2 MiB more than the file. Either hint
// may be refused (an older kernel, huge pages turned off); the buffer then works as any other.
bytebuffer allocatebytes(std::uint32_t length)
{
    constexpr std::size_t hugepage = std::size_t{2} << 20;
    constexpr std::size_t smallestmapped = hugepage / 4;
    if (length < smallestmapped) {
        return bytebuffer(new unsigned char[length]);
    }
    if (std::size_t{length} > std::numeric_limits<std::size_t>::max() - hugepage) {
        throw std::bad_alloc(); // rounding up would wrap, as it can with a 32-bit size_t
    }
    const std::size_t mappedlength = (std::size_t{length} + hugepage - 1) / hugepage * hugepage;
    void* const mapped = mmap(nullptr, mappedlength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    static_cast<void>(madvise(mapped, mappedlength, MADV_HUGEPAGE));
#if defined(MADV_POPULATE_WRITE)
    static_cast<void>(madvise(mapped, mappedlength, MADV_POPULATE_WRITE));
#endif
    return bytebuffer(static_cast<unsigned char*>(mapped), bytesrelease{mappedlength});
}

void bytesrelease::operator()(unsigned char* bytes) const
{
    if (mappedlength == 0) {
        delete[] bytes;
    } else {
        static_cast<void>(munmap(bytes, mappedlength));
    }
}
#else
bytebuffer allocatebytes(std::uint32_t length) { return bytebuffer(new unsigned char[length]); }

void bytesrelease::operator()(unsigned char* bytes) const { delete[] bytes; }
#endif

filebuffer readwholefile(const char* path)
{
    openfile file = openorthrow(path, "rb", std::string("cannot open ") + path);
    filebuffer buffer;
    buffer.length = regularfilelength(file.get(), path);
    buffer.bytes = allocateorthrow(buffer.length, path);

    errno = 0;
    const std::size_t got = buffer.length == 0 ? 0 : std::fread(buffer.bytes.get(), 1, buffer.length, file.get());
    if (got != buffer.length) {
        if (std::ferror(file.get()) != 0) {
            throwsystemerror(std::string("cannot read ") + path);
        }
        throw std::runtime_error(std::string("cannot read ") + path + ": it ended after " + std::to_string(got) +
                                 " of its " + std::to_string(buffer.length) +
                                 " bytes (did it change while being read?)");
    }
    closeorthrow(std::move(file), std::string("cannot close ") + path);
    return buffer;
}

std::uint32_t measurewholefile(const char* path)
{
    openfile file = openorthrow(path, "rb", std::string("cannot open ") + path);
    const std::uint32_t length = regularfilelength(file.get(), path);
    closeorthrow(std::move(file), std::string("cannot close ") + path);
    return length;
}

void writewholefile(const char* path, const unsigned char* bytes, std::uint32_t length)
{
    openfile file = openorthrow(path, "wb", std::string("cannot create ") + path);
    writeorthrow(file.get(), bytes, length, path);
    closeorthrow(std::move(file), std::string("cannot write ") + path);
}

void overwritewholefile(const char* path, const unsigned char* bytes, std::uint32_t length)
{
    openfile file = openorthrow(path, "r+b", std::string("cannot open ") + path + " for writing");
    const std::uint32_t now = regularfilelength(file.get(), path);
    if (now != length) {
        throw std::runtime_error(std::string(path) + " changed length while being updated (" + std::to_string(length) +
                                 " bytes when read, " + std::to_string(now) + " now); it was left as it is");
    }
    writeorthrow(file.get(), bytes, length, path);
    closeorthrow(std::move(file), std::string("cannot write ") + path);
}
