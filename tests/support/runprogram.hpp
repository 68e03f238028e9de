#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

// The user and group the tests run the tools as where they need someone who is not root.
constexpr uid_t otheruser = 65534;
constexpr gid_t othergroup = 65534;

struct programrun {
    int status = -1; // the exit status, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
    bool timedout = false; // killed for taking longer than it was given
};

struct runoptions {
    bool closedpipe = false;   // standard output is a pipe whose reader has gone
    int seconds = 60;          // killed after this long, so that a tool that blocks fails its test
    bool closedoutput = false; // started with no standard output at all, as by ">&-"
};

// The built tools, or those named by TABTOOLS_TABCRAFT and TABTOOLS_TABGRAFT; a launcher named
// by TABTOOLS_LAUNCHER (an emulator, say) starts them when it is set.
std::string tabcraftprogram();
std::string tabgraftprogram();
bool launched();

// Whether the tools are built with AddressSanitizer, whose runtime makes calls and reserves
// memory of its own; the tests are built as the tools are, sanitizers included.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool toolsaresanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool toolsaresanitized = true;
#else
constexpr bool toolsaresanitized = false;
#endif
#else
constexpr bool toolsaresanitized = false;
#endif

// The interpreter that the kernel hands the program to when it is started (registered with
// binfmt_misc: qemu-user for another machine's programs, say), or "" when the kernel runs the
// program itself.
std::string interpreterof(const std::string& program);

// A path as the tools see it: through the launcher (Wine) a Windows path on drive Z:.
std::string pathfortool(const std::filesystem::path& path);

// A program started and not yet waited for; its output goes to files in the folder given.
struct runningprogram {
    pid_t pid = -1;
    std::filesystem::path outputfolder;
    runoptions options;
};

runningprogram startprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder,
                            const runoptions& options = {});

// Waits for the program; line ends are read as "\n" whatever the platform wrote.
programrun finishprogram(const runningprogram& running);

// Runs the command in the current folder and waits for it.
programrun runprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder,
                      const runoptions& options = {});

// The command that runs one of the tools through the launcher, if there is one.
std::vector<std::string> toolcommand(const std::string& program, const std::vector<std::string>& arguments = {});

programrun runtool(const std::string& program, const std::filesystem::path& outputfolder,
                   const std::vector<std::string>& arguments = {}, const runoptions& options = {});

// Whether a program's output is exactly one line, starting with the text.
bool isonelinestartingwith(const std::string& text, const std::string& start);

// The program as otheruser can start it: a copy in a folder of this test run's own that everyone
// may enter, since the build folder may lie where that user cannot (a clone in /root, mode 0700).
std::string programforotheruser(const std::string& program);

// Empty where otheruser can reach those copies; else why not (a temporary folder on the way
// that the user cannot enter).
std::string whyotheruserisunable();

// The command run as otheruser and othergroup (setpriv), with the supplementary groups given
// (none when empty); either tool in it is started from programforotheruser's copy.
std::vector<std::string> asotheruser(const std::vector<std::string>& command, const std::string& groups = {});

// Empty where asotheruser works here; else why not.
std::string whysetprivisunusable(const std::filesystem::path& aside);

// Empty where a test may run a tool as otheruser: as root, the tools run directly (no launcher)
// and asotheruser working; else why not.
std::string whytoolcannotrunasotheruser(const std::filesystem::path& aside);
