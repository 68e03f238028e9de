#include "convertmapdata.hpp"

#include "files/links.hpp"
#include "pair/lock.hpp"
#include "pair/ownnames.hpp"
#include "maptable.hpp"
#include "pair/leftovers.hpp"
#include "pair/paircommit.hpp"
#include "files/paths.hpp"
#include "cli/wording.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A file no table may replace, looked up from the working folder: where it leads and which file
// it is, unknown where it leads nowhere.
guardedfile guardof(const folderhandle& working, const char* name)
{
    guardedfile guarded;
    try {
        const followedname leads = followlinks(working, name, "cannot read");
        guarded.leadsto = leads.path;
        // Where no link is left to follow, the file as it was described is the one there.
        platform::entry found = leads.found;
        if ((leads.described ||
             !platform::systemcalls().describeat(leads.folder.at(), leads.name, platform::follow::link, found)) &&
            found.exists) {
            guarded.identity = found.identity;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A link that may not be followed is compared as the name it is, since nothing is
        // opened through it here.
        guarded.leadsto = name;
        guarded.identity = identityof(name);
    }
    return guarded;
}

// Whether two files on one filesystem are told apart by their identities alone: a view through
// another path (seenthroughanotherpath) shows its files on a filesystem of its own.
bool onefilesystem(const fileidentity& a, const fileidentity& b)
{
    return isnumbered(a) && isnumbered(b) && a.volume == b.volume;
}

// Whether the new table would replace that file: the same file, or the same seen through another
// path.
bool wouldreplace(const pendingfile& pending, const std::string& leadsto, const fileidentity& identity)
{
    if (!pending.original().exists || !isidentifiable(identity)) {
        return false;
    }
    if (samefile(pending.original().identity, identity) || onefilesystem(pending.original().identity, identity)) {
        return samefile(pending.original().identity, identity);
    }
    return !leadsto.empty() &&
           seenthroughanotherpath(filenameof(pending.temporary()), pending.destination(), leadsto, identity);
}

bool leadtoonefile(const pendingfile& a, const pendingfile& b)
{
    if (samedestination(a, b)) {
        return true;
    }
    if (onefilesystem(a.folderidentity(), b.folderidentity())) {
        return false;
    }
    return seenthroughanotherpath(filenameof(a.temporary()), a.destination(), b.destination(), b.original().identity);
}

} // namespace

mapsource readmapsource(const char* sourcepath)
{
    const folderhandle current(".");
    return readmapsource(current, sourcepath);
}

mapsource readmapsource(const folderhandle& from, const char* sourcepath)
{
    mapsource source;
    const followedname leads = followlinks(from, sourcepath, "cannot open");
    source.file = openforreading(leads, sourcepath);
    source.leadsto = leads.path;
    source.length = source.file.size();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(source.length, fullsourcelength));
    source.used.resize(wanted);
    readexactly(source.file, 0, source.used.data(), wanted);
    return source;
}

std::vector<unsigned char> buildmactable(const unsigned char* source, std::uint32_t length, fieldorder order)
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
        if (order == fieldorder::reversed) {
            // Reversing in the table rather than in the source keeps a cut-off field right:
            // a field byte missing from the source is 0x00 here and lands where its mirror
            // position says, as every other missing byte would.
            std::reverse(target + fieldoffset, target + fieldoffset + fieldlength);
        }
    }
    return table;
}

namespace {

pendingfile writetable(pendingfile pending, const std::vector<unsigned char>& table, const guardedfile& insertedinto)
{
    if (wouldreplace(pending, insertedinto.leadsto, insertedinto.identity)) {
        throw std::runtime_error(pending.name() +
                                 " is the file the tables are inserted into (the same file): a table must not "
                                 "replace it");
    }
    writeat(pending.file(), 0, table.data(), table.size());
    pending.finish();
    return pending;
}

} // namespace

std::vector<unsigned char> reversefields(std::vector<unsigned char> table)
{
    for (std::size_t start = 0; start + tablerecordlength <= table.size(); start += tablerecordlength) {
        const auto field = table.begin() + static_cast<std::ptrdiff_t>(start + fieldoffset);
        std::reverse(field, field + fieldlength);
    }
    return table;
}

pendingfile convertmapdata(const mapsource& source, const std::string& targetpath, fieldorder order,
                           const guardedfile& insertedinto, const folderlocks* locks)
{
    pendingfile pending(targetpath, locks);
    if (wouldreplace(pending, source.leadsto, source.file.identity())) {
        throw std::runtime_error(targetpath + " is " + source.file.name() +
                                 " itself (the same file): a table must not replace its own source");
    }
    return writetable(std::move(pending),
                      buildmactable(source.used.data(), static_cast<std::uint32_t>(source.used.size()), order),
                      insertedinto);
}

// The names may have been changed to lead elsewhere since their folders were locked.
void requirelocked(const pendingfile& pending, const folderlocks& lock)
{
    // Replacing the lock file would let two runs hold two files, and the last remove a table.
    if (islockfilename(filenameof(pending.destination()))) {
        throw std::runtime_error(pending.name() + " leads to " + pending.destination() +
                                 ", the file runs take turns through: a table must not replace it");
    }
    if (lock.held() && lock.holding(folderof(pending.destination()), pending.folderidentity()) == nullptr) {
        throw std::runtime_error(pending.name() + " was changed to lead into another folder while tabcraft ran: no "
                                                  "table was changed (run tabcraft again)");
    }
}

