#include "journaledinsertion.hpp"

#include "maptable.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

#if defined(_WIN32)
constexpr const char* inplaceword = "/in-place";
constexpr const char* restoreword = "/restore";
#else
constexpr const char* inplaceword = "--in-place";
constexpr const char* restoreword = "--restore";
#endif

using sums = std::array<std::uint64_t, 2>;

void copybytes(const openfile& from, std::uint64_t fromoffset, const openfile& to, std::uint64_t tooffset,
               std::uint64_t length)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(tablebufferlength, length)));
    for (std::uint64_t done = 0; done < length;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        readexactly(from, fromoffset + done, buffer.data(), chunk);
        writeat(to, tooffset + done, buffer.data(), chunk);
        done += chunk;
    }
}

void addtable(checksummer& sum, const mactable& table)
{
    if (table.held) {
        sum.add(table.bytes.data(), table.bytes.size());
    } else {
        addfile(sum, table.file, 0, table.file.size());
    }
}

// What the kept stretches of Tarvolen hold now.
sums stretchsums(const keptrecord& record, const openfile& target)
{
    sums now{};
    for (std::size_t at = 0; at < now.size(); ++at) {
        now[at] = filesum(target, record.stretches[at].offset, record.stretches[at].length);
    }
    return now;
}

bool holdseach(const keptrecord& record, const sums& now, std::uint64_t keptstretch::*which)
{
    return now[0] == record.stretches[0].*which && now[1] == record.stretches[1].*which;
}

// Whether the kept file's original stretches are whole, as its header describes them.
bool originalwhole(const keptfile& kept)
{
    const keptrecord& record = kept.record();
    const std::uint64_t first = record.stretches[0].length;
    if (kept.handle().size() < record.originalat + first + record.stretches[1].length) {
        return false;
    }
    return filesum(kept.handle(), record.originalat, first) == record.stretches[0].originalsum &&
           filesum(kept.handle(), record.originalat + first, record.stretches[1].length) ==
               record.stretches[1].originalsum;
}

bool redowhole(const keptfile& kept)
{
    const keptrecord& record = kept.record();
    std::uint64_t at = record.redoat;
    for (const keptstretch& each : record.stretches) {
        if (kept.handle().size() < at + each.redolength ||
            filesum(kept.handle(), at, each.redolength) != each.redosum) {
            return false;
        }
        at += each.redolength;
    }
    return true;
}

void writeredo(const keptfile& kept, const keptrecord& record, const openfile& target)
{
    std::uint64_t at = record.redoat;
    for (const keptstretch& each : record.stretches) {
        copybytes(kept.handle(), at, target, each.offset, each.redolength);
        at += each.redolength;
    }
}

// What failed, for a line that goes on to say what was left: a refused allocation is told as
// the tools tell it everywhere.
std::string reasonof(const std::exception& failure)
{
    return dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? "out of memory" : failure.what();
}

// The tables written into Tarvolen and synced: a failure from here on leaves it marked.
template <typename writing> void writemarked(const keptfile& kept, const openfile& target, writing write)
{
    try {
        write();
        syncfile(target);
    } catch (const std::exception& failure) {
        throw std::runtime_error(reasonof(failure) + "; the insertion was cut short and " + kept.name() +
                                 " marks it: the next tabgraft finishes it first");
    }
}

// Once Tarvolen is synced, the journal closed; where that fails, the next run finds the
// insertion whole and closes it, so it is no failure of this job, but it is told.
void settle(keptfile& kept, keptrecord record, std::vector<std::string>* told = nullptr)
{
    record.underway = false;
    try {
        kept.writerecord(record, false);
    } catch (const std::exception& failure) {
        if (told != nullptr) {
            told->push_back(reasonof(failure) + ": the next tabgraft will find the insertion whole");
        }
    }
}

keptrecord freshrecord(const std::vector<mactable>& tables, const openfile& target)
{
    keptrecord record;
    record.targetlength = target.size();
    std::uint64_t kepttotal = 0;
    for (std::size_t at = 0; at < record.stretches.size(); ++at) {
        keptstretch& each = record.stretches[at];
        each.offset = tables[at].insertoffset;
        each.length = keptlengthfor(tables[at].file.size(), tables[at].insertoffset, target.size());
        each.originalsum = filesum(target, each.offset, each.length);
        kepttotal += each.length;
    }
    record.redoat = keptheaderlength;
    record.originalat = keptheaderlength + kepttotal;
    return record;
}

