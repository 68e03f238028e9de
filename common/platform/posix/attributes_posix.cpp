#include "platform/posix/posixattributes.hpp"
#include "platform/macos/platformfile_macos.hpp"

#include "platform/posix/posixdecisions.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

namespace {

platform::calls& os() { return platform::systemcalls(); }

using platform::posix::cannotdo;
using platform::posix::posixcall;

// The owner where the user may give it, else the group alone (a member of the group may),
// else neither: the table is then the user's, as any file they write is.
void copyowner(int descriptor, const platform::entry& now, const platform::entry& like)
{
    const std::uint64_t owner = like.owner;
    const std::uint64_t group = like.group;
    if (now.owner == owner && now.group == group) {
        return;
    }
    if (!os().changeowner(descriptor, owner, group)) {
        return;
    }
    if (now.group != group) {
        static_cast<void>(os().changeowner(descriptor, platform::unchangedid, group));
    }
}

#if defined(__linux__)
// A filesystem without extended attributes has none to keep.
std::error_code unlesscannotkeep(const std::error_code& error)
{
    return error && cannotdo(posixcall::attributes, error.value()) ? std::error_code() : error;
}

// The extended attributes that say who may use a file or that its users put there: the access
// list, the user.* names, and the trusted.* names, which only a user who may set them (root) is
// even shown. Security labels (security.*) are the system's to give the new file.
bool carried(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0 ||
           std::strncmp(name, "trusted.", 8) == 0;
}

std::string describeattribute(const char* name)
{
    return std::strcmp(name, "system.posix_acl_access") == 0 ? "the access list" : std::string("the attribute ") + name;
}

std::error_code copyattribute(int descriptor, int original, const char* name)
{
    std::string value;
    if (const std::error_code error = os().readattribute(original, name, value)) {
        return error;
    }
    return os().writeattribute(descriptor, name, value);
}

// Where the old file is open only for its attributes and the system has no /proc to read them
// through, it is opened again for reading, relative to its folder, and must be the same file.
int readableoriginal(const platform::attributesource& from, std::error_code& error)
{
    int descriptor = -1;
    error = os().openexisting(from.folder, *from.name, platform::access::read, descriptor);
    platform::entry found;
    if (!error && (os().describeopen(descriptor, found) || !samefile(found.identity, from.like.identity))) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error && descriptor >= 0) {
        platform::closeunchecked(descriptor);
        descriptor = -1;
    }
    return descriptor;
}

platform::attributefailure copylisted(int descriptor, int original, const std::string& names)
{
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.c_str() + at;
        if (!carried(name)) {
            continue;
        }
        if (const std::error_code error = copyattribute(descriptor, original, name)) {
            return {error, describeattribute(name)};
        }
    }
    return {};
}

platform::attributefailure copyextendedattributes(int descriptor, const platform::attributesource& from)
{
    if (from.descriptor < 0) {
        return {from.unopened ? from.unopened : std::make_error_code(std::errc::bad_file_descriptor), "its attributes"};
    }
    int original = from.descriptor;
    std::string names;
    std::error_code error = os().listattributes(original, names);
    if (error == std::errc::bad_file_descriptor && from.name) {
        original = readableoriginal(from, error);
        if (!error) {
            error = os().listattributes(original, names);
        }
    }
    platform::attributefailure failed;
    if ((error = unlesscannotkeep(error))) {
        failed = {error, "its attributes"};
    } else {
        failed = copylisted(descriptor, original, names);
    }
    if (original != from.descriptor && original >= 0) {
        platform::closeunchecked(original);
    }
    return failed;
}

// An access list as its extended attribute holds it: a 4-byte version, then 8 bytes for each
// entry (a 2-byte tag, 2-byte permissions, a 4-byte user or group), little-endian everywhere.
constexpr std::size_t accesslistheader = 4;
constexpr std::size_t accesslistentry = 8;
constexpr unsigned char ownertag = 0x01;
constexpr unsigned char owninggrouptag = 0x04;
constexpr unsigned char masktag = 0x10;
constexpr unsigned char otherstag = 0x20;
constexpr unsigned char readwrite = 06;

