#include "insertmacmapdata.hpp"

#include "journaledinsertion.hpp"

#include "files/links.hpp"
#include "pair/lock.hpp"
#include "files/paths.hpp"
#include "cli/wording.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// What a run gives its user besides its result.
struct told {
    std::vector<std::string> notices;
    std::string* keptline = nullptr; // the check's line about the kept original
};

std::string namesof(const std::vector<macinsertion>& insertions)
{
    std::vector<std::string> names;
    names.reserve(insertions.size());
    for (const macinsertion& each : insertions) {
        names.emplace_back(each.tablepath);
    }
    return namelist(names);
}

// tabcraft marks the pair unfinished from before its first change until its last; a pair so
// marked, or one replaced while it was being read, is never inserted.
void requirefinishedpair(const tablepair& pair, const folderlocks& locks)
{
    const pairmarker marker = findmarker(pair, &locks);
    if (marker.kind == markerkind::foreign) {
        throw std::runtime_error(describeforeignmarker(pair, marker));
    }
    if (marker.kind == markerkind::marker) {
        // The one safe step: tabcraft makes the pair whole, from maps.dat or from the marker.
        throw std::runtime_error(pairnames(pair) +
                                 " are unfinished: an interrupted tabcraft left them so and marked "
                                 "them with " +
                                 marker.path + "; run tabcraft again in this folder to make them whole, then tabgraft");
    }
}

// The folder the lock found a name to lead into, held, and the file's name there; nullptr where
// the lock could not follow it.
const folderlock* lockedfolderof(const folderlocks& locks, const std::string& name, std::string& filename)
{
    const lockedname* found = locks.find(name);
    if (found == nullptr || !found->followed || found->lock >= locks.folders.size()) {
        return nullptr;
    }
    filename = found->filename;
    return &locks.folders[found->lock];
}

// A table opened in the folder the lock holds for it, where its name led, named as given.
openfile opentable(const folderlocks& locks, const std::string& name)
{
    const lockedname* found = locks.find(name);
    if (found == nullptr || !found->followed || found->lock >= locks.folders.size()) {
        return openforreading(locks.working, name);
    }
    const followedname leadsto{found->destination, locks.folders[found->lock].handle().borrow(), found->filename,
                               found->found, found->described};
    return openforreading(leadsto, name);
}

// A second look at the names, through the folders held: where no lock could be had, or a run
// that does not meet it (through another view of the folder), only this shows a pair replaced.
void requireunchanged(const std::vector<macinsertion>& insertions, const std::vector<mactable>& tables,
                      const folderlocks& locks)
{
    for (std::size_t at = 0; at < tables.size(); ++at) {
        std::string filename;
        const folderlock* folder = lockedfolderof(locks, insertions[at].tablepath, filename);
        const bool same = folder != nullptr ? stillleadsto(folder->handle(), filename, tables[at].file)
                                            : stillleadsto(insertions[at].tablepath, tables[at].file);
        // Where the filesystem cannot tell one file from another, nothing here can.
        if (isidentifiable(tables[at].file.identity()) && !same) {
            throw std::runtime_error(namesof(insertions) +
                                     " were replaced while being read (by tabcraft?), so they may not be one pair: "
                                     "nothing was changed (run tabgraft again)");
        }
    }
}

// seen: the length the name showed for the file, where it showed one.
std::string lengthchange(const openfile& target, std::uint64_t furthest, std::optional<std::uint64_t> seen)
{
    const std::uint64_t now = seen ? *seen : measurefile(target);
    if (now == target.size()) {
        return {};
    }
    std::string line = target.name() + " changed length while being updated (" + quantity(target.size(), "byte") +
                       ", now " + std::to_string(now) + ")";
    if (now == furthest && now < target.size()) {
        // The writes at the offsets made a file that another program had cut long again.
        line = target.name() + " was cut short by another program while being updated: it had " +
               quantity(target.size(), "byte") + ", and writing the tables made it " + std::to_string(now) +
               " bytes long again";
    }
    return line;
}

std::string stretchof(const mactable& table)
{
    const std::uint64_t length = table.file.size();
    std::string text =
        table.file.name() + " (" + std::to_string(length) + " bytes at offset " + std::to_string(table.insertoffset);
    if (length != 0) {
        text += ", up to " + std::to_string(table.insertoffset + length - 1);
    }
    return text + ")";
}

