#include "files/filelayer.hpp"

#include "files/links.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

platform::calls& os() { return platform::systemcalls(); }

void requiresuccess(const std::error_code& error, const std::string& what)
{
    if (error) {
        throw std::system_error(error, what);
    }
}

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

std::error_code openwaiting(const std::string& path, const followedname& leadsto, platform::access mode,
                            int& descriptor)
{
    const auto deadline = std::chrono::steady_clock::now() + leasepatience;
    for (;;) {
        const std::error_code error = os().openexisting(leadsto.folder.at(), leadsto.name, mode, descriptor);
        if (!error || !platform::heldforamoment(error)) {
            return error;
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
std::string describemissing(const std::string& path)
{
    const bool hasfolder = path.find_last_of(platform::separators) != std::string::npos;
    return hasfolder ? path : path + " in " + describewhere(".");
}

// Where the name is a link that leads nowhere, what is missing is the link's target, not the
// name: told as the name alone, the user would look for the file in the wrong place.
std::string describeunopened(const std::string& path, const std::string& leadsto, const std::error_code& reason)
{
    if (reason != std::errc::no_such_file_or_directory) {
        return path;
    }
    return leadsto == path ? describemissing(path) : path + " (which leads to " + describemissing(leadsto) + ")";
}

// Links are followed by hand, with the kernel's rule for shared sticky folders applied whether
// or not the kernel applies it, and the file is opened where they lead, relative to its folder,
// without following a link put there meanwhile.
openfile openfollowed(const followedname& leadsto, const std::string& path, platform::access mode)
{
    // By its name first, so that nothing but a regular file is ever opened (a device can act on
    // an open, and some systems refuse to open a folder at all, saying only "denied"); the open
    // descriptor is checked again below, for what is put at the name meanwhile.
    platform::entry named = leadsto.found;
    if ((leadsto.described || !os().describeat(leadsto.folder.at(), leadsto.name, platform::follow::nolink, named)) &&
        named.exists) {
        requireregular(named, "cannot use " + path);
    }
    int descriptor = -1;
    if (const std::error_code reason = openwaiting(path, leadsto, mode, descriptor)) {
        throw std::system_error(reason, "cannot open " + describeunopened(path, leadsto.path, reason));
    }
    openfile file(descriptor, path, 0, {});
    platform::entry found;
    requiresuccess(os().describeopen(descriptor, found), "cannot read " + path);
    requireregular(found, "cannot use " + path);
    requiresuccess(os().makeblocking(descriptor, mode), "cannot open " + path);
    return openfile(file.release(), path, found.size, found.identity);
}

openfile openregular(const folderhandle& from, const std::string& path, platform::access mode)
{
    return openfollowed(followlinks(from, path, "cannot open"), path, mode);
}

} // namespace

fileidentity identityof(const std::string& path)
{
    const folderhandle folder(folderof(path));
    platform::entry found;
    if (os().describeat(folder.at(), filenameof(path), platform::follow::link, found) || !found.exists) {
        return {};
    }
    return found.identity;
}

bool isregularfile(const std::string& path)
{
    const folderhandle folder(folderof(path));
    platform::entry found;
    return !os().describeat(folder.at(), filenameof(path), platform::follow::link, found) && found.exists &&
           found.regular;
}

openfile::openfile(int descriptor, std::string name, std::uint64_t size, fileidentity identity)
    : fd(descriptor), filename(std::move(name)), openedsize(size), id(std::move(identity))
{
}

openfile::~openfile()
{
    if (fd >= 0) {
        platform::closeunchecked(fd);
    }
}

openfile::openfile(openfile&& other) noexcept
    : fd(other.release()), filename(std::move(other.filename)), openedsize(other.openedsize), id(std::move(other.id))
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
        id = std::move(other.id);
    }
    return *this;
}

int openfile::release()
{
    const int descriptor = fd;
    fd = -1;
    return descriptor;
}

openfile openforreading(const std::string& path)
{
    const folderhandle current(".");
    return openregular(current, path, platform::access::read);
}

openfile openforupdate(const std::string& path)
{
    const folderhandle current(".");
    return openregular(current, path, platform::access::update);
}

openfile openforreading(const folderhandle& from, const std::string& name)
{
    return openregular(from, name, platform::access::read);
}

openfile openforreading(const followedname& leadsto, const std::string& name)
{
    return openfollowed(leadsto, name, platform::access::read);
}

openfile openforupdate(const folderhandle& from, const std::string& name)
{
    return openregular(from, name, platform::access::update);
}

openfile openforupdate(const followedname& leadsto, const std::string& name)
{
    return openfollowed(leadsto, name, platform::access::update);
}

std::uint64_t measurefile(const openfile& file)
{
    platform::entry found;
    requiresuccess(os().describeopen(file.descriptor(), found), "cannot read " + file.name());
    return found.size;
}

std::size_t readat(const openfile& file, std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        std::size_t got = 0;
        requiresuccess(os().readat(file.descriptor(), offset + done, bytes + done, length - done, got),
                       "cannot read " + file.name());
        if (got == 0) {
            break; // the end of the file
        }
        done += got;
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
        std::size_t put = 0;
        std::error_code error = os().writeat(file.descriptor(), offset + done, bytes + done, length - done, put);
        if (!error && put == 0) {
            error = std::make_error_code(std::errc::io_error); // a write that makes no progress never will
        }
        requiresuccess(error, "cannot write " + file.name());
        done += put;
    }
}

void syncfile(const openfile& file)
{
    requiresuccess(os().sync(file.descriptor(), platform::syncscope::data), "cannot sync " + file.name() + " to disk");
}

void syncnewfile(const openfile& file)
{
    requiresuccess(os().sync(file.descriptor(), platform::syncscope::everything),
                   "cannot sync " + file.name() + " to disk");
}

void closefile(openfile& file) { requiresuccess(os().close(file.release()), "cannot write " + file.name()); }

bool stillleadsto(const std::string& name, const openfile& file)
{
    const folderhandle folder(folderof(name));
    platform::entry found;
    return !os().describeat(folder.at(), filenameof(name), platform::follow::link, found) && found.exists &&
           samefile(found.identity, file.identity());
}

bool stillleadsto(const folderhandle& folder, const std::string& name, const openfile& file)
{
    platform::entry found;
    return !os().describeat(folder.at(), name, platform::follow::link, found) && found.exists &&
           samefile(found.identity, file.identity());
}