// What open(O_CREAT, 0666) makes of a folder's default access list for a new file in it: the
// list itself, with the entries that stand for the mode's three classes (the owner, the mask or,
// without one, the owning group, and others) limited to the mode's read and write. The umask
// takes no part where the folder has a default list.
void limittonewfilemode(std::string& list)
{
    bool masked = false;
    for (std::size_t at = accesslistheader; at + accesslistentry <= list.size(); at += accesslistentry) {
        masked = masked || static_cast<unsigned char>(list[at]) == masktag;
    }
    const unsigned char groupclass = masked ? masktag : owninggrouptag;
    for (std::size_t at = accesslistheader; at + accesslistentry <= list.size(); at += accesslistentry) {
        const auto tag = static_cast<unsigned char>(list[at]);
        if (list[at + 1] == 0 && (tag == ownertag || tag == groupclass || tag == otherstag)) {
            list[at + 2] = static_cast<char>(static_cast<unsigned char>(list[at + 2]) & readwrite);
        }
    }
}

// The folder's default access list, read through its descriptor; empty where it has none, its
// filesystem keeps none, or the folder could not be opened at all.
std::error_code readdefaultaccesslist(const platform::folderat& folder, std::string& list)
{
    list.clear();
    if (folder.descriptor < 0) {
        return {};
    }
    const std::error_code error = os().readattribute(folder.descriptor, "system.posix_acl_default", list);
    if (error == std::errc::no_message_available) {
        return {};
    }
    return unlesscannotkeep(error);
}

// A new file in a folder with a default access list is given what open(O_CREAT, 0666) would have
// given it there; inherited tells whether the folder had one. Setting the list sets the mode.
platform::attributefailure inheritaccesslist(int descriptor, const platform::folderat& folder, bool& inherited)
{
    const char* const what = "the default access list of its folder";
    std::string list;
    inherited = false;
    if (const std::error_code error = readdefaultaccesslist(folder, list)) {
        return {error, what};
    }
    if (list.empty()) {
        return {};
    }
    limittonewfilemode(list);
    inherited = true;
    if (const std::error_code error = os().writeattribute(descriptor, "system.posix_acl_access", list)) {
        return {error, what};
    }
    return {};
}

// The path through which a descriptor's attributes are read: it serves one open only to be
// described (O_PATH) as well as one open for reading.
std::string throughproc(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Without /proc, the calls on the descriptor itself.
bool noproc(int error) { return error == ENOENT || error == ENOTDIR; }
#elif defined(__APPLE__)
platform::attributefailure copyextendedattributes(int descriptor, const platform::attributesource& from)
{
    if (from.descriptor < 0) {
        return {from.unopened ? from.unopened : std::make_error_code(std::errc::bad_file_descriptor),
                "the access list and extended attributes"};
    }
    return platform::macos::copyextendedattributes(descriptor, from.descriptor); // fcopyfile
}
#else
platform::attributefailure copyextendedattributes(int, const platform::attributesource&) { return {}; } // none kept
#endif

// A failure to change a mode or an owner that the filesystem cannot keep anyway.
bool notkept(int descriptor, const std::error_code& error)
{
    if (cannotdo(posixcall::modes, error.value())) {
        return true;
    }
    bool keeps = true;
    return error == std::errc::operation_not_permitted && !os().keepsmodes(descriptor, keeps) && !keeps;
}

// The permission bits a file gets, unless the filesystem keeps none (FAT gives every file the
// same, and asking it to change nothing would only fail).
platform::attributefailure setmode(int descriptor, const platform::entry& now, unsigned mode)
{
    if (now.mode == mode) {
        return {};
    }
    if (const std::error_code error = os().changemode(descriptor, mode); error && !notkept(descriptor, error)) {
        return {error, "its permission bits"};
    }
    return {};
}

// What a file made the usual way would have had.
mode_t usualmode()
{
    static const mode_t mask = [] {
        const mode_t current = ::umask(077);
        ::umask(current);
        return current;
    }();
    return 0666 & ~mask;
}

platform::attributefailure givenew(int descriptor, const platform::attributesource& from)
{
#if defined(__linux__)
    bool inherited = false;
    platform::attributefailure failed = inheritaccesslist(descriptor, from.folder, inherited);
    if (failed.error || inherited) {
        return failed;
    }
#else
    static_cast<void>(from); // no default access lists here
#endif
    platform::entry now;
    if (const std::error_code error = os().describeopen(descriptor, now)) {
        return {error, "its permission bits"};
    }
    return setmode(descriptor, now, static_cast<unsigned>(usualmode()));
}

} // namespace