void requirefit(const mactable& table, const openfile& target)
{
    if (samefile(table.file.identity(), target.identity())) {
        throw std::runtime_error(table.file.name() + " is " + target.name() +
                                 " itself (the same file): a file cannot be inserted into itself");
    }
    if (!tablefits(table.file.size(), target.size(), table.insertoffset)) {
        throw std::runtime_error(table.file.name() + " (" + std::to_string(table.file.size()) +
                                 " bytes) does not fit in " + target.name() + " (" + std::to_string(target.size()) +
                                 " bytes) at offset " + std::to_string(table.insertoffset));
    }
}

// A second table must not write over part of the first.
void requireapart(const std::vector<mactable>& tables, const openfile& target)
{
    for (std::size_t first = 0; first < tables.size(); ++first) {
        for (std::size_t second = first + 1; second < tables.size(); ++second) {
            const mactable& a = tables[first];
            const mactable& b = tables[second];
            if (stretchesoverlap(a.insertoffset, a.file.size(), b.insertoffset, b.file.size())) {
                throw std::runtime_error(stretchof(a) + " would run into " + stretchof(b) + " in " + target.name());
            }
        }
    }
}

// One file at two table names would be inserted twice, as both.
void requiredistinct(const std::vector<macinsertion>& insertions, const std::vector<mactable>& tables)
{
    for (std::size_t first = 0; first < tables.size(); ++first) {
        for (std::size_t second = first + 1; second < tables.size(); ++second) {
            if (samefile(tables[first].file.identity(), tables[second].file.identity())) {
                throw std::runtime_error(namelist({insertions[first].tablepath, insertions[second].tablepath}) +
                                         " lead to one and the same file: each table needs its own");
            }
        }
    }
}

// The offset in the target of the first byte of the table's stretch that is not the table's,
// if any. Only that stretch of the target is read, whatever its size.
std::optional<std::uint64_t> firstdifference(const mactable& table, const openfile& target)
{
    const std::uint64_t length = table.file.size();
    std::vector<unsigned char> stretch(static_cast<std::size_t>(std::min<std::uint64_t>(tablebufferlength, length)));
    std::vector<unsigned char> buffer(table.held ? 0 : stretch.size());
    for (std::uint64_t done = 0; done < length;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(stretch.size(), length - done));
        readexactly(target, table.insertoffset + done, stretch.data(), chunk);
        if (!table.held) {
            readexactly(table.file, done, buffer.data(), chunk);
        }
        const unsigned char* expected = table.held ? table.bytes.data() + done : buffer.data();
        const auto end = stretch.begin() + static_cast<std::ptrdiff_t>(chunk);
        if (const auto differs = std::mismatch(stretch.begin(), end, expected).first; differs != end) {
            return table.insertoffset + done + static_cast<std::uint64_t>(differs - stretch.begin());
        }
        done += chunk;
    }
    if (!table.held) {
        requiresamelength(table.file, "being read");
    }
    return std::nullopt;
}

void requireinplace(const std::vector<mactable>& tables, const openfile& target)
{
    for (const mactable& table : tables) {
        if (const std::optional<std::uint64_t> offset = firstdifference(table, target)) {
            throw std::runtime_error(table.file.name() + " is not in place in " + target.name() +
                                     ": they first differ at offset " + std::to_string(*offset) + " (byte " +
                                     std::to_string(*offset - table.insertoffset) + " of the table)");
        }
    }
}

// The tables' turn: shared with other readers; tabcraft waits until the tables are read. Where
// no lock can be had, the checks after reading stand in for it.
folderlocks locktables(const std::vector<macinsertion>& insertions, const char* targetpath,
                       const std::function<void(const std::string&)>& waiting, const folderhandle& working)
{
    lockrequest turn;
    for (const macinsertion& each : insertions) {
        turn.names.emplace_back(each.tablepath);
    }
    turn.mode = lockmode::shared;
    turn.busy = namesof(insertions) + " have been locked by another run or program for " +
                std::to_string(lockpatienceseconds) + " seconds: " + targetpath +
                " was left as it was (run tabgraft again once it is done)";
    turn.waiting = waiting;
    turn.mustturn = false;
    return lockfolders(turn, working.borrow());
}

// Held from before the first write until the sync, so that two runs never mix their pairs; a
// comparison waits for a run that writes.
void lockforjob(const openfile& target, insertmode mode, const std::function<void(const std::string&)>& waiting)
{
    locktarget(target, mode == insertmode::compare ? lockmode::shared : lockmode::exclusive,
               target.name() + " has been locked by another run or program for " + std::to_string(lockpatienceseconds) +
                   " seconds: it was left as it was (run tabgraft again once it is done)",
               waiting);
    requiresamelength(target, "being checked");
}