namespace {

std::vector<std::string> commitboth(const tablepair& pair, pendingfile variant0, pendingfile variant1,
                                    const folderlocks& lock, const openfile& opened, const platform::facts& facts,
                                    const pairmarker& marker)
{
    requirelocked(variant0, lock);
    requirelocked(variant1, lock);
    if (leadtoonefile(variant0, variant1)) {
        throw std::runtime_error(pairnames(pair) + " lead to one and the same file: each table needs its own");
    }
    return commitpair(std::move(variant0), std::move(variant1), lock, opened, facts, marker);
}

// The marker is the interrupted run's whole new second table, synced before its first visible
// change; a length that is not a table's is a marker that cannot be trusted.
std::vector<unsigned char> readmarkedtable(const openfile& marked)
{
    if (marked.size() != tablelength) {
        throw std::runtime_error("it holds " + quantity(marked.size(), "byte") + ", not the " +
                                 std::to_string(tablelength) + " of a table");
    }
    std::vector<unsigned char> table(tablelength);
    readexactly(marked, 0, table.data(), table.size());
    requiresamelength(marked, "being read");
    return table;
}

// Where the source cannot be read, a pair that tabcraft marked is made whole from its marker by
// the same commit, rather than left for a user to undo by hand (which could mix the pair). The
// job asked for, converting the source, is still not done: the run fails, saying what it did.
mapconversion mendfrommarker(const tablepair& pair, const pairmarker& marker, const char* sourcepath,
                             const std::string& unread, const guardedfile& insertedinto, const folderlocks& lock,
                             const platform::facts& facts)
{
    openfile marked;
    std::vector<unsigned char> variant1table;
    try {
        marked = openmarker(marker);
        variant1table = readmarkedtable(marked);
        // Closed before the commit renames over it: Windows replaces no file held open.
        closefile(marked);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        throw std::runtime_error(unread + "; " + pairnames(pair) + " stay marked unfinished by " + marker.path +
                                 ", from which they cannot be made whole (" + failure.what() + "): put a " +
                                 sourcepath + " in this folder and run tabcraft again");
    }
    pendingfile variant0 = writetable(pendingfile(pair.variant0, &lock), reversefields(variant1table), insertedinto);
    pendingfile variant1 = writetable(pendingfile(pair.variant1, &lock), variant1table, insertedinto);
    mapconversion done;
    // No file is left open to sync the filesystem through; the commit opens one of its own
    // where it needs one.
    done.notices = commitboth(pair, std::move(variant0), std::move(variant1), lock, openfile(), facts, marker);
    done.unfinished = unread + "; made " + pairnames(pair) + " whole from " + marker.path +
                      ", as the interrupted tabcraft that marked them would have: tabgraft can insert them now";
    return done;
}

// Where maps.dat cannot be read and nothing is marked, a run killed while it cleared up after the
// pair was made whole may have left the old tables' copies: cleared here, under the lock, so that
// the run ends with the pair and nothing else, as a finished one does.
void clearleftoversof(const tablepair& pair, const folderlocks& lock)
{
    if (!lock.held()) {
        return;
    }
    std::vector<leftoverplace> places;
    for (const std::string& name : {pair.variant0, pair.variant1}) {
        const lockedname* locked = lock.find(name);
        if (locked == nullptr || !locked->followed) {
            continue;
        }
        const folderhandle& folder = lock.folders[locked->lock].handle();
        const bool listable = folder.readable() || folder.unreadablebecause() == std::errc::function_not_supported;
        places.push_back({folder.at(), listable, locked->destination});
    }
    sweepleftovers(places);
}

} // namespace

mapconversion convertmaptables(const char* sourcepath, const tablepair& pair, const char* insertionpath,
                               const std::function<void(const std::string&)>& waiting, const platform::facts& facts)
{
    // Taken before the first temporary exists, so that what another run left is known to be
    // left over, never still in use.
    lockrequest turn;
    turn.names = {pair.variant0, pair.variant1};
    turn.mode = lockmode::exclusive;
    turn.busy = pairnames(pair) + " have been locked by another run or program for " +
                std::to_string(lockpatienceseconds) +
                " seconds: no table was changed (run tabcraft again once it is done)";
    turn.waiting = waiting;
    // Tarvolen is only compared with, never opened, so it is looked at before the lock; the
    // working folder is opened once, for it, the lock and maps.dat.
    folderhandle working(".");
    const guardedfile insertedinto = guardof(working, insertionpath);
    const folderlocks lock = lockfolders(turn, std::move(working));
    const pairmarker marker = findmarker(pair, &lock);
    if (marker.kind == markerkind::foreign) {
        throw std::runtime_error(describeforeignmarker(pair, marker));
    }
    std::optional<mapsource> source;
    try {
        source = readmapsource(lock.working, sourcepath);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        if (marker.kind == markerkind::absent) {
            clearleftoversof(pair, lock);
            throw;
        }
        return mendfrommarker(pair, marker, sourcepath, failure.what(), insertedinto, lock, facts);
    }
    pendingfile variant0 = convertmapdata(*source, pair.variant0, fieldorder::reversed, insertedinto, &lock);
    pendingfile variant1 = convertmapdata(*source, pair.variant1, fieldorder::kept, insertedinto, &lock);
    // A source replaced by rename meanwhile does not matter: the tables come from the file that
    // was opened. One that changed length under the tool does.
    requiresamelength(source->file, "being read", ": no table was changed");
    mapconversion done;
    done.notices = commitboth(pair, std::move(variant0), std::move(variant1), lock, source->file, facts, marker);
    done.sourcelength = source->length;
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
