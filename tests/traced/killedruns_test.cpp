// tabcraft interrupted at every moment, traced with strace: killed at each call of a plain run
// and of a run that makes a marked pair whole without maps.dat, and each state a power cut could
// keep of either replayed from the trace. Skipped where strace is missing or cannot trace here,
// and for tools run through a launcher or an emulator.

#include "convertmapdata.hpp"
#include "maptable.hpp"
#include "files/paths.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// Runs the command in another folder, with its output in a folder of its own there.
programrun runin(const std::filesystem::path& folder, const std::vector<std::string>& command,
                 const std::filesystem::path& outputfolder)
{
    const enteredfolder entered(folder);
    return runprogram(command, outputfolder);
}

// Follows each line's advice without maps.dat in another folder (followadvicewithoutmapsdat).
::testing::AssertionResult followadvicein(const std::filesystem::path& folder,
                                          const std::filesystem::path& outputfolder)
{
    const enteredfolder entered(folder);
    return followadvicewithoutmapsdat(outputfolder);
}

void copyfolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::remove_all(to);
    std::filesystem::create_directory(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy(entry.path(), to / entry.path().filename(), std::filesystem::copy_options::copy_symlinks);
    }
}

// Whether the run is killed at the traced call: not where strace starts the tool (execve, where
// it does not inject), nor at a sanitizer's own look at the process, nor at a call on memory
// alone, which a sanitizer's allocator makes more or fewer times from run to run and which
// leaves the files as the next call on them finds them.
bool killableat(const tracedcall& call)
{
    static const std::set<std::string> memorycalls{"brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise"};
    return call.name != "execve" && memorycalls.count(call.name) == 0 &&
           call.line.find("</proc/") == std::string::npos && call.line.find("<pipe:") == std::string::npos;
}