// The tables opened and read, and checked against each other and the target.
std::vector<mactable> readtables(const std::vector<macinsertion>& insertions, const openfile& target,
                                 const tablepair* pair, const folderlocks& locks)
{
    std::vector<mactable> tables;
    for (const macinsertion& each : insertions) {
        tables.push_back(readmactable(opentable(locks, each.tablepath), each.insertoffset));
        requirefit(tables.back(), target);
    }
    requiredistinct(insertions, tables);
    requireapart(tables, target);
    if (pair != nullptr) {
        requirefinishedpair(*pair, locks);
    }
    requireunchanged(insertions, tables, locks);
    return tables;
}

// Two empty tables match any target: nothing would have been compared.
void requiresomethingtocompare(const std::vector<macinsertion>& insertions, const std::vector<mactable>& tables)
{
    if (std::all_of(tables.begin(), tables.end(), [](const mactable& table) { return table.file.size() == 0; })) {
        throw std::runtime_error(namesof(insertions) + " are empty: there is nothing to compare with " +
                                 "the stretches of the target");
    }
}

void writeinplace(const std::vector<mactable>& tables, const openfile& target, keptfile* kept)
{
    for (const mactable& table : tables) {
        insertmacmapdata(table, target);
    }
    syncfile(target);
    if (kept != nullptr) {
        recordinplace(*kept, tables, target);
    }
}

// Another program may put a new file at the name while the tables are written into the one it
// led to (a rename over it, as updaters and editors save): the job is then not done where the
// user will look for it.
std::vector<std::uint64_t> finishwriting(openfile& target, const std::vector<mactable>& tables,
                                         const followedname& leadsto)
{
    const std::optional<std::uint64_t> seen = requirestillnamed(leadsto.folder, leadsto.name, target, true);
    std::uint64_t furthest = 0;
    std::vector<std::uint64_t> lengths;
    for (const mactable& table : tables) {
        furthest = std::max(furthest, table.insertoffset + table.file.size());
        lengths.push_back(table.file.size());
    }
    const std::string changed = lengthchange(target, furthest, seen);
    if (!changed.empty()) {
        throw std::runtime_error(changed);
    }
    closefile(target);
    return lengths;
}

// The kept file of a pair's target, with a cut insertion mended first (a comparison refuses
// it), before the pair is checked.
std::unique_ptr<keptfile> findkept(const followedname& leadsto, const openfile& target, insertmode mode, told& given)
{
    auto kept = std::make_unique<keptfile>(leadsto, mode == insertmode::compare ? platform::access::read
                                                                                : platform::access::update);
    if (kept->state() == keptstate::underway) {
        if (mode == insertmode::compare) {
            throw std::runtime_error(describecut(*kept, target));
        }
        mendcutinsertion(*kept, target, given.notices);
    }
    return kept;
}

// The insertion itself, all or nothing with the journal or in place without it, or with compare
// the same checks and a comparison that writes nothing; for a pair, refused while the pair is
// marked unfinished, checked before the tables are opened and again once they are read.
std::vector<std::uint64_t> insertchecked(const std::vector<macinsertion>& insertions, const char* targetpath,
                                         const tablepair* pair, const std::function<void(const std::string&)>& waiting,
                                         insertmode mode, told& given)
{
    // The working folder is this run's own, so that Tarvolen's folder stays open (it may be that
    // one) once the tables' folders are let go of.
    const folderhandle working(".");
    folderlocks lock = locktables(insertions, targetpath, waiting, working);
    const followedname leadsto = followlinks(working, targetpath, "cannot open");
    openfile target =
        mode == insertmode::compare ? openforreading(leadsto, targetpath) : openforupdate(leadsto, targetpath);
    // Taken while the tables' folder is held, so that no tabcraft can replace the pair between
    // this run's wait for another and its reading of the tables.
    lockforjob(target, mode, waiting);
    const std::unique_ptr<keptfile> kept = pair != nullptr ? findkept(leadsto, target, mode, given) : nullptr;
    if (pair != nullptr) {
        requirefinishedpair(*pair, lock);
    }
    const std::vector<mactable> tables = readtables(insertions, target, pair, lock);
    if (std::all_of(tables.begin(), tables.end(), [](const mactable& table) { return table.held; })) {
        lock.release(); // tabcraft may replace the tables now: this run holds their bytes
    }
    if (mode == insertmode::compare) {
        requiresomethingtocompare(insertions, tables);
        if (kept != nullptr && given.keptline != nullptr) {
            *given.keptline = describekept(*kept, target); // told after the comparison's result
        }
        requireinplace(tables, target);
        static_cast<void>(requirestillnamed(leadsto.folder, leadsto.name, target, false));
        return {};
    }
    if (mode == insertmode::journaled && kept != nullptr) {
        insertjournaled(*kept, tables, target, given.notices);
    } else {
        writeinplace(tables, target, kept.get());
    }
    return finishwriting(target, tables, leadsto);
}

} // namespace

