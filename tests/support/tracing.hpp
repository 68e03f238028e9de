#pragma once

// The tools' system calls seen and changed with strace, for the tests that inject faults or
// read what a tool did.

#include "runprogram.hpp"

#include "testfolder.hpp"

#include <filesystem>
#include <string>
#include <vector>

// Empty where strace can trace the tools here; else why not: strace missing or not permitted
// (a container without ptrace), or the tools run through a launcher, whose system calls are not
// theirs. Under an emulator (qemu-user) strace sees the emulator's calls: the tools' own, made one
// for one on the host, among calls of the emulator's own; the tests find theirs in a plain run
// traced the same way, by name, place and path, so they serve there too.
std::string whystraceisunusable(const std::filesystem::path& aside);

// Empty where a tool held by strace for a moment, or killed at its nth call, meets the same
// moment and the same call from run to run; else why not: where strace cannot trace (above), or
// under an emulator, which starts a tool too slowly for a hold of a moment to meet another run,
// and makes calls of its own (memory, signals) whose count differs from run to run.
std::string whyheldrunsdrift(const std::filesystem::path& aside);

// The command run under strace with the options given. LeakSanitizer cannot work under ptrace;
// in a sanitized build the untraced runs check leaks.
std::vector<std::string> straced(const std::vector<std::string>& options, const std::vector<std::string>& command);
std::vector<std::string> straced(const std::vector<std::string>& options, const std::string& program);

// The system calls a plain run of a tool makes, each with its place among the calls of its
// name, as strace's injections count them; taken from a trace rather than from a list, since the
// names differ from one architecture to another (rename is renameat2 on aarch64).
struct tracedcall {
    std::string name;
    int occurrence = 0; // 1 for the first call of that name
    std::string line;   // as strace -y shows it, paths included
};

// A plain run in the current folder, with more strace options where given (-u USER, say), that
// must end with the exit status given.
std::vector<tracedcall> tracecalls(const std::string& program, const std::filesystem::path& aside,
                                   const std::vector<std::string>& more = {}, int status = 0);

// The number that strace -n puts before a call, "[ 74] fsync(3) = 0", taken off the line; -1
// where there is none. It is the number /proc/PID/syscall shows while the tool is in that call,
// the host's under an emulator, where this system's headers would give the emulated one's.
long takecallnumber(std::string& line);

// The calls in a strace output file, each without the process number that -f puts first, and
// without strace's lines about signals and exits.
std::vector<std::string> tracedcalls(const std::filesystem::path& trace);

// The program started under strace and held at the entry of its first pwrite64 for two seconds,
// returned once it is really there, so that another program can change its files meanwhile;
// throws std::runtime_error where it never gets there.
runningprogram startheldatfirstwrite(const std::string& program, const std::filesystem::path& aside);

// A test that injects faults with strace: skipped, saying why, where strace cannot trace the tools.
class InjectedFault : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        const std::string why = whystraceisunusable(aside);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// Which call of a plain run a fault goes to: the nth whose traced line holds every text, or a
// call of the same name that many calls later (one the plain run does not make, such as an undo).
struct callpattern {
    std::vector<std::string> holding;
    int nth = 1;
    int later = 0;
};

// The place of the call in the plain run; throws where there is none.
std::size_t placeof(const std::vector<tracedcall>& calls, const callpattern& pattern);

tracedcall findcall(const std::vector<tracedcall>& calls, const callpattern& pattern);

// strace options that inject into each call given, the calls of one name merged: where two
// share a name, the injection holds from the first of them on.
std::vector<std::string> injections(const std::vector<tracedcall>& calls, const std::string& what);
