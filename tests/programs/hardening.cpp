// The helpers of the hardening tests (hardening.hpp).

#include "hardening.hpp"

bool holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool startswith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Empty where the machine gives all the test needs; else why it cannot run, the first reason only.
std::string whycannotrun(const std::filesystem::path& aside, std::initializer_list<need> needs)
{
    if (launched()) {
        return "the tools run through a launcher: links, modes, owners and system calls are POSIX fixtures";
    }
    for (const need each : needs) {
        std::string why;
        switch (each) {
        case need::root:
            why = geteuid() == 0 ? "" : "needs root, to give files to another user and run the tools as one";
            break;
        case need::strace: why = whystraceisunusable(aside); break;
        case need::setpriv: why = whysetprivisunusable(aside); break;
        case need::otheruser: why = whyotheruserisunable(); break;
        }
        if (!why.empty()) {
            return why;
        }
    }
    return {};
}

// The place of the first (or the last) call after the one at "after" that matches, or -1.
int placeof(const std::vector<std::string>& calls, const std::function<bool(const std::string&)>& matches, bool last,
            int after)
{
    int found = -1;
    for (std::size_t at = after < 0 ? 0 : static_cast<std::size_t>(after) + 1; at < calls.size(); ++at) {
        if (matches(calls[at])) {
            found = static_cast<int>(at);
            if (!last) {
                break;
            }
        }
    }
    return found;
}

owners ownersof(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return {status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777)};
}

// Modes as ls and chmod write them, so that a failure reads 0666 rather than 438.
std::string octal(unsigned mode)
{
    std::ostringstream text;
    text << std::oct << std::setw(4) << std::setfill('0') << mode;
    return text.str();
}

std::string permissionsof(const std::string& path)
{
    return octal(static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask));
}

void setpermissions(const std::string& path, unsigned mode)
{
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace);
}

void giveto(const std::string& path, uid_t user, gid_t group, bool linkitself)
{
    if ((linkitself ? lchown(path.c_str(), user, group) : chown(path.c_str(), user, group)) != 0) {
        throw std::runtime_error("cannot give " + path + " away: " + std::strerror(errno));
    }
}

ssize_t readattribute(const std::string& path, const char* name, void* value, std::size_t size)
{
#ifdef __linux__
    return getxattr(path.c_str(), name, value, size);
#else
    static_cast<void>(path), static_cast<void>(name), static_cast<void>(value), static_cast<void>(size);
    errno = ENOTSUP;
    return -1;
#endif
}

int writeattribute(const std::string& path, const char* name, const char* value)
{
#ifdef __linux__
    return setxattr(path.c_str(), name, value, std::strlen(value), 0);
#else
    static_cast<void>(path), static_cast<void>(name), static_cast<void>(value);
    errno = ENOTSUP;
    return -1;
#endif
}

int setlease(int file, int kind)
{
#ifdef F_SETLEASE
    return fcntl(file, F_SETLEASE, kind);
#else
    static_cast<void>(file), static_cast<void>(kind);
    errno = ENOTSUP;
    return -1;
#endif
}

// Unmounts what the test mounted in its own folder, lazily where it is still busy.
void unmount(const std::string& mountpoint)
{
#ifdef __linux__
    if (umount2(mountpoint.c_str(), 0) != 0) {
        static_cast<void>(umount2(mountpoint.c_str(), MNT_DETACH));
    }
#else
    static_cast<void>(::unmount(mountpoint.c_str(), MNT_FORCE));
#endif
}

// The lease held, or the one it is being broken down to: F_UNLCK once another open asked for it.
int getlease(int file)
{
#ifdef F_GETLEASE
    return fcntl(file, F_GETLEASE);
#else
    static_cast<void>(file);
    errno = ENOTSUP;
    return -1;
#endif
}

// An extended attribute's raw value, or nothing where the file has none of that name.
std::optional<std::string> attributeof(const std::string& path, const char* name)
{
    const ssize_t size = readattribute(path, name, nullptr, 0);
    if (size < 0) {
        return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = readattribute(path, name, value.data(), value.size());
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

std::string toolname(bool graft) { return graft ? "tabgraft" : "tabcraft"; }

std::string toolprogram(bool graft) { return graft ? tabgraftprogram() : tabcraftprogram(); }

// Makes name the first of a chain of that many symbolic links, the last leading to target:
// name -> l2 -> l3 -> ... -> l<count> -> target.
void makelinkchain(const std::string& name, int count, const std::string& target)
{
    for (int link = count; link >= 2; --link) {
        std::filesystem::create_symlink(link == count ? target : "l" + std::to_string(link + 1),
                                        "l" + std::to_string(link));
    }
    std::filesystem::create_symlink(count == 1 ? target : "l2", name);
}

void givefoldertootheruser()
{
    const std::filesystem::path work = std::filesystem::current_path();
    setpermissions(work.parent_path().string(), 0711);
    giveto(work.string(), otheruser, othergroup);
    setpermissions(work.string(), 0755);
}
