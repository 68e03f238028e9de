// The helpers of the tests of runs that take turns (turns.hpp).

#include "turns.hpp"

using std::filesystem::path;

// The line of a run that waits for a tabcraft, the process given.
std::string waitingline(pid_t holder)
{
    return "tabcraft: another run of tabcraft (process " + std::to_string(holder) +
           ") is using maps.dat.mac.0 and maps.dat.mac.1\n";
}

// Where the holder's name cannot be told (Windows).
const char* const waitinglineunnamed =
    "tabcraft: another run of tabcraft or tabgraft is using maps.dat.mac.0 and maps.dat.mac.1\n";

bytes sourcemarked(unsigned char mark)
{
    bytes source = makesource(95 * 200);
    std::fill(source.begin() + 64, source.begin() + 68, mark);
    return source;
}

// Both tables as tabcraft makes them from the source.
void writepair(const path& folder, const bytes& source)
{
    writebytes((folder / "maps.dat.mac.0").string(), table(source, false));
    writebytes((folder / "maps.dat.mac.1").string(), table(source, true));
}

const char* describe(pairstate state)
{
    return state == pairstate::whole ? "whole" : state == pairstate::marked ? "marked unfinished" : "mixed";
}

// What is at the names in the folder: one pair from one of the sources, a pair marked
// unfinished, or anything else (half of one pair beside half of another, unmarked).
pairstate pairin(const path& folder, const std::vector<bytes>& sources)
{
    if (exists((folder / ".maps.dat.mac.1.pending").string())) {
        return pairstate::marked;
    }
    const bytes variant0 = readbytes((folder / "maps.dat.mac.0").string());
    const bytes variant1 = readbytes((folder / "maps.dat.mac.1").string());
    for (const bytes& source : sources) {
        if (variant0 == table(source, false) && variant1 == table(source, true)) {
            return pairstate::whole;
        }
    }
    return pairstate::mixed;
}

// A command started in a folder other than the test's own.
runningprogram startin(const path& folder, const std::vector<std::string>& command, const path& output)
{
    const enteredfolder entered(folder);
    return startprogram(command, output);
}

// The calls a held tool may be stopped at, by every name they have on one system or another.
bool holdable(const std::string& name)
{
    static const std::set<std::string> names = {"openat", "open",     "flock",    "fsync",  "fdatasync", "renameat2",
                                                "rename", "renameat", "unlinkat", "unlink", "pwrite64"};
    return names.count(name) != 0;
}

// The calls of a plain run where another run meeting it matters: its lock, its files, its
// renames, removals and syncs.
std::vector<tracedcall> stepsof(const std::vector<tracedcall>& calls)
{
    std::vector<tracedcall> steps;
    for (const tracedcall& call : calls) {
        const bool onpair = call.line.find("maps.dat") != std::string::npos || call.name == "flock" ||
                            call.name == "fsync" || call.name == "fdatasync";
        if (holdable(call.name) && onpair) {
            steps.push_back(call);
        }
    }
    return steps;
}
