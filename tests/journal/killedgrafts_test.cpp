// tabgraft interrupted at every moment, traced with strace: killed at each call of a plain run,
// and each state a power cut could keep of its writes replayed from the trace, for a first
// insertion and for one with an original kept already. After each, Tarvolen holds the old pair
// or the new one whole, or its journal marks it (--check refuses it); the next run ends with the
// new pair, telling a mend in one line; --restore then gives back the Tarvolen from before the
// first insertion. Skipped where strace is missing or cannot trace here, and for tools run
// through a launcher or an emulator.

#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const keptname = ".Tarvolen.original";
const char* const mendline = "tabgraft: an earlier insertion into Tarvolen was cut short; it was finished first\n";
const char* const closedline = "tabgraft: an earlier insertion into Tarvolen was cut short before it changed "
                               "Tarvolen, which was left as it was\n";

// The Tarvolen before any insertion, the pair inserted first where an original is kept
// already, and the new pair in the tables.
struct graftfolder {
    bytes target = maketarget(standardtarget);
    bytes first0 = bytes(tablelength, 0x33);
    bytes first1 = bytes(tablelength, 0x44);
    bytes new0 = bytes(tablelength, 0xa7);
    bytes new1 = bytes(tablelength, 0x5c);

    // Without an original kept, or with the first pair inserted by an undisturbed run.
    void prepare(bool kept, const std::filesystem::path& aside) const
    {
        std::filesystem::remove(keptname);
        writebytes("Tarvolen", target);
        if (kept) {
            writebytes("maps.dat.mac.0", first0);
            writebytes("maps.dat.mac.1", first1);
            const programrun first = runtool(tabgraftprogram(), aside);
            ASSERT_EQ(first.status, 0) << first.err;
        }
        writebytes("maps.dat.mac.0", new0);
        writebytes("maps.dat.mac.1", new1);
    }

    bytes old(bool kept) const { return kept ? withtables(target, first0, first1) : target; }
    bytes fresh() const { return withtables(target, new0, new1); }
};

class GraftKilled : public InjectedFault, public ::testing::WithParamInterface<bool> {};

bool killableat(const tracedcall& call)
{
    static const std::set<std::string> memorycalls{"brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise"};
    return call.name != "execve" && memorycalls.count(call.name) == 0 &&
           call.line.find("</proc/") == std::string::npos && call.line.find("<pipe:") == std::string::npos;
}

TEST_P(GraftKilled, AtAnyCallLeavesTarvolenWholeOrMarkedAndTheNextRunMendsItFirst)
{
    if (const std::string why = whykilledrunsdrift(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool kept = GetParam();
    const graftfolder folder;
    folder.prepare(kept, aside);
    const std::vector<tracedcall> calls = tracecalls(tabgraftprogram(), aside);
    int marked = 0;

    for (const tracedcall& call : calls) {
        if (!killableat(call)) {
            continue;
        }
        SCOPED_TRACE("killed at " + call.line);
        folder.prepare(kept, aside);
        const programrun killed =
            runprogram(straced({"-o", "/dev/null", "-e",
                                "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.occurrence)},
                               tabgraftprogram()),
                       aside);
        ASSERT_EQ(killed.status, -1) << "the run was not killed";
        const bytes after = readbytes("Tarvolen");

        const programrun checked = runtool(tabgraftprogram(), aside, {"--check"});
        const bool cut = checked.err.find("was cut short") != std::string::npos;
        if (cut) {
            ++marked;
            EXPECT_EQ(checked.status, 1);
            EXPECT_TRUE(samebytes(readbytes("Tarvolen"), after)) << "the check mended";
        } else {
            EXPECT_TRUE(after == folder.old(kept) || after == folder.fresh()) << "a mixed pair, unmarked";
        }
        const programrun next = runtool(tabgraftprogram(), aside);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.out, "Mapdata inserted.\n");
        EXPECT_TRUE(next.err == (cut ? mendline : "") || (cut && next.err == closedline)) << next.err;
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), folder.fresh()));
        const programrun restored = runtool(tabgraftprogram(), aside, {"--restore"});
        EXPECT_EQ(restored.status, 0) << restored.err;
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), folder.target)) << "the original was not given back";
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
    EXPECT_GT(marked, 0) << "some kills fall between the first write into Tarvolen and the journal's closing";
}

INSTANTIATE_TEST_SUITE_P(Insertions, GraftKilled, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "OriginalKept" : "First"); });

// What a power cut could keep of a traced run: a file's bytes written since its last sync may
// each be on the disk or not, and the kept file's name only once its folder is synced after it
// was made. Every such state is made in a folder of its own and met by tabgraft in-process.
class GraftPowerCut : public InjectedFault, public ::testing::WithParamInterface<bool> {
protected:
    struct write {
        bool kept; // into the kept file, else into Tarvolen
        std::uint64_t offset;
        bytes data;
    };

    struct disk {
        bytes target;
        bytes kept;
        bool keptnamed = false;
    };

