// Speed and memory of the tools beside what a user would otherwise run, measured in one run.
// Each pair of recipes runs alternately, round by round, the order swapped every round; a figure
// is the median of the per-round ratios, since the machines are shared and noisy and an absolute
// time means little. Peak memory is taken by GNU time (%M) around each tool, a small parent,
// since a child started from this larger program could report this program's size.
//
// Beside each tool, the least C program for its job (tabcraftfloor.c), and the system calls of a
// plain run of each, as strace counts them: a figure, not a goal.
//
// usage: tabbench BUILD-FOLDER SOURCE-FOLDER MEMORY-FOLDER DISK-FOLDER [ROUNDS [LARGE-ROUNDS]]
//        tabbench --floor   (in a folder: the floor below tabcraft on a disk, see replacebothdurably)
//        tabbench --graftfloor | --journalfloor   (in a folder: the floors below tabgraft, see
//                                                  insertinplace and insertjournaled)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it only on request

namespace {

namespace fs = std::filesystem;

struct step {
    std::vector<std::string> words;
    fs::path folder; // where it runs
};
using recipe = std::vector<step>; // steps run one after the other, timed together

void runstep(const step& each)
{
    std::vector<char*> argv;
    argv.reserve(each.words.size() + 1);
    for (const std::string& word : each.words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The notices too: a terminal would make the tool that writes one look slower.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, each.folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + each.words.front());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(each.words.front() + " failed in " + each.folder.string());
    }
}

