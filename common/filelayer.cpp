#include "filelayer.hpp"

#include "links.hpp"
#include "paths.hpp"
#include "platformfile.hpp"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// errno (or the system's own error) names the reason; a call that failed without one is still a
// failure.
[[noreturn]] void throwsystemerror(const std::string& what) { throw std::system_error(platform::lasterror(), what); }

// A FIFO, a device or a folder is refused with what it is; a regular file passes.
void requireregular(const platform::entry& found, const std::string& what)
{
    if (!found.regular) {
        throw std::runtime_error(what + ": it is " + found.kind + ", not a regular file");
    }
}

// Another program's lease on the file is let go within moments when it is asked to; this is
// how long a tool waits for that.
constexpr auto leasepatience = std::chrono::seconds(2);

int openwaiting(const std::string& path, const std::string& leadsto, bool forupdate)
{
    const auto deadline = std::chrono::steady_clock::now() + leasepatience;
    for (;;) {
        errno = 0;
        const int descriptor = platform::openexisting(leadsto, forupdate);
        if (descriptor >= 0 || !platform::heldforamoment(errno)) {
            return descriptor;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("cannot open " + path +
                                     ": another program holds it and did not let it go within two seconds");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A file that is missing is told with the folder it was looked for in: a user who started the
// tool by a double-click may not know which folder the tool works in.
std::string describemissing(const std::string& path, const std::error_code& reason)
{
    const bool hasfolder = path.find_last_of(platform::separators) != std::string::npos;
    if (reason != std::errc::no_such_file_or_directory || hasfolder) {
        return path;
    }
    return path + " in " + describewhere(".");
}

openfile openregular(const std::string& path, bool forupdate)
{
    // Links are followed by hand, with the kernel's rule for shared sticky folders applied
    // whether or not the kernel applies it, and the file is opened where they lead without
    // following a link put there meanwhile.
    const std::string leadsto = followlinks(path, "cannot open");
    // By its name first, so that nothing but a regular file is ever opened (a device can act on
    // an open, and some systems refuse to open a folder at all, saying only "denied"); the open
    // descriptor is checked again below, for what is put at the name meanwhile.
    platform::entry named;
    if (platform::describepath(leadsto, named) && named.exists) {
        requireregular(named, "cannot use " + path);
    }
    const int descriptor = openwaiting(path, leadsto, forupdate);
    if (descriptor < 0) {
        const std::error_code reason = platform::lasterror();
        throw std::system_error(reason, "cannot open " + describemissing(path, reason));
    }
    openfile file(descriptor, path, 0, {});
    platform::entry found;
    errno = 0;
    if (!platform::describeopen(descriptor, found)) {
        throwsystemerror("cannot read " + path);
    }
    requireregular(found, "cannot use " + path);
    if (!platform::makeblocking(descriptor, forupdate)) {
        throwsystemerror("cannot open " + path);
    }
    return openfile(file.release(), path, found.size, found.identity);
}

} // namespace

bool samefile(const fileidentity& a, const fileidentity& b)
{
    return a.known && b.known && a.volume == b.volume && a.number == b.number;
}

fileidentity identityof(const std::string& path)
{
    platform::entry found;
    if (!platform::describepath(path, found) || !found.exists) {
        return {};
    }
    return found.identity;
}

openfile::openfile(int descriptor, std::string name, std::uint64_t size, fileidentity identity)
    : fd(descriptor), filename(std::move(name)), openedsize(size), id(identity)
{
}

openfile::~openfile()
{
    if (fd >= 0) {
        platform::closeunchecked(fd);
    }
}

openfile::openfile(openfile&& other) noexcept
    : fd(other.release()), filename(std::move(other.filename)), openedsize(other.openedsize), id(other.id)
{
}

openfile& openfile::operator=(openfile&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0) {
            platform::closeunchecked(fd);
        }
        fd = other.release();
        filename = std::move(other.filename);
        openedsize = other.openedsize;
        id = other.id;
    }
    return *this;
}

int openfile::release()
{
    const int descriptor = fd;
    fd = -1;
    return descriptor;
}

openfile openforreading(const std::string& path) { return openregular(path, false); }

openfile openforupdate(const std::string& path) { return openregular(path, true); }

std::uint64_t measurefile(const openfile& file)
{
    platform::entry found;
    errno = 0;
    if (!platform::describeopen(file.descriptor(), found)) {
        throwsystemerror("cannot read " + file.name());
    }
    return found.size;
}

std::size_t readat(const openfile& file, std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        errno = 0;
        const long long got = platform::readat(file.descriptor(), offset + done, bytes + done, length - done);
        if (got < 0) {
            throwsystemerror("cannot read " + file.name());
        }
        if (got == 0) {
            break; // the end of the file
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void readexactly(const openfile& file, std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    const std::size_t got = readat(file, offset, bytes, length);
    if (got != length) {
        throw std::runtime_error("cannot read " + file.name() + ": it ended after " + std::to_string(offset + got) +
                                 " of its " + std::to_string(file.size()) + " bytes (did it change while being read?)");
    }
}

void requiresamelength(const openfile& file, const std::string& during, const std::string& consequence)
{
    const std::uint64_t now = measurefile(file);
    if (now != file.size()) {
        throw std::runtime_error(file.name() + " changed length while " + during + " (" + std::to_string(file.size()) +
                                 " bytes, now " + std::to_string(now) + ")" + consequence);
    }
}

void writeat(const openfile& file, std::uint64_t offset, const unsigned char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        errno = 0;
        const long long put = platform::writeat(file.descriptor(), offset + done, bytes + done, length - done);
        if (put <= 0) {
            throwsystemerror("cannot write " + file.name());
        }
        done += static_cast<std::size_t>(put);
    }
}

void syncfile(const openfile& file)
{
    errno = 0;
    if (!platform::sync(file.descriptor(), true)) {
        throwsystemerror("cannot sync " + file.name() + " to disk");
    }
}

void syncnewfile(const openfile& file)
{
    errno = 0;
    if (!platform::sync(file.descriptor(), false)) {
        throwsystemerror("cannot sync " + file.name() + " to disk");
    }
}

void closefile(openfile& file)
{
    errno = 0;
    if (!platform::close(file.release())) {
        throwsystemerror("cannot write " + file.name());
    }
}

bool stillleadsto(const std::string& name, const openfile& file)
{
    platform::entry found;
    return platform::describepath(name, found) && found.exists && samefile(found.identity, file.identity());
}