std::error_code changeowner(int descriptor, std::uint64_t owner, std::uint64_t group)
{
    const auto user = owner == platform::unchangedid ? static_cast<uid_t>(-1) : static_cast<uid_t>(owner);
    const auto team = group == platform::unchangedid ? static_cast<gid_t>(-1) : static_cast<gid_t>(group);
    return ::fchown(descriptor, user, team) == 0 ? std::error_code() : failure();
}

std::error_code changemode(int descriptor, unsigned mode)
{
    return ::fchmod(descriptor, static_cast<mode_t>(mode)) == 0 ? std::error_code() : failure();
}

#if defined(__linux__)
std::error_code keepsmodes(int descriptor, bool& keeps)
{
    struct statfs status {};
    if (::fstatfs(descriptor, &status) != 0) {
        return failure();
    }
    keeps = !platform::posix::keepsnomodes(static_cast<unsigned long>(status.f_type));
    return {};
}

std::error_code listattributes(int descriptor, std::string& names)
{
    const std::string path = throughproc(descriptor);
    names.resize(1024);
    for (bool byproc = true;;) {
        const ssize_t length = byproc ? ::listxattr(path.c_str(), names.data(), names.size())
                                      : ::flistxattr(descriptor, names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return {};
        }
        if (byproc && noproc(errno)) {
            byproc = false;
        } else if (errno == ERANGE) {
            names.resize(names.size() * 4);
        } else {
            names.clear();
            return failure();
        }
    }
}

namespace {

ssize_t getattribute(bool byproc, int descriptor, const std::string& path, const std::string& name, void* value,
                     std::size_t size)
{
    return byproc ? ::getxattr(path.c_str(), name.c_str(), value, size)
                  : ::fgetxattr(descriptor, name.c_str(), value, size);
}

} // namespace

std::error_code readattribute(int descriptor, const std::string& name, std::string& value)
{
    const std::string path = throughproc(descriptor);
    bool byproc = true;
    for (;;) {
        const ssize_t size = getattribute(byproc, descriptor, path, name, nullptr, 0);
        if (size < 0 && byproc && noproc(errno)) {
            byproc = false;
            continue;
        }
        if (size < 0) {
            return failure();
        }
        value.resize(static_cast<std::size_t>(size) + 1); // grown meanwhile is met as ERANGE
        const ssize_t got = getattribute(byproc, descriptor, path, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) {
            value.clear();
            return failure();
        }
    }
}

std::error_code writeattribute(int descriptor, const std::string& name, const std::string& value)
{
    return ::fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) == 0 ? std::error_code() : failure();
}
#else
std::error_code keepsmodes(int, bool& keeps)
{
    keeps = true;
    return {};
}

std::error_code listattributes(int, std::string& names)
{
    names.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code readattribute(int, const std::string&, std::string& value)
{
    value.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code writeattribute(int, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}
#endif

platform::attributefailure copyposixattributes(int descriptor, const platform::attributesource& from)
{
    if (!from.like.exists) {
        return givenew(descriptor, from);
    }
    platform::entry now;
    if (const std::error_code error = os().describeopen(descriptor, now)) {
        return {error, "its attributes"};
    }
    // The owner first, since a change of owner may clear mode bits; the access list before the
    // mode, which then sets the list's mask to the old table's group bits again.
    copyowner(descriptor, now, from.like);
    platform::attributefailure failed = copyextendedattributes(descriptor, from);
    if (failed.error) {
        return failed;
    }
    // A change of owner may have cleared mode bits, and an access list set some: where either
    // could hide a difference, the mode is compared afresh.
    const unsigned mode = from.like.mode & 0777u;
    if (now.owner != from.like.owner || now.group != from.like.group || now.mode == mode) {
        if (const std::error_code error = os().describeopen(descriptor, now)) {
            return {error, "its permission bits"};
        }
    }
    return setmode(descriptor, now, mode);
}
