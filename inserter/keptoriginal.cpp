#include "keptoriginal.hpp"

#include "insertmacmapdata.hpp"
#include "pair/ownnames.hpp"
#include "platform/pathparts.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

platform::calls& os() { return platform::systemcalls(); }

constexpr char keptmagic[] = "tabgraft kept 1\n";
constexpr std::size_t magiclength = sizeof keptmagic - 1;
static_assert(magiclength == 16, "the magic fills the header's first 16 bytes");
constexpr std::uint64_t idlestate = 1;
constexpr std::uint64_t underwaystate = 2;
constexpr std::size_t numberlength = 8;
constexpr std::size_t stretchfields = 7;
constexpr std::size_t recordlength = magiclength + std::size_t{4} * numberlength + 2 * stretchfields * numberlength;
static_assert(recordlength == 160, "the layout drawn in keptoriginal.hpp");
static_assert(recordlength + numberlength <= keptheaderlength, "the header fits its sector");

void putnumber(std::vector<unsigned char>& bytes, std::size_t& at, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8) {
        bytes[at++] = static_cast<unsigned char>(value >> shift);
    }
}

std::uint64_t takenumber(const unsigned char* bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 8) {
        value |= std::uint64_t{bytes[at++]} << shift;
    }
    return value;
}

void requiresuccess(const std::error_code& error, const std::string& what)
{
    if (error) {
        throw std::system_error(error, what);
    }
}

// Whether two identities can tell whether they are one file: both by number, or both by path.
bool comparable(const fileidentity& a, const fileidentity& b)
{
    return (isnumbered(a) && isnumbered(b)) || (!a.resolvedpath.empty() && !b.resolvedpath.empty());
}

} // namespace

namespace {

constexpr std::uint64_t checksumprime = 0x100000001b3ull;

std::uint64_t addword(std::uint64_t running, const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < 8; ++byte) {
        value |= std::uint64_t{bytes[byte]} << (8 * byte);
    }
    return (((running << 29) | (running >> 35)) ^ value) * checksumprime;
}

} // namespace

void checksummer::add(const unsigned char* bytes, std::size_t length)
{
    std::size_t at = 0;
    while (held != 0 && at < length) {
        partial[held++] = bytes[at++];
        if (held == partial.size()) {
            running = addword(running, partial.data());
            held = 0;
        }
    }
    for (; at + partial.size() <= length; at += partial.size()) {
        running = addword(running, bytes + at);
    }
    for (; at < length; ++at) {
        partial[held++] = bytes[at];
    }
}

std::uint64_t checksummer::value() const
{
    std::uint64_t sum = running;
    for (std::size_t at = 0; at < held; ++at) {
        sum = (sum ^ partial[at]) * checksumprime;
    }
    return sum;
}

std::uint64_t checksum(const unsigned char* bytes, std::size_t length)
{
    checksummer sum;
    sum.add(bytes, length);
    return sum.value();
}

std::vector<unsigned char> encoderecord(const keptrecord& record)
{
    std::vector<unsigned char> bytes(keptheaderlength);
    std::memcpy(bytes.data(), keptmagic, magiclength);
    std::size_t at = magiclength;
    putnumber(bytes, at, record.underway ? underwaystate : idlestate);
    putnumber(bytes, at, record.targetlength);
    putnumber(bytes, at, record.redoat);
    putnumber(bytes, at, record.originalat);
    for (const keptstretch& each : record.stretches) {
        for (const std::uint64_t value : {each.offset, each.length, each.originalsum, each.lastsum, each.redolength,
                                          each.redosum, each.beforesum}) {
            putnumber(bytes, at, value);
        }
    }
    putnumber(bytes, at, checksum(bytes.data(), recordlength));
    return bytes;
}

bool decoderecord(const unsigned char* bytes, std::size_t length, keptrecord& record)
{
    if (length < keptheaderlength || std::memcmp(bytes, keptmagic, magiclength) != 0) {
        return false;
    }
    std::size_t at = recordlength;
    if (takenumber(bytes, at) != checksum(bytes, recordlength)) {
        return false;
    }
    at = magiclength;
    const std::uint64_t state = takenumber(bytes, at);
    record.underway = state == underwaystate;
    record.targetlength = takenumber(bytes, at);
    record.redoat = takenumber(bytes, at);
    record.originalat = takenumber(bytes, at);
    for (keptstretch& each : record.stretches) {
        for (std::uint64_t* value : {&each.offset, &each.length, &each.originalsum, &each.lastsum, &each.redolength,
                                     &each.redosum, &each.beforesum}) {
            *value = takenumber(bytes, at);
        }
    }
    return state == idlestate || state == underwaystate;
}

void addfile(checksummer& sum, const openfile& file, std::uint64_t offset, std::uint64_t length)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(tablebufferlength, length)));
    for (std::uint64_t done = 0; done < length;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        readexactly(file, offset + done, buffer.data(), chunk);
        sum.add(buffer.data(), chunk);
        done += chunk;
    }
}

std::uint64_t filesum(const openfile& file, std::uint64_t offset, std::uint64_t length)
{
    checksummer sum;
    addfile(sum, file, offset, length);
    return sum.value();
}

keptfile::keptfile(const followedname& leadsto, platform::access mode)
    : targetfile(leadsto.name), keptpath(keptbeside(leadsto.path)), where(leadsto.folder.borrow())
{
    keptfilename = filenameof(keptpath);
    openkept(mode);
}

void keptfile::requirestillnamed(const openfile& target, bool written) const
{
    static_cast<void>(::requirestillnamed(where, targetfile, target, written));
}

