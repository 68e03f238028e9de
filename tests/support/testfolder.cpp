/*
 * Gives each test a temporary folder to run in, with helpers to fill it, look into it and compare
 * what is left there. SetUp moves the whole process into the subfolder work, so relative paths
 * given to the helpers land there until TearDown moves back. Sources and targets are computed from
 * byte positions, so a given length yields the same bytes on every run. snapshot turns a folder
 * into a map from name to text, which samesnapshot compares entry by entry; file contents there
 * and the vectors given to samebytes both go through describedifference.
 */
#include "testfolder.hpp"

#include "insertmacmapdata.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h> // makedev; sys/types.h has it on the BSDs and macOS
#endif

void FolderTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tabtools-test-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root = pattern;
    aside = root / "aside";
    std::filesystem::create_directory(aside);
    std::filesystem::create_directory(root / "work");
    // Saved before the move, since TearDown needs the folder the process came from.
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root / "work");
}

void FolderTest::TearDown()
{
    // The process leaves the folder before it is removed, so that the next test does not start in
    // a deleted one.
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The old folder is stored before the change; if the change throws, the destructor does not run
// and the process is still where it was.
enteredfolder::enteredfolder(const std::filesystem::path& folder) : back(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

enteredfolder::~enteredfolder()
{
    // An exception leaving a destructor would end the process, so a failure to go back is dropped.
    std::error_code ignored;
    std::filesystem::current_path(back, ignored);
}

void writebytes(const std::string& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // The flush brings out a failed write here, a full disk say, which the stream's destructor
    // would swallow; a failed open ends here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Device and inode together identify a file, whatever name it was opened by. stat follows symbolic
// links, so a link to the open file counts as that file; if either call fails the answer is false.
bool isfileat(int descriptor, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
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
    // symlink_status looks at the link itself, so a dangling link counts as existing.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

bytes makesource(std::uint32_t length)
{
    bytes source(length);
    for (std::uint32_t position = 0; position < length; ++position) {
        const std::uint32_t record = position / sourcerecordlength;
        const std::uint32_t offset = position % sourcerecordlength;
        // Stays below 0xe0, so the 0xee written at offsets 197 to 199 occurs nowhere else, and a
        // table that took in those bytes would show it.
        unsigned char value = static_cast<unsigned char>((record * 7 + offset) % 0xe0);
        switch (offset) {
        // Four different bytes make a mirrored field visible (01 02 03 04 becomes 04 03 02 01),
        // and 0xaa and 0xbb on either side show a mirroring that is off by one.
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
        // The product may wrap, which is well defined for unsigned numbers. Position 1 gives 131
        // >> 3 = 16; position 100 gives 13100 >> 3 = 1637, cut to the byte 0x65.
        target[position] = static_cast<unsigned char>((position * 131u) >> 3);
    }
    return target;
}

// The target is taken by value, so the caller's copy stays as it was. It must already reach past
// the end of both tables, since copy overwrites and does not lengthen it.
bytes withtables(bytes target, const bytes& variant0, const bytes& variant1)
{
    std::copy(variant0.begin(), variant0.end(), target.begin() + variant0offset);
    std::copy(variant1.begin(), variant1.end(), target.begin() + variant1offset);
    return target;
}

void makesparsefile(const std::string& path, std::uint64_t length)
{
    // Emptied first, so that the whole length comes from the resize and reads as zeros, without
    // old data.
    writebytes(path, {});
    std::filesystem::resize_file(path, length);
}

std::vector<std::string> namesin(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void makefifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make the FIFO " + path);
    }
}

bool makedevicenode(const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

std::uint64_t allocatedbytes(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    // st_blocks counts units of 512 bytes on Linux and macOS, whatever the file system's block
    // size, so a sparse file can come out smaller than its length.
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Links are recorded by where they point, not followed, and only regular files are opened:
        // reading a FIFO could block the test.
        const std::filesystem::file_status status = entry.symlink_status();
        std::string& what = entries[name];
        switch (status.type()) {
        case std::filesystem::file_type::symlink:
            what = "link to " + std::filesystem::read_symlink(entry).string();
            break;
        case std::filesystem::file_type::regular: {
            const bytes content = readbytes(entry.path().string());
            what = "file " + std::string(content.begin(), content.end());
            break;
        }
        case std::filesystem::file_type::directory: what = "folder"; break;
        default: what = "node of type " + std::to_string(static_cast<int>(status.type())); break;
        }
    }
    return entries;
}

namespace {

// Up to eight bytes from the offset on, as hex: "04 03 02 01", or "(the end)".
std::string hexfrom(std::string_view text, std::size_t offset)
{
    if (offset >= text.size()) {
        return "(the end)";
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t at = offset; at < text.size() && at < offset + 8; ++at) {
        // char may be signed; without the cast a byte from 0x80 up would give a negative index
        // into digits.
        const auto byte = static_cast<unsigned char>(text[at]);
        hex += hex.empty() ? "" : " ";
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

// Empty where the two are equal, else where and how they differ.
std::string describedifference(std::string_view actual, std::string_view expected)
{
    if (actual == expected) {
        return {};
    }
    // Only the shared length is searched. Where one text is the start of the other, at ends up as
    // that length: "abc" against "abcd" gives offset 3, with "(the end)" where "64" was expected.
    const std::size_t common = std::min(actual.size(), expected.size());
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common), expected.begin()).first -
        actual.begin());
    return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) +
           " were expected, first differing at offset " + std::to_string(at) + ": " + hexfrom(actual, at) + " where " +
           hexfrom(expected, at) + " was expected";
}

// Must stay the same as the prefix snapshot writes, as its length is cut off to get at the
// content.
constexpr std::string_view fileentry = "file ";

// A snapshot's entry in a few words: a file by its length, not its bytes.
std::string describeentry(const std::string& entry)
{
    if (entry.rfind(fileentry, 0) == 0) {
        return "a file of " + std::to_string(entry.size() - fileentry.size()) + " bytes";
    }
    return entry;
}

std::string_view viewof(const bytes& content)
{
    // The view does not own the bytes, so content must outlive it.
    return {reinterpret_cast<const char*>(content.data()), content.size()};
}

} // namespace

::testing::AssertionResult samebytes(const bytes& actual, const bytes& expected)
{
    const std::string difference = describedifference(viewof(actual), viewof(expected));
    if (difference.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

::testing::AssertionResult samesnapshot(const std::map<std::string, std::string>& actual,
                                        const std::map<std::string, std::string>& expected)
{
    auto got = actual.begin();
    auto want = expected.begin();
    for (; got != actual.end() && want != expected.end(); ++got, ++want) {
        if (got->first != want->first) {
            // Both maps are sorted by name, so the smaller of two unequal names is the one the
            // other side lacks: c against an expected b means b is missing.
            const bool extra = got->first < want->first;
            return ::testing::AssertionFailure()
                   << (extra ? got->first + " is there, unexpected" : want->first + " is missing");
        }
        const bool files = got->second.rfind(fileentry, 0) == 0 && want->second.rfind(fileentry, 0) == 0;
        if (files) {
            const std::string difference = describedifference(std::string_view(got->second).substr(fileentry.size()),
                                                              std::string_view(want->second).substr(fileentry.size()));
            if (!difference.empty()) {
                return ::testing::AssertionFailure() << got->first << ": " << difference;
            }
        } else if (got->second != want->second) {
            return ::testing::AssertionFailure() << got->first << " is " << describeentry(got->second) << " where "
                                                 << describeentry(want->second) << " was expected";
        }
    }
    // The loop stops when either map runs out, so at most one of them has entries left.
    if (got != actual.end()) {
        return ::testing::AssertionFailure() << got->first << " is there, unexpected";
    }
    if (want != expected.end()) {
        return ::testing::AssertionFailure() << want->first << " is missing";
    }
    return ::testing::AssertionSuccess();
}
