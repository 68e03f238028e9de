#include "commandline.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

enum class request { job, help, version };

struct commandline {
    request asked = request::job;
    std::string unknown; // the first unknown option
    std::vector<std::string> ignored;
};

// Every argument is looked at before anything is done: an unknown option anywhere refuses the
// run; otherwise the first of --help and --version is all that happens. Arguments that are not
// options are ignored, as a program that a file was dropped onto receives one. After "--"
// nothing is an option.
commandline readcommandline(int argc, char** argv)
{
    commandline line;
    bool options = true;
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        if (!options || word.empty() || word[0] != '-') {
            line.ignored.push_back(word);
        } else if (word == "--") {
            options = false;
        } else if (word == "--help" || word == "-h" || word == "--version") {
            if (line.asked == request::job) {
                line.asked = word == "--version" ? request::version : request::help;
            }
        } else if (line.unknown.empty()) {
            line.unknown = word;
        }
    }
    return line;
}

// With a standard stream closed, the next file opened would take its number, and a line meant
// for the user could land in that file.
void keepstandardstreamsopen()
{
#if !defined(_WIN32)
    for (int stream = 0; stream <= 2; ++stream) {
        if (::fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
            static_cast<void>(::open("/dev/null", O_RDWR));
        }
    }
#endif
}

// A reader that went away, or a limit on the size of files, is a failure to report (EPIPE,
// EFBIG), not a signal that ends the tool unheard with its temporaries left behind.
void ignorebrokenpipes()
{
#if defined(SIGPIPE)
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#if defined(SIGXFSZ)
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
}

// Lines to standard error are cast to void: one that cannot be written has nowhere else to go.
void tell(const tooldescription& tool, const std::string& line)
{
    static_cast<void>(std::fprintf(stderr, "%s: %s\n", tool.name, line.c_str()));
}

// A text that never reached its reader must not pass for success.
int say(const tooldescription& tool, const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        tell(tool, "cannot write to standard output");
        return 1;
    }
    return 0;
}

std::string quotedlist(const std::vector<std::string>& words)
{
    std::string list;
    for (const std::string& word : words) {
        list += (list.empty() ? "'" : ", '") + word + "'";
    }
    return list;
}

} // namespace

int runcommandline(int argc, char** argv, const tooldescription& tool)
{
    keepstandardstreamsopen();
    ignorebrokenpipes();
    const commandline line = readcommandline(argc, argv);
    if (!line.unknown.empty()) {
        tell(tool, "unknown option '" + line.unknown + "' (see " + tool.name + " --help)");
        return 2;
    }
    if (line.asked == request::help) {
        return say(tool, tool.usage);
    }
    if (line.asked == request::version) {
        return say(tool, std::string(tool.name) + " " + TABTOOLS_VERSION + "\n");
    }
    if (!line.ignored.empty()) {
        tell(tool, "ignoring " + quotedlist(line.ignored) + ": " + tool.name + " works on " + tool.workfile +
                       " in the current folder");
    }
    notices told;
    try {
        tool.job(told);
    } catch (const std::bad_alloc&) {
        tell(tool, "out of memory");
        return 1;
    } catch (const std::exception& failure) {
        tell(tool, failure.what());
        return 1;
    }
    for (const std::string& notice : told) {
        tell(tool, notice);
    }
    return say(tool, std::string(tool.successline) + "\n");
}
