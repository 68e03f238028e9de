#pragma once

#include <string>
#include <vector>

// The part of each tool's main that is the same for both: the command line, the one line a
// failure gives, the notices, the success line and the check that standard output took it.
//
// Exit status: 0 the job was done (or the help or version was shown, or the check found all in
// place), 1 the job failed (or the check did not), 2 the command line was refused; no file is
// opened before the command line is accepted.

// What a job tells its user besides success: one line each, printed once the job is done.
using notices = std::vector<std::string>;

struct tooldescription {
    const char* name;        // as the user types it, the prefix of every line on standard error
    const char* workfile;    // the file the tool works on: dropped onto it, the job is done in its folder
    std::string usage;       // what --help prints
    const char* successline; // printed once the job is done
    void (*job)(notices& told);
    // A job that changes nothing, asked for with --check (and /check on Windows), and the line it
    // prints when it finds all in place; none where check is null, and then --check is unknown.
    void (*check)(notices& told) = nullptr;
    const char* checkline = nullptr;
};

// The options part of every usage, as each system spells help: the words with "/" (in any
// case) and "-?" are Windows only.
#if defined(_WIN32)
inline constexpr const char* usageoptions = R"(Options:
  /?, -?, /h, /help, -h, --help  print this help and exit
  /v, /version, --version        print the version and exit
)";
#else
inline constexpr const char* usageoptions = R"(Options:
  -h, --help     print this help and exit
      --version  print the version and exit
)";
#endif

// The line of the options part that lists --check, for a tool that has it.
#if defined(_WIN32)
inline constexpr const char* usagecheckoption = "  /check, --check           compare, and write nothing\n";
#else
inline constexpr const char* usagecheckoption = "      --check    compare, and write nothing\n";
#endif

// The last line of every usage: where the rest is told (the manual page on POSIX, README.txt
// beside the programs on Windows).
std::string usagemore(const std::string& name);

// A line that cannot wait for the job to end (that the run waits for another), told at once
// on standard error, with the running tool's name as every line.
void tellatonce(const std::string& line);

// Runs the tool and returns its exit status. Started by a double-click on Windows, with a
// console of its own, it waits for Enter before returning, so that its lines can be read.
int runcommandline(int argc, char** argv, const tooldescription& tool);