// The bytes under way and what each stretch holds before and after them.
void planredo(keptrecord& record, const std::vector<mactable>& tables, const openfile& target, const sums& before)
{
    record.underway = true;
    for (std::size_t at = 0; at < record.stretches.size(); ++at) {
        keptstretch& each = record.stretches[at];
        const std::uint64_t length = tables[at].file.size();
        each.redolength = length;
        checksummer whole; // the stretch once written: the table, then what follows it there
        addtable(whole, tables[at]);
        each.redosum = whole.value();
        each.beforesum = before[at];
        addfile(whole, target, each.offset + length, each.length - length);
        each.lastsum = whole.value();
    }
}

void writetables(const std::vector<mactable>& tables, const openfile& to, std::uint64_t at)
{
    for (const mactable& table : tables) {
        if (table.held) {
            writeat(to, at, table.bytes.data(), table.bytes.size());
        } else {
            copybytes(table.file, 0, to, at, table.file.size());
        }
        at += table.file.size();
    }
}

void writefresh(keptfile& kept, const keptrecord& record, const std::vector<mactable>& tables, const openfile& target)
{
    try {
        // The header first: a run cut short after it is met as an insertion that never began.
        kept.createempty();
        const std::vector<unsigned char> header = encoderecord(record);
        writeat(kept.handle(), 0, header.data(), header.size());
        writetables(tables, kept.handle(), record.redoat);
        std::uint64_t at = record.originalat;
        for (const keptstretch& each : record.stretches) {
            copybytes(target, each.offset, kept.handle(), at, each.length);
            at += each.length;
        }
        kept.finishnew(record, target);
    } catch (const std::bad_alloc&) {
        kept.abandonnew();
        throw; // nothing was written: out of memory, as anywhere
    } catch (const std::exception& failure) {
        kept.abandonnew();
        throw std::runtime_error(std::string(failure.what()) + ": " + target.name() + " was left as it was (tabgraft " +
                                 inplaceword + " inserts the tables without keeping its original, and without " +
                                 "the promise of all or nothing)");
    }
}

void writereused(keptfile& kept, const keptrecord& record, const std::vector<mactable>& tables, const openfile& target)
{
    try {
        writetables(tables, kept.handle(), record.redoat);
        kept.writerecord(record, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(failure.what()) + ": " + target.name() + " was left as it was");
    }
}

// Whether the kept original stays: it is whole, and the stretches hold what tabgraft last put
// there or the original itself; else why not, as a notice.
bool keepsoriginal(const keptfile& kept, const openfile& target, sums& now, std::vector<std::string>& told)
{
    const std::string anew = ": what " + target.name() + " holds now is kept as its original instead";
    if (kept.state() == keptstate::none) {
        return false;
    }
    // The kept original's own bytes are read only where they are used (restorekept) or
    // reported (describekept): an insertion needs only the header.
    if (kept.state() == keptstate::damaged) {
        told.push_back(kept.name() + " held no whole original (another program changed it, or a run making it " +
                       "was cut short)" + anew);
        return false;
    }
    const keptrecord& record = kept.record();
    now = stretchsums(record, target);
    if (target.size() == record.targetlength &&
        (holdseach(record, now, &keptstretch::lastsum) || holdseach(record, now, &keptstretch::originalsum))) {
        return true;
    }
    told.push_back(target.name() +
                   " was changed by another program since tabgraft last wrote it: what it holds now is kept as its "
                   "original instead");
    return false;
}

// A table longer than the stretch kept for it would write bytes whose original is not kept.
void requirecovered(const keptfile& kept, const std::vector<mactable>& tables, const openfile& target)
{
    for (std::size_t at = 0; at < tables.size(); ++at) {
        const std::uint64_t length = kept.record().stretches[at].length;
        if (tables[at].file.size() > length) {
            throw std::runtime_error(tables[at].file.name() + " (" + std::to_string(tables[at].file.size()) +
                                     " bytes) is longer than the stretch of " + target.name() +
                                     " whose original is kept (" + std::to_string(length) +
                                     " bytes): nothing was written (tabgraft " + restoreword +
                                     " first puts the original back)");
        }
    }
}

} // namespace

std::uint64_t keptlengthfor(std::uint64_t tablesize, std::uint32_t insertoffset, std::uint64_t targetsize)
{
    const std::uint64_t room = targetsize > insertoffset ? targetsize - insertoffset : 0;
    return std::min(std::max<std::uint64_t>(tablelength, tablesize), room);
}

