#pragma once

// What the tests of runs that take turns share: sources and pairs told apart, the steps a run
// may be held at, and the fixture that holds one run under strace while the other meets it.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The line of a run that waits for a tabcraft, the process given.
std::string waitingline(pid_t holder);

// Where the holder's name cannot be told (Windows).
extern const char* const waitinglineunnamed;

bytes sourcemarked(unsigned char mark);

// Both tables as tabcraft makes them from the source.
void writepair(const std::filesystem::path& folder, const bytes& source);

enum class pairstate { whole, marked, mixed };

const char* describe(pairstate state);

// What is at the names in the folder: one pair from one of the sources, a pair marked
// unfinished, or anything else (half of one pair beside half of another, unmarked).
pairstate pairin(const std::filesystem::path& folder, const std::vector<bytes>& sources);

// A command started in a folder other than the test's own.
runningprogram startin(const std::filesystem::path& folder, const std::vector<std::string>& command,
                       const std::filesystem::path& output);

// The calls a held tool may be stopped at, by every name they have on one system or another.
bool holdable(const std::string& name);

// The calls of a plain run where another run meeting it matters: its lock, its files, its
// renames, removals and syncs.
std::vector<tracedcall> stepsof(const std::vector<tracedcall>& calls);

// Runs that take turns, one stopped by strace just after one of its calls and let go only once
// the other has met it.
class HeldRuns : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        if (const std::string why = whystraceisunusable(aside); !why.empty()) {
            GTEST_SKIP() << why;
        }
        std::filesystem::create_directory(aside / "held");
        std::filesystem::create_directory(aside / "other");
    }

    // The program started in the folder under strace and stopped after the call; more are
    // further strace options. Its output goes to a folder of that name aside.
    stoppedrun stopat(const std::filesystem::path& folder, const std::string& program, const tracedcall& call,
                      const std::vector<std::string>& more = {}, const std::string& output = "held")
    {
        std::filesystem::create_directories(aside / output);
        stoppedrun held = [&] {
            const enteredfolder entered(folder);
            return startstopped(program, call, aside / output, more);
        }();
        started.push_back(held);
        return held;
    }

    // A run a failed expectation left stopped would stay so, holding its lock, after the test.
    void TearDown() override
    {
        for (const stoppedrun& held : started) {
            int status = 0;
            if (waitpid(held.strace.pid, &status, WNOHANG) == 0) {
                kill(held.tool, SIGKILL);
                kill(held.strace.pid, SIGKILL);
                waitpid(held.strace.pid, &status, 0);
            }
        }
        FolderTest::TearDown();
    }

    // The other run has met the held one (it says it waits) or has ended without meeting it: the
    // held one is still stopped, and goes on now.
    static void letgoonceothermet(const stoppedrun& held, const runningprogram& other)
    {
        EXPECT_TRUE(waituntilmetorended(other)) << "the other run neither waited nor ended";
        EXPECT_TRUE(held.stopped()) << "the held run went on before the other met it";
        held.letgo();
    }

    std::vector<stoppedrun> started;
};
