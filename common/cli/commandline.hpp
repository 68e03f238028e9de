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

// A file that belongs to the other tool: given as the one argument (dropped onto the wrong
// program), it refuses the command line with a line saying whose it is.
struct otherfile {
    const char* name;  // its name in the folder, as the tools use it
    const char* whose; // what the line says of it: "is for tabgraft"
};

// The step that helps where a file the job needs is not in the folder it works in, added to the
// line of that failure after the system's reason.
struct nextstep {
    const char* missing; // the name the job opens
    std::string advice;  // "run tabcraft first: ..."
};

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
    std::vector<otherfile> otherfiles = {};
    std::vector<nextstep> nextsteps = {};
    // The line the check gives after its result, on the same stream, where it has one.
    std::string (*aftercheck)() = nullptr;
    // Further jobs, each asked for by its option (POSIX and Windows spellings), with its own
    // success line; one such option at a time, and not with --check.
    struct otherjob {
        const char* option;
        const char* windowsoption;
        void (*job)(notices& told);
        const char* successline;
    };
    std::vector<otherjob> others = {};
};

// One option of a usage's options part: its words on Windows and on POSIX ("--" words are put
// under the long words of the others), and what it does.
struct optionline {
    const char* windowswords;
    const char* posixwords;
    const char* what;
};

// The options part of every usage: help and the version, as each system spells them (the words
// with "/", in any case, and "-?" are Windows only), then the tool's own options, all their
// words in one column.
std::string usageoptions(const std::vector<optionline>& own = {});

// The last line of every usage: where the rest is told (the manual page on POSIX, README.txt
// beside the programs on Windows).
std::string usagemore(const std::string& name);

// The step that helps where the tool's own file is not in the folder it looked in: how to work
// in the folder that holds it, as this system's users start a program there.
std::string workelsewhereadvice(const std::string& tool, const std::string& file);

// A line that cannot wait for the job to end (that the run waits for another), told at once
// on standard error, with the running tool's name as every line.
void tellatonce(const std::string& line);

// Runs the tool and returns its exit status. Started by a double-click on Windows, with a
// console of its own, it waits for Enter before returning, so that its lines can be read.
int runcommandline(int argc, char** argv, const tooldescription& tool);