void mendcutinsertion(keptfile& kept, const openfile& target, std::vector<std::string>& told)
{
    const keptrecord& record = kept.record();
    if (target.size() != record.targetlength) {
        throw std::runtime_error(kept.name() + " marks an insertion into " + target.name() +
                                 " that was cut short, but " + target.name() + " has changed length since (" +
                                 std::to_string(record.targetlength) + " bytes, now " + std::to_string(target.size()) +
                                 "): nothing was written (remove " + kept.name() + " to insert anew)");
    }
    const sums now = stretchsums(record, target);
    if (holdseach(record, now, &keptstretch::beforesum)) {
        // Not touched yet: the journal may not be whole, so it is closed, not played.
        keptrecord closed = record;
        for (keptstretch& each : closed.stretches) {
            each.lastsum = each.beforesum;
        }
        if (originalwhole(kept)) {
            settle(kept, closed);
        } else {
            kept.remove(); // it never became a kept original
        }
        told.push_back("an earlier insertion into " + target.name() + " was cut short before it changed " +
                       target.name() + ", which was left as it was");
        return;
    }
    if (!holdseach(record, now, &keptstretch::lastsum)) {
        if (!redowhole(kept)) {
            throw std::runtime_error(kept.name() + " marks an insertion into " + target.name() +
                                     " that was cut short, but its bytes are damaged, so it cannot be finished: "
                                     "nothing was written (run tabgraft " +
                                     std::string(inplaceword) + " to insert the pair anew)");
        }
        writemarked(kept, target, [&] { writeredo(kept, record, target); });
    }
    settle(kept, record, &told);
    told.push_back("an earlier insertion into " + target.name() + " was cut short; it was finished first");
}

void insertjournaled(keptfile& kept, const std::vector<mactable>& tables, const openfile& target,
                     std::vector<std::string>& told)
{
    sums now{};
    const bool keeps = keepsoriginal(kept, target, now, told);
    keptrecord record = keeps ? kept.record() : freshrecord(tables, target);
    if (keeps) {
        requirecovered(kept, tables, target);
        record.redoat = keptheaderlength; // a restore cut short and finished left it at the original
    } else {
        now = {record.stretches[0].originalsum, record.stretches[1].originalsum};
    }
    planredo(record, tables, target, now);
    if (keeps) {
        writereused(kept, record, tables, target);
    } else {
        writefresh(kept, record, tables, target);
    }
    writemarked(kept, target, [&] {
        for (const mactable& table : tables) {
            insertmacmapdata(table, target);
        }
    });
    settle(kept, record, &told);
}

void recordinplace(keptfile& kept, const std::vector<mactable>& tables, const openfile& target)
{
    if (kept.state() != keptstate::idle ||
        !std::equal(tables.begin(), tables.end(), kept.record().stretches.begin(),
                    [](const mactable& table, const keptstretch& each) { return table.file.size() <= each.length; })) {
        return; // the next journaled run tells what it finds
    }
    keptrecord record = kept.record();
    for (std::size_t at = 0; at < record.stretches.size(); ++at) {
        keptstretch& each = record.stretches[at];
        each.lastsum = filesum(target, each.offset, each.length);
    }
    settle(kept, record);
}

void restorekept(keptfile& kept, const openfile& target, std::vector<std::string>& told)
{
    const std::string nothing = ": nothing was written";
    if (kept.state() == keptstate::none) {
        throw std::runtime_error("no original of " + target.name() + " is kept in " + kept.name() + nothing);
    }
    if (kept.state() == keptstate::underway) {
        mendcutinsertion(kept, target, told);
        if (kept.state() == keptstate::none) {
            throw std::runtime_error("no original of " + target.name() + " is kept" + nothing);
        }
    }
    if (kept.state() == keptstate::damaged || !originalwhole(kept)) {
        throw std::runtime_error("the original kept in " + kept.name() + " is damaged" + nothing);
    }
    keptrecord record = kept.record();
    if (target.size() != record.targetlength ||
        !holdseach(record, stretchsums(record, target), &keptstretch::lastsum)) {
        throw std::runtime_error(target.name() + " was changed by another program since tabgraft last wrote it, " +
                                 "so the original kept in " + kept.name() + " may not be its own" + nothing);
    }
    record.underway = true;
    record.redoat = record.originalat;
    for (keptstretch& each : record.stretches) {
        each.redolength = each.length;
        each.redosum = each.originalsum;
        each.beforesum = each.lastsum;
        each.lastsum = each.originalsum;
    }
    kept.writerecord(record, true);
    writemarked(kept, target, [&] { writeredo(kept, record, target); });
    kept.remove();
}

std::string describekept(const keptfile& kept, const openfile& target)
{
    const bool damaged =
        kept.state() == keptstate::damaged || (kept.state() != keptstate::none && !originalwhole(kept));
    switch (damaged ? keptstate::damaged : kept.state()) {
    case keptstate::none: return "No original of " + target.name() + " is kept.";
    case keptstate::damaged: return "The original of " + target.name() + " kept in " + kept.name() + " is damaged.";
    default: return "The original of " + target.name() + " is kept in " + kept.name() + ".";
    }
}

std::string describecut(const keptfile& kept, const openfile& target)
{
    return "an insertion into " + target.name() + " was cut short, and " + kept.name() +
           " marks it: run tabgraft to finish it";
}