double runrecipe(const recipe& steps)
{
    const auto start = std::chrono::steady_clock::now();
    for (const step& each : steps) {
        runstep(each);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct comparison {
    double ratio; // median of tool / reference
    double toolms;
    double referencems;
};

comparison compare(const recipe& tool, const recipe& reference, int rounds)
{
    runrecipe(tool); // one of each first, for the page cache
    runrecipe(reference);
    std::vector<double> ratios;
    std::vector<double> tooltimes;
    std::vector<double> referencetimes;
    for (int round = 0; round < rounds; ++round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = runrecipe(tool);
            b = runrecipe(reference);
        } else {
            b = runrecipe(reference);
            a = runrecipe(tool);
        }
        ratios.push_back(a / b);
        tooltimes.push_back(a * 1000);
        referencetimes.push_back(b * 1000);
    }
    return {median(ratios), median(tooltimes), median(referencetimes)};
}

// The tool's own peak, in KiB, from GNU time.
long peakkib(const step& tool)
{
    const fs::path report = tool.folder / "peak.txt";
    step timed = tool;
    timed.words.insert(timed.words.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
    runstep(timed);
    std::ifstream in(report);
    long kib = -1;
    if (!(in >> kib)) {
        throw std::runtime_error("GNU time gave no figure for " + tool.words.front());
    }
    fs::remove(report);
    return kib;
}

std::vector<char> readall(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int roundsfrom(int argc, char** argv, int at, int fallback)
{
    if (argc <= at) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(argv[at], &end, 10);
    if (*end != '\0' || value < 1 || value > 100000) {
        throw std::runtime_error(std::string("not a number of rounds: ") + argv[at]);
    }
    return static_cast<int>(value);
}

int missed = 0;

void report(const char* what, const comparison& figure, double goal)
{
    const bool met = figure.ratio <= goal;
    missed += met ? 0 : 1;
    std::printf("| %-52s | %7.3f | %9.2f | %9.2f | <= %-5.2f | %-6s |\n", what, figure.ratio, figure.toolms,
                figure.referencems, goal, met ? "met" : "MISSED");
}

// The two dd calls that write both tables at their offsets, each run directly, no shell.
recipe ddrecipe(const fs::path& folder, const std::string& conversions)
{
    recipe steps;
    for (const auto& [table, offset] : {std::pair{"maps.dat.mac.0", 654656}, std::pair{"maps.dat.mac.1", 1337248}}) {
        steps.push_back({{"dd", std::string("if=") + table, "of=Tarvolen", "bs=1M", "seek=" + std::to_string(offset),
                          "oflag=seek_bytes", "conv=" + conversions, "status=none"},
                         folder});
    }
    return steps;
}

// A folder with the sample files, maps.dat and Tarvolen at the lengths given (the first bytes of
// each as the sample has them, the rest a hole), and both tables made by tabcraft.
fs::path makefolder(const fs::path& under, const std::string& name, const fs::path& build, std::uintmax_t source,
                    std::uintmax_t target)
{
    fs::path folder = under / name;
    fs::create_directories(folder);
    runstep({{(build / "sample/makesample").string(), folder.string()}, under});
    fs::resize_file(folder / "maps.dat", source);
    fs::resize_file(folder / "Tarvolen", target);
    runstep({{(build / "converter/tabcraft").string()}, folder});
    return folder;
}

void require(bool done, const char* what)
{
    if (!done) {
        throw std::runtime_error(std::string("the floor cannot ") + what);
    }
}

// The least that replacing two files durably takes, in one process: for each, a temporary written,
// synced and renamed over it, and the folder synced. tabcraft does this and more: it keeps the old
// tables until both new ones are in place, and marks the pair unfinished meanwhile.
void replacebothdurably()
{
    const std::vector<char> table(18715, 'x');
    for (const char* name : {"floor.0", "floor.1"}) {
        const std::string temporary = std::string(".") + name + ".tmp";
        const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        require(file >= 0, "create its temporary");
        require(pwrite(file, table.data(), table.size(), 0) == static_cast<ssize_t>(table.size()), "write");
        require(fsync(file) == 0, "sync a file");
        require(close(file) == 0, "close a file");
        require(rename(temporary.c_str(), name) == 0, "rename");
        const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        require(folder >= 0 && fsync(folder) == 0 && close(folder) == 0, "sync the folder");
    }
}

// The system calls one run of the step makes, as strace -f -c counts them; -1 where strace cannot
// be run here.
long systemcalls(const step& each)
{
    const fs::path report = each.folder / "calls.txt";
    step traced = each;
    traced.words.insert(traced.words.begin(), {"strace", "-f", "-c", "-o", report.string()});
    try {
        runstep(traced);
    } catch (const std::runtime_error&) {
        return -1;
    }
    std::ifstream in(report);
    long calls = -1;
    for (std::string line; std::getline(in, line);) {
        // "100.00    0.002622          31        83        10 total": the calls are the fourth.
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " total") == 0) {
            std::istringstream words(line);
            std::string percent;
            std::string seconds;
            std::string usecs;
            words >> percent >> seconds >> usecs >> calls;
        }
    }
    fs::remove(report);
    return calls;
}

// One tool beside the least program for its job: the calls of a plain run of each.
struct callsrow {
    const char* what;
    step tool;
    step least;
};

void reportcalls(const std::vector<callsrow>& rows)
{
    std::printf("\n| %-52s | %7s | %9s | %9s |\n", "system calls of one plain run (strace -f -c)", "ratio", "tool",
                "least");
    std::printf("|%s|---------|-----------|-----------|\n", std::string(54, '-').c_str());
    for (const callsrow& row : rows) {
        const long tool = systemcalls(row.tool);
        const long least = systemcalls(row.least);
        if (tool < 0 || least <= 0) {
            std::printf("| %-52s | %7s | %9s | %9s |\n", row.what, "", "no strace", "");
            continue;
        }
        std::printf("| %-52s | %7.2f | %9ld | %9ld |\n", row.what,
                    static_cast<double>(tool) / static_cast<double>(least), tool, least);
    }
}

// Both tables read whole, as the floors below tabgraft need them.
std::vector<char> readtables()
{
    constexpr std::size_t length = 18715;
    std::vector<char> both(2 * length);
    for (std::size_t at = 0; at < 2; ++at) {
        const int table = open(at == 0 ? "maps.dat.mac.0" : "maps.dat.mac.1", O_RDONLY | O_CLOEXEC);
        require(table >= 0 && pread(table, both.data() + at * length, length, 0) == static_cast<ssize_t>(length) &&
                    close(table) == 0,
                "read a table");
    }
    return both;
}

// The two tables written into Tarvolen at their offsets and synced.
void writetables(const std::vector<char>& both)
{
    const int target = open("Tarvolen", O_RDWR | O_CLOEXEC);
    require(target >= 0, "open Tarvolen");
    require(pwrite(target, both.data(), 18715, 654656) == 18715, "write");
    require(pwrite(target, both.data() + 18715, 18715, 1337248) == 18715, "write");
    require(fdatasync(target) == 0 && close(target) == 0, "sync Tarvolen");
}

// The least that tabgraft --in-place does: two writes and one sync, nothing kept.
void insertinplace() { writetables(readtables()); }

// The least that inserting all or nothing takes: a redo journal kept beside Tarvolen receives
// a header and the new pair and is synced; the two writes; one sync; the journal's header
// cleared, unsynced (the next run meets a header still set as an insertion to finish). tabgraft
// does this and more: it keeps the original and checks what the stretches hold.
void insertjournaled()
{
    const std::vector<char> both = readtables();
    std::vector<char> journal(512 + both.size());
    std::copy(both.begin(), both.end(), journal.begin() + 512);
    journal[0] = 1;
    const int file = open(".Tarvolen.floor", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    require(file >= 0, "open its journal");
    require(pwrite(file, journal.data(), journal.size(), 0) == static_cast<ssize_t>(journal.size()), "write");
    require(fdatasync(file) == 0, "sync its journal");
    writetables(both);
    const std::vector<char> cleared(512);
    require(pwrite(file, cleared.data(), cleared.size(), 0) == 512 && close(file) == 0, "clear its journal");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--floor" || std::string(argv[1]) == "--graftfloor" ||
                      std::string(argv[1]) == "--journalfloor")) {
        try {
            const std::string floor = argv[1];
            floor == "--floor" ? replacebothdurably() : floor == "--graftfloor" ? insertinplace() : insertjournaled();
        } catch (const std::exception& failure) {
            static_cast<void>(std::fprintf(stderr, "tabbench: %s\n", failure.what()));
            return 1;
        }
        return 0;
    }
    if (argc < 5) {
        static_cast<void>(std::fprintf(
            stderr, "usage: tabbench BUILD-FOLDER SOURCE-FOLDER MEMORY-FOLDER DISK-FOLDER [ROUNDS [LARGE-ROUNDS]]\n"));
        return 2;
    }
    const fs::path build = fs::absolute(argv[1]);
    const fs::path sourcefolder = fs::absolute(argv[2]);
    const fs::path memory = fs::absolute(argv[3]);
    const fs::path disk = fs::absolute(argv[4]);
    const std::string tabcraft = (build / "converter/tabcraft").string();
    const std::string tabgraft = (build / "inserter/tabgraft").string();
    const std::string tabcraftfloor = (build / "bench/tabcraftfloor").string();
    const std::string converter = (sourcefolder / "bench/convert.py").string();
    const char* const interpreter = std::getenv("TABBENCH_PYTHON");
    const std::string python = interpreter != nullptr && *interpreter != '\0' ? interpreter : "python3";

    try {
        const int rounds = roundsfrom(argc, argv, 5, 200);
        const int largerounds = roundsfrom(argc, argv, 6, 50);
        constexpr std::uintmax_t standardsource = 19000;
        constexpr std::uintmax_t standardtarget = 1400000;
        constexpr std::uintmax_t largesource = std::uintmax_t{1} << 30;
        constexpr std::uintmax_t largetarget = std::uintmax_t{512} << 20;
        const fs::path small = makefolder(memory, "small", build, standardsource, standardtarget);
        const fs::path large = makefolder(memory, "large", build, largesource, largetarget);
        const fs::path ondisk = makefolder(disk, "disk", build, standardsource, standardtarget);

        // The same results first: the Python converter's tables, and the dd recipe's target.
        const fs::path check = makefolder(memory, "check", build, standardsource, standardtarget);
        runstep({{python, converter}, check});
        if (readall(check / "maps.dat.mac.0") != readall(small / "maps.dat.mac.0") ||
            readall(check / "maps.dat.mac.1") != readall(small / "maps.dat.mac.1")) {
            throw std::runtime_error("the Python converter and tabcraft give different tables");
        }
        for (const step& each : ddrecipe(check, "notrunc")) {
            runstep(each);
        }
        runstep({{tabgraft}, small});
        if (readall(check / "Tarvolen") != readall(small / "Tarvolen")) {
            throw std::runtime_error("the dd recipe and tabgraft give different files");
        }

        std::printf("| %-52s | %7s | %9s | %9s | %-8s | %-6s |\n", "comparison", "ratio", "tool ms", "other ms", "goal",
                    "");
        std::printf("|%s|---------|-----------|-----------|----------|--------|\n", std::string(54, '-').c_str());
        report("tabcraft / process floor (true)", compare({{{tabcraft}, small}}, {{{"true"}, small}}, rounds), 1.2);
        report("tabcraft / Python converter", compare({{{tabcraft}, small}}, {{{python, converter}, check}}, rounds),
               0.05);
        report("tabcraft, 1 GiB maps.dat / 19,000-byte maps.dat",
               compare({{{tabcraft}, large}}, {{{tabcraft}, small}}, rounds), 1.2);
        // The dd recipe writes in place, unprotected, as tabgraft --in-place does; tabgraft's
        // promise of all or nothing is measured against its own floor below.
        report("tabgraft --in-place / dd recipe, 1.4 MB Tarvolen, memory",
               compare({{{tabgraft, "--in-place"}, small}}, ddrecipe(small, "notrunc"), rounds), 0.35);
        report("tabgraft --in-place / dd recipe, 512 MiB Tarvolen, mem.",
               compare({{{tabgraft, "--in-place"}, large}}, ddrecipe(large, "notrunc"), rounds), 0.35);
        report("tabgraft, 512 MiB Tarvolen / 1.4 MB Tarvolen",
               compare({{{tabgraft}, large}}, {{{tabgraft}, small}}, rounds), 1.2);
        // The least C program for tabcraft's job writes the same tables, in the same folders.
        report("tabcraft / least C program for its job, memory",
               compare({{{tabcraft}, small}}, {{{tabcraftfloor}, small}}, rounds), 1.2);
        report("tabcraft / least C program for its job, disk",
               compare({{{tabcraft}, ondisk}}, {{{tabcraftfloor}, ondisk}}, largerounds), 1.2);
        report("tabgraft --in-place / dd conv=notrunc,fsync, disk",
               compare({{{tabgraft, "--in-place"}, ondisk}}, ddrecipe(ondisk, "notrunc,fsync"), largerounds), 0.5);
        report("tabcraft / two durable replacements, disk",
               compare({{{tabcraft}, ondisk}}, {{{fs::read_symlink("/proc/self/exe").string(), "--floor"}, ondisk}},
                       largerounds),
               1.5);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const comparison plainfloor =
            compare({{{tabgraft, "--in-place"}, ondisk}}, {{{self, "--graftfloor"}, ondisk}}, largerounds);
        report("tabgraft --in-place / two writes and one sync, disk", plainfloor, 1.1);
        const comparison journalfloor =
            compare({{{tabgraft}, ondisk}}, {{{self, "--journalfloor"}, ondisk}}, largerounds);
        report("tabgraft / journal floor (all or nothing), disk", journalfloor, 1.1);
        // What the promise of all or nothing costs, beside the floor without it: a figure, no goal.
        const comparison promise = compare({{{tabgraft}, ondisk}}, {{{self, "--graftfloor"}, ondisk}}, largerounds);
        std::printf("| %-52s | %7.3f | %9.2f | %9.2f | %-8s | %-6s |\n", "tabgraft / two writes and one sync, disk",
                    promise.ratio, promise.toolms, promise.referencems, "", "");

        constexpr long limitkib = 1024;
        long peak = 0;
        for (const step& each : {step{{tabcraft}, small}, step{{tabcraft}, large}, step{{tabgraft}, small},
                                 step{{tabgraft}, large}, step{{tabgraft}, ondisk}}) {
            peak = std::max(peak, peakkib(each));
        }
        const bool memorymet = peak <= limitkib;
        missed += memorymet ? 0 : 1;
        std::printf("| %-52s | %7s | %9ld | %9s | <= %-5ld | %-6s |\n", "peak memory of either tool, every size, KiB",
                    "", peak, "", limitkib, memorymet ? "met" : "MISSED");
        std::printf("\n%d rounds in memory, %d on the disk; ratio and times are medians.\n", rounds, largerounds);
        reportcalls({{"tabcraft / least C program, replacing the pair", {{tabcraft}, small}, {{tabcraftfloor}, small}},
                     {"tabgraft / least program, journaled", {{tabgraft}, small}, {{self, "--journalfloor"}, small}},
                     {"tabgraft --in-place / least program, two writes, a sync",
                      {{tabgraft, "--in-place"}, small},
                      {{self, "--graftfloor"}, small}}});
    } catch (const std::exception& failure) {
        static_cast<void>(std::fprintf(stderr, "tabbench: %s\n", failure.what()));
        return 1;
    }
    return missed == 0 ? 0 : 1;
}
