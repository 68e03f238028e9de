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

// Empty where a tool killed at its nth call meets the same call from run to run; else why not:
// where strace cannot trace (above), under an emulator, or built with AddressSanitizer: each
// makes calls of its own (memory, signals, closes) whose count differs from run to run. A run stopped at a call
// (startstopped) checks that it stopped at the very call meant, so it needs only strace.
std::string whykilledrunsdrift(const std::filesystem::path& aside);

// Whether the tools' runtime makes calls of this name of its own, more or fewer from run to run
// (AddressSanitizer closes the files it reads), so that the nth such call is no fixed step.
bool runtimemakesitsown(const std::string& callname);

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

// A tool stopped by strace just after one of its calls (SIGSTOP injected there), until the test
// lets it go: however slow the machine, another run meets it at that moment.
struct stoppedrun {
    runningprogram strace;
    pid_t tool = -1;
    std::filesystem::path trace;

    bool stopped() const; // still stopped where it was, not yet let go
    void letgo() const;   // SIGCONT: it goes on from where it stopped
};

// The program started in the current folder under strace and stopped just after the call given
// (the nth of its name), returned once it is stopped there; more are further strace options,
// and its output and trace go to the folder given. Throws std::runtime_error where it ends
// without stopping or stops elsewhere.
stoppedrun startstopped(const std::string& program, const tracedcall& call, const std::filesystem::path& output,
                        const std::vector<std::string>& more = {});

// The program stopped just after its first pwrite64, so that another program can change its files
// before the test lets it go.
stoppedrun startstoppedatfirstwrite(const std::string& program, const std::filesystem::path& output);

// Waits until the program has written to its standard error (a run that waits for another says
// so first) or has ended, so that it is certain to have met whatever held the files; false
// where it did neither in 20 seconds.
bool waituntilmetorended(const runningprogram& program);

// Whether the call locks the pair's folder (or its lock file): a flock, and not one on Tarvolen,
// which keeps out other runs of tabgraft only.
bool lockspair(const tracedcall& call);

// Whether a tool of the plain run still holds the pair's lock, just after the call given: a
// successful flock came before or at it, and neither the close of that descriptor nor the
// removal of the lock file came between. Given a folder (as strace -y shows its path), only a
// lock on it or on a file in it counts: a run whose names lead elsewhere may first lock the
// folder it was started in, and let go of it once it has followed them.
bool holdslockafter(const std::vector<tracedcall>& calls, const tracedcall& step, const std::string& folder = {});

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