bool tablefits(std::uint64_t tablesize, std::uint64_t targetsize, std::uint32_t insertoffset)
{
    // Subtracting rather than adding: no sum can wrap, whatever the sizes.
    return insertoffset <= targetsize && tablesize <= targetsize - insertoffset;
}

bool stretchesoverlap(std::uint32_t offseta, std::uint64_t lengtha, std::uint32_t offsetb, std::uint64_t lengthb)
{
    if (lengtha == 0 || lengthb == 0) {
        return false;
    }
    return offseta <= offsetb ? offsetb - offseta < lengtha : offseta - offsetb < lengthb;
}

mactable readmactable(const char* tablepath, std::uint32_t insertoffset)
{
    return readmactable(openforreading(tablepath), insertoffset);
}

mactable readmactable(openfile file, std::uint32_t insertoffset)
{
    mactable table;
    table.file = std::move(file);
    table.insertoffset = insertoffset;
    const std::uint64_t length = table.file.size();
    if (length <= tablebufferlength) {
        table.held = true;
        table.bytes.resize(static_cast<std::size_t>(length));
        readexactly(table.file, 0, table.bytes.data(), table.bytes.size());
        requiresamelength(table.file, "being read");
    }
    return table;
}

void insertmacmapdata(const mactable& table, const openfile& target)
{
    if (table.held) {
        writeat(target, table.insertoffset, table.bytes.data(), table.bytes.size());
        return;
    }
    std::vector<unsigned char> buffer(tablebufferlength);
    const std::uint64_t length = table.file.size();
    for (std::uint64_t done = 0; done < length;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(tablebufferlength, length - done));
        readexactly(table.file, done, buffer.data(), chunk);
        writeat(target, table.insertoffset + done, buffer.data(), chunk);
        done += chunk;
    }
    requiresamelength(table.file, "being read");
}

std::vector<std::uint64_t> insertmactables(const std::vector<macinsertion>& insertions, const char* targetpath,
                                           const std::function<void(const std::string&)>& waiting)
{
    told given;
    return insertchecked(insertions, targetpath, nullptr, waiting, insertmode::inplace, given);
}

std::vector<std::uint64_t> insertpair(const tablepair& pair, const char* targetpath,
                                      const std::function<void(const std::string&)>& waiting, insertmode mode,
                                      std::vector<std::string>* notices)
{
    told given;
    std::vector<std::uint64_t> lengths =
        insertchecked({{pair.variant0.c_str(), variant0offset}, {pair.variant1.c_str(), variant1offset}}, targetpath,
                      &pair, waiting, mode, given);
    if (notices != nullptr) {
        notices->insert(notices->end(), given.notices.begin(), given.notices.end());
    }
    return lengths;
}

void checkpair(const tablepair& pair, const char* targetpath, const std::function<void(const std::string&)>& waiting,
               std::string* keptline)
{
    told given;
    given.keptline = keptline;
    insertchecked({{pair.variant0.c_str(), variant0offset}, {pair.variant1.c_str(), variant1offset}}, targetpath, &pair,
                  waiting, insertmode::compare, given);
}

void restoreoriginal(const char* targetpath, std::vector<std::string>& notices,
                     const std::function<void(const std::string&)>& waiting)
{
    const folderhandle working(".");
    const followedname leadsto = followlinks(working, targetpath, "cannot open");
    openfile target = openforupdate(leadsto, targetpath);
    lockforjob(target, insertmode::journaled, waiting);
    keptfile kept(leadsto, platform::access::update);
    restorekept(kept, target, notices);
    kept.requirestillnamed(target, true);
    closefile(target);
}

std::string describeinsertedtable(const char* tablepath, std::uint64_t length, std::uint32_t insertoffset)
{
    if (length == tablelength) {
        return {};
    }
    return std::string(tablepath) + " holds " + quantity(length, "byte") + ", not " + std::to_string(tablelength) +
           ": it was inserted with its own length at offset " + std::to_string(insertoffset);
}
