/*
 * Gives each test a temporary root with two folders, "work", which becomes the current directory,
 * and "aside", and supplies the files a test puts there and the means to examine them afterwards.
 * Relative names given to the helpers therefore land in "work" while a test runs. The made tables
 * follow fixed formulas, so an expected result can be rebuilt in memory and compared byte for
 * byte. Helpers that read or write contents throw std::runtime_error when they fail, so a broken
 * setup does not pass for a result.
 */
#include "testfolder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h> // makedev; sys/types.h has it on the BSDs and macOS
#endif

void FolderTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tabtools-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and pattern
    // holds the real name only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root = pattern;
    aside = root / "aside";
    std::filesystem::create_directory(aside);
    std::filesystem::create_directory(root / "work");
    // Must be taken before the move into "work", as TearDown returns to it.
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root / "work");
}

void FolderTest::TearDown()
{
    // Leaves "work" before deleting it, so that the process is not left in a removed directory.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void writebytes(const std::string& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Flushing here brings out a late failure, such as a full disk, which the destructor would
    // swallow. A failed open ends here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

bytes readbytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    // The link itself is looked at, so a dangling one exists. An error other than a missing path,
    // such as a denied folder, also gives true.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

bytes makesource(std::uint32_t length)
{
    bytes source(length);
    for (std::uint32_t position = 0; position < length; ++position) {
        const std::uint32_t record = position / 200;
        const std::uint32_t offset = position % 200;
        // The remainder stays below e0, so the filler cannot be ee. Position 410 is record 2,
        // offset 10, and gets 24; position 463 is offset 63 of the same record and gets aa.
        unsigned char value = static_cast<unsigned char>((record * 7 + offset) % 0xe0);
        switch (offset) {
        case 63: value = 0xaa; break;
        case 64: value = 0x01; break;
        case 65: value = 0x02; break;
        case 66: value = 0x03; break;
        case 67: value = 0x04; break;
        case 68: value = 0xbb; break;
        case 197:
        case 198:
        case 199: value = 0xee; break;
        default: break;
        }
        source[position] = value;
    }
    return source;
}

bytes maketarget(std::uint32_t length)
{
    bytes target(length);
    for (std::uint32_t position = 0; position < length; ++position) {
        // Position 2 gives 262 >> 3 = 32 and position 8 gives 131; the cast keeps the low byte.
        target[position] = static_cast<unsigned char>((position * 131u) >> 3);
    }
    return target;
}

bytes withtables(bytes target, const bytes& variant0, const bytes& variant1)
{
    // std::copy does not lengthen the target, which must already reach past the end of both
    // tables. A first table over 682592 bytes would run into the second.
    std::copy(variant0.begin(), variant0.end(), target.begin() + 654656);
    std::copy(variant1.begin(), variant1.end(), target.begin() + 1337248);
    return target;
}

void makesparsefile(const std::string& path, std::uint64_t length)
{
    // resize_file needs an existing file, and emptying it first drops any old data, so the whole
    // length is a hole.
    writebytes(path, {});
    std::filesystem::resize_file(path, length);
}

std::vector<std::string> namesin(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so a comparison with a fixed list needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}

void makefifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make the FIFO " + path);
    }
}

// Any failure of mknod gives false, a name already taken included.
bool makedevicenode(const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

std::uint64_t allocatedbytes(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    // st_blocks counts units of 512 bytes, whatever the file system's block size, so 8 blocks are
    // 4096 bytes.
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Links are not followed, so a link is recorded by its target's name, even a dangling one.
        const std::filesystem::file_status status = entry.symlink_status();
        std::string& what = entries[name];
        switch (status.type()) {
        case std::filesystem::file_type::symlink:
            what = "link to " + std::filesystem::read_symlink(entry).string();
            break;
        case std::filesystem::file_type::regular: {
            const bytes content = readbytes(entry.path().string());
            // The prefix keeps kinds apart: a file containing "folder" gives "file folder", a
            // directory "folder".
            what = "file " + std::string(content.begin(), content.end());
            break;
        }
        // What a subfolder holds is not read, so a change inside it does not show.
        case std::filesystem::file_type::directory: what = "folder"; break;
        // A FIFO is recorded by type and not opened, since reading one without a writer would
        // block.
        default: what = "node of type " + std::to_string(static_cast<int>(status.type())); break;
        }
    }
    return entries;
}