    // The bytes of the write whose call is at lines[at], from strace's dump after it.
    static bytes dumped(const std::vector<std::string>& lines, std::size_t at)
    {
        bytes data;
        for (std::size_t next = at + 1; next < lines.size() && lines[next].rfind(" | ", 0) == 0; ++next) {
            for (std::size_t column = 0; column < 16; ++column) {
                const std::size_t from = 10 + column * 3 + (column >= 8 ? 1 : 0);
                if (from + 2 > lines[next].size() || lines[next][from] == ' ') {
                    break;
                }
                data.push_back(static_cast<unsigned char>(std::stoul(lines[next].substr(from, 2), nullptr, 16)));
            }
        }
        return data;
    }

    static void apply(disk& state, const write& each)
    {
        bytes& file = each.kept ? state.kept : state.target;
        if (file.size() < each.offset + each.data.size()) {
            file.resize(static_cast<std::size_t>(each.offset + each.data.size()));
        }
        std::copy(each.data.begin(), each.data.end(), file.begin() + static_cast<std::ptrdiff_t>(each.offset));
    }

    // Every subset of the unsynced writes (and of the kept file's name, where not yet durable)
    // on top of what is durable, met by tabgraft.
    void meetcuts(const disk& durable, const std::vector<write>& unsynced, bool namepending)
    {
        const std::size_t choices = unsynced.size() + (namepending ? 1 : 0);
        for (std::size_t subset = 0; subset < (std::size_t{1} << choices); ++subset) {
            disk state = durable;
            for (std::size_t at = 0; at < unsynced.size(); ++at) {
                if ((subset >> at & 1) != 0) {
                    apply(state, unsynced[at]);
                }
            }
            if (namepending && (subset >> unsynced.size() & 1) != 0) {
                state.keptnamed = true;
            }
            meet(state);
        }
    }

    void meet(const disk& state)
    {
        const std::string key = std::string(state.target.begin(), state.target.end()) + '\0' +
                                (state.keptnamed ? std::string(state.kept.begin(), state.kept.end()) : "none");
        if (!seen.insert(key).second) {
            return;
        }
        const std::filesystem::path cut = aside / "cut";
        std::filesystem::remove_all(cut);
        std::filesystem::create_directory(cut);
        const enteredfolder entered(cut);
        writebytes("Tarvolen", state.target);
        if (state.keptnamed) {
            writebytes(keptname, state.kept);
        }
        writebytes("maps.dat.mac.0", folder.new0);
        writebytes("maps.dat.mac.1", folder.new1);
        const bool marked = checkfailure().find("was cut short") != std::string::npos;
        EXPECT_TRUE(marked || state.target == folder.old(GetParam()) || state.target == folder.fresh())
            << "a power cut could leave a mixed pair, unmarked";
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), state.target)) << "the check changed Tarvolen";
        EXPECT_EQ(tabgraftfailure(), "");
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), folder.fresh()));
        EXPECT_EQ(restorefailure(), "");
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), folder.target)) << "the original was not given back";
    }

    graftfolder folder;
    std::set<std::string> seen;
};

TEST_P(GraftPowerCut, AtAnyMomentLeavesTarvolenWholeOrMarkedAndSaysDoneOnlyOnceDurable)
{
    const bool kept = GetParam();
    folder.prepare(kept, aside);
    disk durable{readbytes("Tarvolen"), kept ? readbytes(keptname) : bytes{}, kept};
    const std::string trace = (aside / "trace").string();
    const programrun run = runprogram(straced({"-y", "-s", "32", "-o", trace, "-e",
                                               "trace=openat,pwrite64,fsync,fdatasync,write,writev", "-e", "write=all"},
                                              tabgraftprogram()),
                                      aside);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines; // the calls, and the dumps of what each wrote
    std::ifstream traced(trace);
    for (std::string line; std::getline(traced, line);) {
        lines.push_back(line);
    }
    std::vector<write> unsynced;
    bool namepending = false;
    bool told = false;
    const std::regex written("^pwrite64\\(\\d+<([^>]*)>, .*, (\\d+), (\\d+)\\) = \\d+$");
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        const bool onkept = line.find("/.Tarvolen.original>") != std::string::npos;
        std::smatch found;
        if (line.rfind("openat(", 0) == 0 && line.find("O_CREAT") != std::string::npos && onkept) {
            namepending = true;
        } else if (std::regex_match(line, found, written)) {
            unsynced.push_back({onkept, std::stoull(found[3]), dumped(lines, at)});
            ASSERT_EQ(unsynced.back().data.size(), std::stoull(found[2])) << line;
        } else if (line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0) {
            const bool onfolder = line.find("/Tarvolen>") == std::string::npos && !onkept;
            if (onfolder) {
                durable.keptnamed = durable.keptnamed || namepending;
                namepending = false;
            }
            for (auto each = unsynced.begin(); each != unsynced.end();) {
                const bool synced = !onfolder && each->kept == onkept;
                if (synced) {
                    apply(durable, *each);
                }
                each = synced ? unsynced.erase(each) : each + 1;
            }
        } else if (line.rfind("write", 0) == 0 && line.find("Mapdata inserted") != std::string::npos) {
            told = true;
            EXPECT_TRUE(samebytes(durable.target, folder.fresh())) << "told before the new pair was durable";
        } else {
            continue;
        }
        meetcuts(durable, unsynced, namepending);
    }
    EXPECT_TRUE(told);
    EXPECT_GT(seen.size(), 4u) << "the states were replayed";
}

INSTANTIATE_TEST_SUITE_P(Insertions, GraftPowerCut, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "OriginalKept" : "First"); });

} // namespace
