#pragma once

// What the hardening tests share: what each needs of the machine, owners and modes, extended
// attributes and leases, chains of links, a umask for a scope, and their fixture.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "preparedfolders.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

// The user and group the dropped runs take, and a group of their own tables they belong to.
constexpr gid_t tablegroup = 1234;

bool holds(const std::string& text, const std::string& piece);

bool startswith(const std::string& text, const std::string& start);

// What a test needs of the machine beyond the tools (in a namespace of its own, so that its
// otheruser shadows nothing).
namespace needs {
enum class need { root, strace, setpriv, otheruser };
} // namespace needs
using needs::need;

// Empty where the machine gives all the test needs; else why it cannot run, the first reason only.
std::string whycannotrun(const std::filesystem::path& aside, std::initializer_list<need> needs);

// The place of the first (or the last) call after the one at "after" that matches, or -1.
int placeof(const std::vector<std::string>& calls, const std::function<bool(const std::string&)>& matches,
            bool last = false, int after = -1);

struct owners {
    uid_t user = 0;
    gid_t group = 0;
    unsigned mode = 0;
};

owners ownersof(const std::string& path);

// Modes as ls and chmod write them, so that a failure reads 0666 rather than 438.
std::string octal(unsigned mode);

std::string permissionsof(const std::string& path);

void setpermissions(const std::string& path, unsigned mode);

void giveto(const std::string& path, uid_t user, gid_t group, bool linkitself = false);

// Linux's extended attributes and file leases. Elsewhere the calls fail, and the tests that need
// them skip, saying so.
ssize_t readattribute(const std::string& path, const char* name, void* value, std::size_t size);
int writeattribute(const std::string& path, const char* name, const char* value);
int setlease(int file, int kind);

// Unmounts what the test mounted in its own folder, lazily where it is still busy.
void unmount(const std::string& mountpoint);

// The lease held, or the one it is being broken down to: F_UNLCK once another open asked for it.
int getlease(int file);

// An extended attribute's raw value, or nothing where the file has none of that name.
std::optional<std::string> attributeof(const std::string& path, const char* name);

std::string toolname(bool graft);

std::string toolprogram(bool graft);

// Makes name the first of a chain of that many symbolic links, the last leading to target:
// name -> l2 -> l3 -> ... -> l<count> -> target.
void makelinkchain(const std::string& name, int count, const std::string& target);

// A umask in this process, and so in the programs it starts, for the scope's length.
class scopedumask {
public:
    explicit scopedumask(mode_t mask) : previous(umask(mask)) {}
    ~scopedumask() { umask(previous); }
    scopedumask(const scopedumask&) = delete;
    scopedumask& operator=(const scopedumask&) = delete;

private:
    mode_t previous;
};

// The working folder as uid 65534 may enter it: the private test folder above it passable, the
// folder itself theirs.
void givefoldertootheruser();

class Hardening : public FolderTest {};
