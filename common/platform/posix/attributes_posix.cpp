#include "platform/posix/posixattributes.hpp"
#include "platform/macos/platformfile_macos.hpp"

#include "platform/pathparts.hpp"
#include "platform/posix/posixerror.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

platform::calls& os() { return platform::systemcalls(); }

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

// A filesystem without extended attributes has none to keep.
std::error_code unlessunsupported(const std::error_code& error)
{
    return error && unsupported(error.value()) ? std::error_code() : error;
}

std::error_code copyattribute(int descriptor, const std::string& original, const char* name)
{
    std::string value;
    if (const std::error_code error = os().readattribute(original, name, value)) {
        return error;
    }
    return os().writeattribute(descriptor, name, value);
}

platform::attributefailure copyextendedattributes(int descriptor, const std::string& original)
{
    std::string names;
    if (const std::error_code error = unlessunsupported(os().listattributes(original, names))) {
        return {error, "its attributes"};
    }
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

// The folder's default access list, empty where it has none or its filesystem keeps none.
std::error_code readdefaultaccesslist(const std::string& folder, std::string& list)
{
    list.clear();
    const std::error_code error = os().readattribute(folder, "system.posix_acl_default", list);
    if (error == std::errc::no_message_available) {
        return {};
    }
    return unlessunsupported(error);
}

// A new file in a folder with a default access list is given what open(O_CREAT, 0666) would have
// given it there; inherited tells whether the folder had one. Setting the list sets the mode.
platform::attributefailure inheritaccesslist(int descriptor, const std::string& folder, bool& inherited)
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
#elif defined(__APPLE__)
using platform::macos::copyextendedattributes; // fcopyfile
#else
platform::attributefailure copyextendedattributes(int, const std::string&) { return {}; } // none kept
#endif

// The permission bits a file gets, unless the filesystem keeps none (FAT gives every file the
// same, and asking it to change nothing would only fail).
platform::attributefailure setmode(int descriptor, unsigned mode)
{
    platform::entry now;
    if (std::error_code error = os().describeopen(descriptor, now)) {
        return {error, "its permission bits"};
    }
    if (now.mode == mode) {
        return {};
    }
    if (const std::error_code error = os().changemode(descriptor, mode)) {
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
std::error_code listattributes(const std::string& path, std::string& names)
{
    names.resize(1024);
    for (;;) {
        const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return {};
        }
        if (errno != ERANGE) {
            names.clear();
            return failure();
        }
        names.resize(names.size() * 4);
    }
}

std::error_code readattribute(const std::string& path, const std::string& name, std::string& value)
{
    for (;;) {
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            return failure();
        }
        value.resize(static_cast<std::size_t>(size) + 1); // grown meanwhile is met as ERANGE
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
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
std::error_code listattributes(const std::string&, std::string& names)
{
    names.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code readattribute(const std::string&, const std::string&, std::string& value)
{
    value.clear();
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code writeattribute(int, const std::string&, const std::string&)
{
    return std::make_error_code(std::errc::function_not_supported);
}
#endif

platform::attributefailure copyposixattributes(int descriptor, const std::string& original, const platform::entry& like)
{
    if (!like.exists) {
#if defined(__linux__)
        bool inherited = false;
        platform::attributefailure failed = inheritaccesslist(descriptor, folderof(original), inherited);
        if (failed.error || inherited) {
            return failed;
        }
#endif
        return setmode(descriptor, static_cast<unsigned>(usualmode()));
    }
    platform::entry now;
    if (const std::error_code error = os().describeopen(descriptor, now)) {
        return {error, "its attributes"};
    }
    // The owner first, since a change of owner may clear mode bits; the access list before the
    // mode, which then sets the list's mask to the old table's group bits again.
    copyowner(descriptor, now, like);
    if (platform::attributefailure failed = copyextendedattributes(descriptor, original); failed.error) {
        return failed;
    }
    return setmode(descriptor, like.mode & 0777u);
}