std::optional<std::uint64_t> requirestillnamed(const folderhandle& folder, const std::string& filename,
                                               const openfile& target, bool written)
{
    const std::string& name = target.name();
    const std::string during = written ? "while the tables were written" : "while it was being opened";
    platform::entry named;
    if (const std::error_code error = os().describeat(folder.at(), filename, platform::follow::nolink, named)) {
        throw std::system_error(
            error, "cannot tell whether " + name + " is still the file opened " +
                       (written ? "(the tables were written into that file and synced)" : "(nothing was written)"));
    }
    if (named.exists && !comparable(named.identity, target.identity())) {
        return std::nullopt; // where the filesystem cannot tell one file from another, nothing here can
    }
    if (named.exists && samefile(named.identity, target.identity())) {
        return named.size;
    }
    if (!named.exists) {
        throw std::runtime_error(name + " was removed " + during + ": " +
                                 (written ? "they went into the file that was removed" : "nothing was written") +
                                 " (run tabgraft again once " + name + " is back)");
    }
    throw std::runtime_error(name + " was replaced by another file " + during + ": " +
                             (written ? "they went into the file it replaced, not into the " + name + " there now"
                                      : std::string("nothing was written")) +
                             " (run tabgraft again)");
}

void keptfile::openkept(platform::access mode)
{
    int descriptor = -1;
    const std::error_code error = os().openexisting(where.at(), keptfilename, mode, descriptor);
    if (error == std::errc::no_such_file_or_directory) {
        return;
    }
    requiresuccess(error, "cannot open " + keptpath);
    platform::entry opened;
    if (const std::error_code described = os().describeopen(descriptor, opened)) {
        platform::closeunchecked(descriptor);
        throw std::system_error(described, "cannot open " + keptpath);
    }
    file = openfile(descriptor, keptpath, opened.size, opened.identity);
    if (!opened.regular) {
        throw std::runtime_error(keptpath + " is " + opened.kind + ", not tabgraft's kept original");
    }
    requiresuccess(os().makeblocking(descriptor, mode), "cannot open " + keptpath);
    if (opened.size == 0) {
        return; // made by a run cut short before it wrote anything: nothing is kept in it
    }
    std::vector<unsigned char> header(keptheaderlength);
    const bool whole = opened.size >= keptheaderlength &&
                       readat(file, 0, header.data(), header.size()) == header.size() &&
                       decoderecord(header.data(), header.size(), kept);
    found = !whole ? keptstate::damaged : kept.underway ? keptstate::underway : keptstate::idle;
}

void keptfile::writerecord(const keptrecord& record, bool sync)
{
    const std::vector<unsigned char> header = encoderecord(record);
    writeat(file, 0, header.data(), header.size());
    if (sync) {
        syncfile(file);
    }
    kept = record;
    found = record.underway ? keptstate::underway : keptstate::idle;
}

void keptfile::readkept(std::uint64_t offset, unsigned char* bytes, std::size_t length) const
{
    readexactly(file, offset, bytes, length);
}

void keptfile::createempty()
{
    if (file.descriptor() >= 0) {
        remove();
    }
    int descriptor = -1;
    requiresuccess(os().createnewat(where.at(), keptfilename, descriptor), "cannot make " + keptpath);
    file = openfile(descriptor, keptpath, 0, fileidentity{});
}

void keptfile::finishnew(const keptrecord& record, const openfile& target)
{
    givetargetattributes(target);
    syncnewfile(file);
    // The name too must be on the disk before Tarvolen is touched.
    syncname();
    kept = record;
    found = record.underway ? keptstate::underway : keptstate::idle;
}

void keptfile::abandonnew() noexcept
{
    platform::closeunchecked(file.release());
    static_cast<void>(os().removeat(where.at(), keptfilename));
    found = keptstate::none;
}

// Tarvolen's owner and group where the user may give them, and its permission bits, those of
// the group only where the group could be given: the kept bytes are Tarvolen's, readable by
// whoever may read Tarvolen and by no one else. Where the system keeps no owners or modes, the
// file stays its maker's, open to them alone.
void keptfile::givetargetattributes(const openfile& target)
{
    platform::entry like;
    if (os().describeopen(target.descriptor(), like)) {
        return;
    }
    unsigned mode = like.mode & 0777u;
    if (os().changeowner(file.descriptor(), like.owner, like.group) &&
        os().changeowner(file.descriptor(), platform::unchangedid, like.group)) {
        mode &= ~0070u;
    }
    static_cast<void>(os().changemode(file.descriptor(), mode | 0600u));
}

// A folder that can only be searched (mode 0333) is made durable with its whole filesystem,
// through a file open on it; one that cannot be opened at all is the platform's to keep
// (Windows writes names through).
void keptfile::syncname()
{
    std::error_code error;
    if (where.readable()) {
        error = os().syncfolder(where.at().descriptor);
    } else if (where.at().descriptor >= 0) {
        const int through = file.descriptor() >= 0 ? file.descriptor() : -1;
        error = through >= 0 ? os().syncfilesystem(through) : std::error_code();
    }
    if (error && error != std::errc::function_not_supported) {
        throw std::system_error(error, "cannot sync the folder of " + keptpath + " to disk");
    }
}

void keptfile::remove()
{
    // A folder that can only be searched is synced through the file, kept open until then;
    // elsewhere it is closed first, since Windows removes no file that is open.
    const bool throughfile = !where.readable() && where.at().descriptor >= 0;
    if (!throughfile) {
        platform::closeunchecked(file.release());
    }
    requiresuccess(os().removeat(where.at(), keptfilename), "cannot remove " + keptpath);
    syncname();
    platform::closeunchecked(file.release());
    found = keptstate::none;
}