// tabcraft run in the current folder and killed by strace at the call.
programrun killtabcraftat(const tracedcall& call, const std::filesystem::path& outputfolder)
{
    return runprogram(straced({"-o", "/dev/null", "-e",
                               "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.occurrence)},
                              tabcraftprogram()),
                      outputfolder);
}

// tabgraft run in a copy of the current folder (aside/copy), and Tarvolen there after it.
struct graftedcopy {
    programrun run;
    bytes installed;
};

graftedcopy graftcopy(const std::filesystem::path& aside)
{
    copyfolder(".", aside / "copy");
    graftedcopy grafted;
    grafted.run = runin(aside / "copy", toolcommand(tabgraftprogram()), aside / "copyoutput");
    grafted.installed = readbytes((aside / "copy" / "Tarvolen").string());
    return grafted;
}

// tabcraft killed at every call of a plain run, one after the other. After each kill, tabgraft
// (in a copy of the folder) inserts a pair that one run made whole, or refuses and changes
// nothing; with maps.dat gone (in another copy), each line's advice ends in a whole pair
// inserted, the new one wherever the pair was marked; and the next tabcraft ends with the new
// pair and nothing else.
TEST_F(InjectedFault, TabcraftKilledAtAnyCallNeverLeavesAPairThatTabgraftInstallsMixed)
{
    if (const std::string why = whykilledrunsdrift(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    const auto prepare = [&] {
        preparetabcraft();
        writebytes("Tarvolen", target);
    };
    prepare();
    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside);
    const bytes oldinstalled = withtables(target, oldvariant0, oldvariant1);
    const bytes newinstalled = withtables(target, table(source, false), table(source, true));
    std::vector<std::string> clean = pairfolder();
    clean.insert(clean.begin(), "Tarvolen");
    std::filesystem::create_directory(aside / "copy");
    std::filesystem::create_directory(aside / "copyoutput");
    std::filesystem::create_directory(aside / "nomapsoutput");
    int refusals = 0;

    for (const tracedcall& call : calls) {
        if (!killableat(call)) {
            continue;
        }
        SCOPED_TRACE("killed at " + call.line);
        prepare();
        ASSERT_EQ(killtabcraftat(call, aside).status, -1) << "the run was not killed";

        const graftedcopy grafted = graftcopy(aside);
        if (grafted.run.status == 0) {
            EXPECT_TRUE(grafted.installed == oldinstalled || grafted.installed == newinstalled)
                << "a mixed pair was inserted";
        } else {
            ++refusals;
            EXPECT_EQ(grafted.run.status, 1);
            EXPECT_EQ(grafted.run.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
            EXPECT_TRUE(samebytes(grafted.installed, target));
        }

        copyfolder(".", aside / "nomaps");
        EXPECT_TRUE(followadvicein(aside / "nomaps", aside / "nomapsoutput"));
        const bytes followed = readbytes((aside / "nomaps" / "Tarvolen").string());
        EXPECT_TRUE(followed == newinstalled || (grafted.run.status == 0 && followed == oldinstalled))
            << "the advice without maps.dat did not end in a whole pair, or a marked one was not made new";

        const programrun mended = runtool(tabcraftprogram(), aside);
        EXPECT_EQ(mended.status, 0) << mended.err;
        EXPECT_EQ(namesin("."), clean);
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.0"), table(source, false)));
        EXPECT_TRUE(samebytes(readbytes("maps.dat.mac.1"), table(source, true)));
    }
    EXPECT_GT(refusals, 0) << "some kills fall between the first change and the last";
}

// A pair marked by an interrupted run, with maps.dat gone: the old pair and the marker holding
// the new second table, as a run killed after its mark leaves them.
void preparemarkedwithoutmapsdat(const bytes& source)
{
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
    writebytes(".maps.dat.mac.1.pending", table(source, true));
}

// The run that makes a marked pair whole from its marker, killed at every call in turn: after
// each kill, tabgraft (in a copy) inserts the new pair or refuses, and each line's advice then
// ends in the new pair inserted.
TEST_F(InjectedFault, TabcraftMendingWithoutMapsDatKilledAtAnyCallAlwaysEndsWhole)
{
    if (const std::string why = whykilledrunsdrift(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    const auto prepare = [&] {
        preparemarkedwithoutmapsdat(source);
        writebytes("Tarvolen", target);
    };
    prepare();
    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside, {}, 1);
    const bytes newinstalled = withtables(target, table(source, false), table(source, true));
    std::filesystem::create_directory(aside / "copy");
    std::filesystem::create_directory(aside / "copyoutput");
    int refusals = 0;
    int insertions = 0;

    for (const tracedcall& call : calls) {
        if (!killableat(call)) {
            continue;
        }
        SCOPED_TRACE("killed at " + call.line);
        for (const std::string& name : namesin(".")) {
            std::filesystem::remove(name);
        }
        prepare();
        ASSERT_EQ(killtabcraftat(call, aside).status, -1) << "the run was not killed";

        const graftedcopy grafted = graftcopy(aside);
        if (grafted.run.status == 0) {
            ++insertions;
            EXPECT_TRUE(samebytes(grafted.installed, newinstalled)) << "a pair that is not the new one was inserted";
        } else {
            ++refusals;
            EXPECT_EQ(grafted.run.err, "tabgraft: " + std::string(unfinishedrefusal) + "\n");
            EXPECT_TRUE(samebytes(grafted.installed, target));
        }

        EXPECT_TRUE(followadvicewithoutmapsdat(aside));
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), newinstalled));
        // A later run, still without maps.dat, fails for it, and ends with the new pair and
        // nothing else, whatever the killed one left while it cleared up.
        const programrun later = runtool(tabcraftprogram(), aside);
        EXPECT_EQ(later.status, 1);
        EXPECT_EQ(later.err.rfind("tabcraft: cannot open maps.dat in ", 0), 0u) << later.err;
        EXPECT_EQ(namesin("."),
                  (std::vector<std::string>{".Tarvolen.original", "Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
    EXPECT_GT(refusals, 0) << "some kills fall before the last rename";
    EXPECT_GT(insertions, 0) << "some kills fall after it";
}

// What a power cut could keep of a tabcraft run, replayed from a trace of the run: a name change
// is on the disk only once the folder is synced after it (before that, any of the changes since
// the last folder sync may or may not be there), and a file's bytes only once the file is synced
// after its last write. In every state a cut could leave, tabgraft either meets the marker and
// refuses, or finds a pair that one run made whole; and once the tool says "File converted.",
// the disk holds the new pair and nothing else.
class PowerCut : public InjectedFault {
protected:
    enum class content { source, old0, old1, new0, new1, unsynced };

    struct file {
        content bytes;
        bool synced;
    };

    using names = std::map<std::string, int>; // name -> file

    struct change {
        std::string from; // empty: a name made or removed
        std::string to;   // empty: a name removed
        int file = -1;
        int other = -1; // the file at from after an exchange, else -1
    };

    static void apply(names& folder, const change& each)
    {
        if (!each.from.empty()) {
            folder.erase(each.from);
        }
        if (each.other >= 0) {
            folder[each.from] = each.other;
        }
        if (!each.to.empty()) {
            folder[each.to] = each.file;
        }
    }

    static std::vector<std::string> quoted(const std::string& line)
    {
        std::vector<std::string> found;
        const std::regex text("\"([^\"]*)\"");
        for (auto at = std::sregex_iterator(line.begin(), line.end(), text); at != std::sregex_iterator(); ++at) {
            found.push_back((*at)[1]);
        }
        return found;
    }

    // The name in the test's folder that a descriptor shown by strace -y stands for; "." for the
    // folder itself, empty for anything elsewhere.
    std::string descriptorname(const std::string& line) const
    {
        std::smatch match;
        if (!std::regex_search(line, match, std::regex("^[a-z0-9_]+\\(\\d+<([^>]*)>"))) {
            return {};
        }
        const std::filesystem::path path = match[1].str();
        if (path == folder) {
            return ".";
        }
        return path.parent_path() == folder ? path.filename().string() : std::string();
    }

    void replay(std::vector<file> files, names current, int status, const std::string& toldtext);

    std::filesystem::path folder;
};

TEST_F(PowerCut, AtAnyMomentOfTabcraftLeavesAMarkedOrAWholePair)
{
    preparetabcraft();
    replay({{content::source, true}, {content::old0, true}, {content::old1, true}},
           {{"maps.dat", 0}, {"maps.dat.mac.0", 1}, {"maps.dat.mac.1", 2}}, 0, "File converted");
}

// The same of a run that makes a marked pair whole from its marker, maps.dat gone: the marker
// stands until the last rename, and the line comes once the new pair alone is on the disk.
TEST_F(PowerCut, AtAnyMomentOfTabcraftMendingWithoutMapsDatLeavesAMarkedOrTheNewPair)
{
    preparemarkedwithoutmapsdat(makesource(fullsourcelength));
    replay({{content::old0, true}, {content::old1, true}, {content::new1, true}},
           {{"maps.dat.mac.0", 0}, {"maps.dat.mac.1", 1}, {".maps.dat.mac.1.pending", 2}}, 1,
           "tabcraft: cannot open maps.dat");
}

// Replays a traced run of tabcraft, which must end with the status given, from the files and
// names on the disk before it; its line, the write holding toldtext, must come once all is durable.
void PowerCut::replay(std::vector<file> files, names current, int status, const std::string& toldtext)
{
    folder = std::filesystem::current_path();
    const std::size_t untouched = current.count("maps.dat") + 2; // maps.dat and the pair, at the end
    const std::vector<tracedcall> calls = tracecalls(tabcraftprogram(), aside, {}, status);

    names durable = current;
    std::vector<change> unsynced;
    int states = 0;
    bool told = false;

    const auto contentof = [&files](const names& state, const std::string& name) {
        const auto found = state.find(name);
        if (found == state.end()) {
            return content::unsynced; // no table at all is no whole pair either
        }
        const file& each = files[static_cast<std::size_t>(found->second)];
        return each.synced ? each.bytes : content::unsynced;
    };
    const auto checkcuts = [&](const std::string& after) {
        // Every subset of the unsynced changes, applied in order.
        const std::size_t subsets = std::size_t{1} << unsynced.size();
        for (std::size_t subset = 0; subset < subsets; ++subset) {
            names cut = durable;
            for (std::size_t at = 0; at < unsynced.size(); ++at) {
                if ((subset >> at & 1) != 0) {
                    apply(cut, unsynced[at]);
                }
            }
            ++states;
            if (cut.count(".maps.dat.mac.1.pending") != 0) {
                continue; // tabgraft refuses
            }
            const auto pair = std::make_pair(contentof(cut, "maps.dat.mac.0"), contentof(cut, "maps.dat.mac.1"));
            EXPECT_TRUE(pair == std::make_pair(content::old0, content::old1) ||
                        pair == std::make_pair(content::new0, content::new1))
                << "a power cut after " << after << " could leave a pair that is not one";
        }
    };

    for (const tracedcall& call : calls) {
        const std::string& line = call.line;
        if (line.find(") = 0") == std::string::npos && line.find(") = ") != std::string::npos &&
            call.name != "openat" && call.name != "open" && call.name.find("pwrite") == std::string::npos &&
            call.name != "write" && call.name != "writev") {
            continue; // failed calls change nothing
        }
        const std::vector<std::string> texts = quoted(line);
        if ((call.name == "openat" || call.name == "open") && line.find("O_CREAT") != std::string::npos) {
            const std::string name = filenameof(texts.at(0));
            files.push_back({name.rfind(".maps.dat.mac.0.", 0) == 0 ? content::new0 : content::new1, false});
            unsynced.push_back({"", name, static_cast<int>(files.size()) - 1});
            current[name] = static_cast<int>(files.size()) - 1;
        } else if (call.name.find("pwrite") == 0) {
            files[static_cast<std::size_t>(current.at(descriptorname(line)))].synced = false;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            const std::string name = descriptorname(line);
            if (name == ".") {
                durable = current;
                unsynced.clear();
            } else if (!name.empty()) {
                files[static_cast<std::size_t>(current.at(name))].synced = true;
            }
        } else if (call.name.find("rename") == 0) {
            const std::string from = filenameof(texts.at(0));
            const std::string to = filenameof(texts.at(1));
            const bool swapped = line.find("EXCHANGE") != std::string::npos;
            const change each{from, to, current.at(from), swapped ? current.at(to) : -1};
            apply(current, each);
            unsynced.push_back(each);
        } else if (call.name == "link" || call.name == "linkat") {
            const std::string from = filenameof(texts.at(0));
            const std::string to = filenameof(texts.at(1));
            current[to] = current.at(from);
            unsynced.push_back({"", to, current.at(from)});
        } else if (call.name.find("unlink") == 0) {
            const std::string name = filenameof(texts.at(0));
            current.erase(name);
            unsynced.push_back({name, "", -1});
        } else if (call.name.rfind("write", 0) == 0 && line.find(toldtext) != std::string::npos) {
            told = true;
            EXPECT_TRUE(unsynced.empty()) << "told before the last change was on the disk";
            EXPECT_EQ(durable.size(), untouched) << "something besides maps.dat and the pair stays behind";
        }
        checkcuts(line);
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(contentof(durable, "maps.dat.mac.0"), content::new0);
    EXPECT_EQ(contentof(durable, "maps.dat.mac.1"), content::new1);
    EXPECT_GT(states, static_cast<int>(calls.size())) << "the changes were replayed";
}
