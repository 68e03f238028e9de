#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// Each test runs in a fresh temporary folder of its own, entered for the test's length, since
// the tools work on fixed names in the current directory.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Outside the working folder, for what a test keeps apart from the tools' files.
    std::filesystem::path aside;

private:
    std::filesystem::path root;
    std::filesystem::path previous;
};

// Enters a folder for as long as it lives, and goes back to the one before however the scope
// ends: a program started there works on that folder's names.
class enteredfolder {
public:
    explicit enteredfolder(const std::filesystem::path& folder);
    ~enteredfolder();
    enteredfolder(const enteredfolder&) = delete;
    enteredfolder& operator=(const enteredfolder&) = delete;
    enteredfolder(enteredfolder&&) = delete;
    enteredfolder& operator=(enteredfolder&&) = delete;

private:
    std::filesystem::path back;
};

void writebytes(const std::string& path, const bytes& content);
bytes readbytes(const std::string& path);
bool exists(const std::string& path);

// Whether the open descriptor is the file at the path now (the same device and inode): for the
// tests that change a file at the moment a tool reads or writes it.
bool isfileat(int descriptor, const std::string& path);

// A source map table of the given length whose bytes show any misplaced copy: every record has
// aa at 63, 01 02 03 04 at 64, bb at 68 and ee ee ee at 197 (the dropped bytes); the other
// bytes mix the record number and the position, and none of them is ee.
bytes makesource(std::uint32_t length);

// A target file of the given length with a pattern of its own.
bytes maketarget(std::uint32_t length);

// The target with the two tables written over it at their offsets, as tabgraft should leave it.
bytes withtables(bytes target, const bytes& variant0, const bytes& variant1);

// Writes a file of the given length that takes no disk space.
void makesparsefile(const std::string& path, std::uint64_t length);

// What a folder holds, entry by entry: each regular file's bytes, each link's target, the kind
// of anything else; two snapshots are equal when nothing in the folder changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// Equality that, where it fails, says where: the first offset at which the bytes differ, with
// the bytes from there on, or the lengths where one is the start of the other. Two whole tables,
// or a whole Tarvolen, printed side by side would hide that.
::testing::AssertionResult samebytes(const bytes& actual, const bytes& expected);

// The same for two snapshots: the first name only one of them holds, or the first entry that
// differs, and for a file where.
::testing::AssertionResult samesnapshot(const std::map<std::string, std::string>& actual,
                                        const std::map<std::string, std::string>& expected);

// The names in a folder, sorted, to show that no temporary file was left behind.
std::vector<std::string> namesin(const std::filesystem::path& folder);

void makefifo(const std::string& path);

// A character device node in the test's own folder (the null device's numbers, so that a tool
// that wrongly wrote to it would do no harm); false where making nodes is not permitted.
bool makedevicenode(const std::string& path);

// The disk space a file takes, in bytes.
std::uint64_t allocatedbytes(const std::string& path);
