// Speed and memory of the tools beside what a user would otherwise run, measured in one run.
// Each pair of commands runs alternately, round by round, the order swapped every round; a
// figure is the median of the per-round ratios, since the machines are shared and noisy and an
// absolute time means little. Peak memory is the child's own, as wait4 reports it.
//
// usage: tabbench BUILD-FOLDER SOURCE-FOLDER WORK-FOLDER [ROUNDS [LARGE-ROUNDS]]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it only on request

namespace {

using command = std::vector<std::string>;
using recipe = std::vector<command>; // commands run one after the other, timed together

struct measurement {
    double seconds = 0;
    long peakkib = 0; // the largest peak of the recipe's commands
};

measurement runrecipe(const recipe& steps)
{
    measurement result;
    const auto start = std::chrono::steady_clock::now();
    for (const command& step : steps) {
        std::vector<char*> argv;
        argv.reserve(step.size() + 1);
        for (const std::string& word : step) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + step.front());
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(step.front() + " failed");
        }
        result.peakkib = std::max(result.peakkib, usage.ru_maxrss);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct comparison {
    double ratio;  // median of tool / reference
    double toolms; // median of the tool's times
    double referencems;
    long toolpeakkib; // the largest peak seen
};

comparison compare(const recipe& tool, const recipe& reference, int rounds)
{
    runrecipe(tool); // one of each first, for the page cache
    runrecipe(reference);
    std::vector<double> ratios;
    std::vector<double> tooltimes;
    std::vector<double> referencetimes;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
        measurement a;
        measurement b;
        if (round % 2 == 0) {
            a = runrecipe(tool);
            b = runrecipe(reference);
        } else {
            b = runrecipe(reference);
            a = runrecipe(tool);
        }
        ratios.push_back(a.seconds / b.seconds);
        tooltimes.push_back(a.seconds * 1000);
        referencetimes.push_back(b.seconds * 1000);
        peak = std::max(peak, a.peakkib);
    }
    return {median(ratios), median(tooltimes), median(referencetimes), peak};
}

std::vector<char> readall(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeall(const std::filesystem::path& path, const std::vector<char>& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void requiresame(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (readall(a) != readall(b)) {
        throw std::runtime_error(a.string() + " and " + b.string() + " differ: the comparison would be unfair");
    }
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
    std::printf("| %-44s | %7.3f | %9.2f | %9.2f | <= %-5.2f | %-6s |\n", what, figure.ratio, figure.toolms,
                figure.referencems, goal, met ? "met" : "MISSED");
}

command dd(const std::string& table, std::uint32_t offset)
{
    return {"dd",           "if=" + table, "of=Tarvolen", "bs=1M", "seek=" + std::to_string(offset), "oflag=seek_bytes",
            "conv=notrunc", "status=none"};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        static_cast<void>(
            std::fprintf(stderr, "usage: tabbench BUILD-FOLDER SOURCE-FOLDER WORK-FOLDER [ROUNDS [LARGE-ROUNDS]]\n"));
        return 2;
    }
    const std::filesystem::path build = std::filesystem::absolute(argv[1]);
    const std::filesystem::path sourcefolder = std::filesystem::absolute(argv[2]);
    const std::filesystem::path work = argv[3];
    const std::string tabcraft = (build / "converter/tabcraft").string();
    const std::string tabgraft = (build / "inserter/tabgraft").string();
    const std::string converter = (sourcefolder / "bench/convert.py").string();
    const char* const interpreter = std::getenv("TABBENCH_PYTHON");
    const std::string python = interpreter != nullptr && *interpreter != '\0' ? interpreter : "python3";

    try {
        const int rounds = roundsfrom(argc, argv, 4, 200);
        const int largerounds = roundsfrom(argc, argv, 5, 10);
        std::filesystem::current_path(work);
        runrecipe({{(build / "sample/makesample").string(), "."}});

        // The same results first: the Python converter's tables and the dd recipe's target.
        runrecipe({{python, converter}});
        std::filesystem::rename("maps.dat.mac.0", "python.mac.0");
        std::filesystem::rename("maps.dat.mac.1", "python.mac.1");
        runrecipe({{tabcraft}});
        requiresame("maps.dat.mac.0", "python.mac.0");
        requiresame("maps.dat.mac.1", "python.mac.1");
        const std::vector<char> pristine = readall("Tarvolen");
        runrecipe({{tabgraft}});
        const std::vector<char> bytool = readall("Tarvolen");
        writeall("Tarvolen", pristine);
        runrecipe({dd("maps.dat.mac.0", 654656), dd("maps.dat.mac.1", 1337248)});
        if (readall("Tarvolen") != bytool) {
            throw std::runtime_error("the dd recipe and tabgraft give different files");
        }

        std::printf("| %-44s | %7s | %9s | %9s | %-8s | %-6s |\n", "comparison", "ratio", "tool ms", "other ms", "goal",
                    "");
        std::printf("|%s|---------|-----------|-----------|----------|--------|\n", std::string(46, '-').c_str());
        report("tabcraft / process floor (true)", compare({{tabcraft}}, {{"true"}}, rounds), 1.3);
        report("tabcraft / Python converter", compare({{tabcraft}}, {{python, converter}}, rounds), 0.05);
        report("tabgraft / dd recipe, 1,400,000-byte target",
               compare({{tabgraft}}, {dd("maps.dat.mac.0", 654656), dd("maps.dat.mac.1", 1337248)}, rounds), 0.9);

        constexpr std::uintmax_t large = std::uintmax_t{512} << 20;
        std::filesystem::resize_file("Tarvolen", large);
        const command rewrite{"dd", "if=Tarvolen", "of=Tarvolen", "bs=64M", "conv=notrunc", "status=none"};
        const comparison big = compare({{tabgraft}}, {rewrite, rewrite}, largerounds);
        report("tabgraft / in-place rewrite twice, 512 MiB", big, 1.5);

        const long limitkib = static_cast<long>(large / 1024) + 4096;
        const bool memorymet = big.toolpeakkib <= limitkib;
        missed += memorymet ? 0 : 1;
        std::printf("| %-44s | %7s | %9ld | %9s | <= %-5ld | %-6s |\n", "tabgraft peak memory at 512 MiB, KiB", "",
                    big.toolpeakkib, "", limitkib, memorymet ? "met" : "MISSED");
        std::filesystem::remove("Tarvolen");
        std::printf("\n%d rounds at the real sizes, %d at 512 MiB; ratio and times are medians.\n", rounds,
                    largerounds);
    } catch (const std::exception& failure) {
        static_cast<void>(std::fprintf(stderr, "tabbench: %s\n", failure.what()));
        return 1;
    }
    return missed == 0 ? 0 : 1;
}
