#include "filelayer.hpp"

#include "platformfile.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

// errno (or the system's own error) names the reason; a call that failed without one is still a
// failure.
[[noreturn]] void throwsystemerror(const std::string& what) { throw std::system_error(platform::lasterror(), what); }

std::string describedestination(const replacement& pending)
{
    return pending.destination == pending.name ? pending.name
                                               : pending.name + " (which leads to " + pending.destination + ")";
}

// A FIFO, a device or a folder is refused with what it is; a regular file passes.
void requireregular(const platform::entry& found, const std::string& what)
{
    if (!found.regular) {
        throw std::runtime_error(what + ": it is " + found.kind + ", not a regular file");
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
    const std::string current = platform::currentfolder();
    return path + " in " + (current.empty() ? std::string("the current folder") : current);
}

openfile openregular(const std::string& path, bool forupdate)
{
    errno = 0;
    const int descriptor = platform::openexisting(path, forupdate);
    if (descriptor < 0) {
        const std::error_code reason = platform::lasterror();
        // Some systems refuse to open a folder at all; say what it is rather than "denied".
        platform::entry found;
        if (platform::describepath(path, found) && found.exists && !found.regular) {
            requireregular(found, "cannot use " + path);
        }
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

// The folder part of a path, "." where it has none.
std::string folderof(const std::string& path)
{
    const std::size_t end = path.find_last_of(platform::separators);
    if (end == std::string::npos) {
        return ".";
    }
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string filenameof(const std::string& path)
{
    const std::size_t end = path.find_last_of(platform::separators);
    return end == std::string::npos ? path : path.substr(end + 1);
}

// For messages: "the current folder" or "the folder X".
std::string describefolder(const std::string& folder)
{
    return folder == "." ? std::string("the current folder") : "the folder " + folder;
}

// For messages that say where: the current folder by its full path where it can be told.
std::string describewhere(const std::string& folder)
{
    const std::string current = folder == "." ? platform::currentfolder() : std::string();
    return current.empty() ? describefolder(folder) : current;
}

// The path of a file of another name in the same folder.
std::string besidepath(const std::string& path, const std::string& name)
{
    const std::size_t end = path.find_last_of(platform::separators);
    return end == std::string::npos ? name : path.substr(0, end + 1) + name;
}

// Follows symbolic links by hand, so that the file replaced is the one the name leads to and
// the links stay links; a name that leads nowhere yet gives the path a new file will take.
std::string followlinks(const std::string& name)
{
    constexpr int mostlinks = 40; // as the kernel allows before ELOOP
    std::string path = name;
    for (int depth = 0; depth < mostlinks; ++depth) {
        std::string target;
        errno = 0;
        if (!platform::readlink(path, target)) {
            if (errno == EINVAL || errno == ENOENT) {
                return path; // not a link, or nothing there yet
            }
            throwsystemerror("cannot replace " + name);
        }
        const bool relative = platform::separators.find(target.front()) == std::string::npos;
        path = relative ? besidepath(path, target) : target;
    }
    throw std::system_error(ELOOP, std::generic_category(), "cannot replace " + name);
}

// Six characters that differ from run to run; a name already taken is simply tried again.
std::string uniquesuffix(unsigned attempt)
{
    static std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&state);
    state += 0x9E3779B97F4A7C15ull + attempt;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    // Lower case letters and digits only, for filesystems that fold case.
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int at = 0; at < 6; ++at) {
        suffix += alphabet[mixed % 36];
        mixed /= 36;
    }
    return suffix;
}

void createtemporary(replacement& pending, const platform::entry& like)
{
    const std::string prefix = besidepath(pending.destination, "." + filenameof(pending.destination) + ".tmp-");
    constexpr unsigned attempts = 100;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::string candidate = prefix + uniquesuffix(attempt);
        errno = 0;
        const int descriptor = platform::createnew(candidate, like);
        if (descriptor >= 0) {
            pending.temporary = candidate;
            pending.file = openfile(descriptor, pending.name, 0, {}); // messages name the table
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throwsystemerror("cannot create a temporary file for " + pending.name + " in " +
                     describewhere(folderof(pending.destination)));
}

} // namespace

bool samefile(const fileidentity& a, const fileidentity& b)
{
    return a.known && b.known && a.volume == b.volume && a.number == b.number;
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
    if (!platform::sync(file.descriptor())) {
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

replacement::~replacement() { discard(); }

replacement::replacement(replacement&& other) noexcept
    : name(std::move(other.name)), destination(std::move(other.destination)),
      destinationexists(other.destinationexists), destinationidentity(other.destinationidentity),
      temporary(std::move(other.temporary)), file(std::move(other.file)), committed(other.committed)
{
    other.temporary.clear();
}

replacement& replacement::operator=(replacement&& other) noexcept
{
    if (this != &other) {
        discard();
        name = std::move(other.name);
        destination = std::move(other.destination);
        destinationexists = other.destinationexists;
        destinationidentity = other.destinationidentity;
        temporary = std::move(other.temporary);
        file = std::move(other.file);
        committed = other.committed;
        other.temporary.clear();
    }
    return *this;
}

void replacement::discard() noexcept
{
    if (file.descriptor() >= 0) {
        platform::closeunchecked(file.release());
    }
    if (!committed && !temporary.empty()) {
        platform::removeunchecked(temporary);
    }
    temporary.clear();
}

replacement beginreplacement(const std::string& name)
{
    replacement pending;
    pending.name = name;
    pending.destination = followlinks(name);
    platform::entry found;
    errno = 0;
    if (!platform::describepath(pending.destination, found)) {
        throwsystemerror("cannot replace " + describedestination(pending));
    }
    if (found.exists) {
        requireregular(found, "cannot replace " + describedestination(pending));
        pending.destinationexists = true;
        pending.destinationidentity = found.identity;
    }
    createtemporary(pending, found);
    return pending;
}

void finishreplacement(replacement& pending)
{
    syncfile(pending.file);
    closefile(pending.file);
}

bool samedestination(const replacement& a, const replacement& b)
{
    if (a.destinationexists || b.destinationexists) {
        return a.destinationexists && b.destinationexists && samefile(a.destinationidentity, b.destinationidentity);
    }
    // Two files yet to be made are one when they take the same name in the same folder.
    platform::entry foldera;
    platform::entry folderb;
    return filenameof(a.destination) == filenameof(b.destination) &&
           platform::describepath(folderof(a.destination), foldera) &&
           platform::describepath(folderof(b.destination), folderb) && samefile(foldera.identity, folderb.identity);
}

void commitreplacements(const std::vector<replacement*>& pending)
{
    std::string replaced; // the names already renamed into place, for a failure's message
    for (replacement* each : pending) {
        const std::string reason = platform::renameover(each->temporary, each->destination);
        if (!reason.empty()) {
            std::string line = "cannot replace " + describedestination(*each) + ": " + reason;
            if (!replaced.empty()) {
                line += "; " + replaced + " was replaced already, so the two are a mixed pair until the next run";
            }
            throw std::runtime_error(line);
        }
        each->committed = true;
        replaced += (replaced.empty() ? "" : " and ") + each->name;
    }
    std::vector<std::string> folders;
    for (const replacement* each : pending) {
        const std::string folder = folderof(each->destination);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) {
            continue; // synced already
        }
        folders.push_back(folder);
        errno = 0;
        if (!platform::syncfolder(folder)) {
            std::string what = "cannot sync ";
            what += describefolder(folder);
            what += " to disk after replacing ";
            what += replaced;
            throwsystemerror(what);
        }
    }
}
