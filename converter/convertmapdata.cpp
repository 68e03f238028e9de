#include "convertmapdata.hpp"

#include "links.hpp"
#include "lock.hpp"
#include "maptable.hpp"
#include "paths.hpp"
#include "wording.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

// Where a name leads, for comparing files only: a link that may not be followed is compared as
// the name it is, since nothing is opened through it here.
std::string wherenameleads(const char* name)
{
    try {
        return followlinks(name, "cannot read");
    } catch (const std::exception&) {
        return name;
    }
}

// Whether the new table would replace that file: the same file, or the same seen through another
// path.
bool wouldreplace(const replacement& pending, const std::string& leadsto, const fileidentity& identity)
{
    if (!pending.original.exists) {
        return false;
    }
    return samefile(pending.original.identity, identity) ||
           (!leadsto.empty() && seenthroughanotherpath(pending.staged, pending.destination, leadsto, identity));
}

bool leadtoonefile(const replacement& a, const replacement& b)
{
    return samedestination(a, b) || seenthroughanotherpath(a.staged, a.destination, b.destination, b.original.identity);
}

} // namespace

mapsource readmapsource(const char* sourcepath)
{
    mapsource source;
    source.file = openforreading(sourcepath);
    source.leadsto = wherenameleads(sourcepath);
    source.length = source.file.size();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(source.length, fullsourcelength));
    source.used.resize(wanted);
    readexactly(source.file, 0, source.used.data(), wanted);
    return source;
}

std::vector<unsigned char> buildmactable(const unsigned char* source, std::uint32_t length, bool keepbyteorder)
{
    std::vector<unsigned char> table(tablelength, 0x00);
    for (std::uint32_t record = 0; record < tablerecordcount; ++record) {
        const std::uint32_t start = record * sourcerecordlength;
        if (start >= length) {
            break;
        }
        const std::uint32_t present = std::min(tablerecordlength, length - start);
        unsigned char* const target = table.data() + std::size_t{record} * tablerecordlength;
        std::copy_n(source + start, present, target);
        if (!keepbyteorder) {
            // Reversing in the table rather than in the source keeps a cut-off field right:
            // a field byte missing from the source is 0x00 here and lands where its mirror
            // position says, as every other missing byte would.
            std::reverse(target + fieldoffset, target + fieldoffset + fieldlength);
        }
    }
    return table;
}

replacement convertmapdata(const mapsource& source, const char* targetpath, bool keepbyteorder,
                           const guardedfile& insertedinto)
{
    replacement pending = beginreplacement(targetpath);
    if (wouldreplace(pending, source.leadsto, source.file.identity())) {
        throw std::runtime_error(std::string(targetpath) + " is " + source.file.name() +
                                 " itself (the same file): a table must not replace its own source");
    }
    if (wouldreplace(pending, insertedinto.leadsto, insertedinto.identity)) {
        throw std::runtime_error(std::string(targetpath) +
                                 " is the file the tables are inserted into (the same file): a table must not "
                                 "replace it");
    }
    const std::vector<unsigned char> table =
        buildmactable(source.used.data(), static_cast<std::uint32_t>(source.used.size()), keepbyteorder);
    writeat(pending.file, 0, table.data(), table.size());
    finishreplacement(pending);
    return pending;
}

// The names may have been changed to lead elsewhere since their folders were locked.
void requirelocked(const replacement& pending, const folderlocks& lock)
{
    // Replacing the lock file would let two runs hold two files, and the last remove a table.
    if (filenameof(pending.destination) == lockfilename) {
        throw std::runtime_error(pending.name + " leads to " + pending.destination +
                                 ", the file runs take turns through: a table must not replace it");
    }
    if (lock.held() && !lock.covers(pending.destination)) {
        throw std::runtime_error(pending.name + " was changed to lead into another folder while tabcraft ran: no "
                                                "table was changed (run tabcraft again)");
    }
}

mapconversion convertmaptables(const char* sourcepath, const char* variant0path, const char* variant1path,
                               const char* insertionpath, const std::function<void(const std::string&)>& waiting)
{
    // Taken before the first temporary exists, so that what another run left is known to be
    // left over, never still in use.
    lockrequest turn;
    turn.names = {variant0path, variant1path};
    turn.mode = lockmode::exclusive;
    turn.busy = std::string(variant0path) + " and " + variant1path +
                " have been in use by another run of tabcraft or tabgraft for " + std::to_string(lockpatienceseconds) +
                " seconds: no table was changed (run tabcraft again once it is done)";
    turn.waiting = waiting;
    const folderlocks lock = lockfolders(turn);
    const mapsource source = readmapsource(sourcepath);
    const guardedfile insertedinto{wherenameleads(insertionpath), identityof(insertionpath)};
    replacement variant0 = convertmapdata(source, variant0path, false, insertedinto);
    replacement variant1 = convertmapdata(source, variant1path, true, insertedinto);
    requirelocked(variant0, lock);
    requirelocked(variant1, lock);
    if (leadtoonefile(variant0, variant1)) {
        throw std::runtime_error(std::string(variant0path) + " and " + variant1path +
                                 " lead to one and the same file: each table needs its own");
    }
    // A source replaced by rename meanwhile does not matter: the tables come from the file that
    // was opened. One that changed length under the tool does.
    requiresamelength(source.file, "being read", ": no table was changed");
    mapconversion done;
    done.durability = commitreplacements({&variant0, &variant1}, lock);
    done.sourcelength = source.length;
    return done;
}

std::string describemapsource(const char* sourcepath, std::uint64_t length)
{
    if (length == fullsourcelength) {
        return {};
    }
    const std::uint64_t wholerecords = length / sourcerecordlength;
    const std::uint64_t partialbytes = length % sourcerecordlength;
    std::string line = std::string(sourcepath) + " holds " + quantity(wholerecords, "whole record");
    if (partialbytes != 0) {
        line += " and " + quantity(partialbytes, "byte") + " more";
    }
    line += ", not " + quantity(tablerecordcount, "record") + ": ";

    if (length > fullsourcelength) {
        return line + "ignored the " + quantity(length - fullsourcelength, "byte") + " after the last record";
    }
    const std::uint64_t copied =
        wholerecords * tablerecordlength + std::min<std::uint64_t>(partialbytes, tablerecordlength);
    const std::uint64_t zerofilled = tablelength - copied;
    if (zerofilled == 0) {
        return line + "both tables are complete all the same";
    }
    return line + "filled " + quantity(zerofilled, "byte") + " of each table with 0x00";
}
