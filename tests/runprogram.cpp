/*
 * Runs a command as a child process and hands back its exit status and both outputs. runtool puts
 * the launcher, if one is set, in front of a tool and passes the words to runprogram, which
 * spawns, waits and only then reads the output files. Those files have fixed names, so runs that
 * share an output folder must follow one another.
 */
#include "runprogram.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it only on request

namespace {

// A variable that is set but empty counts as unset.
std::string fromenvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Drops a carriage return only where a newline follows it; a lone one stays. A file that cannot be
// opened reads as empty text.
std::string readtext(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string lines;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            lines += text[at];
        }
    }
    return lines;
}

} // namespace

std::string tabcraftprogram() { return fromenvironment("TABTOOLS_TABCRAFT", TABCRAFT_PROGRAM); }
std::string tabgraftprogram() { return fromenvironment("TABTOOLS_TABGRAFT", TABGRAFT_PROGRAM); }
bool launched() { return !fromenvironment("TABTOOLS_LAUNCHER", "").empty(); }

// Throws when the command cannot be started or waited for; a program that ran and failed is told
// through status instead. command must not be empty.
programrun runprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder)
{
    const std::filesystem::path outpath = outputfolder / "stdout";
    const std::filesystem::path errpath = outputfolder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The pointers lead into command's own strings, which outlive the spawn; the closing null
    // marks the end of the arguments.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    int waitstatus = 0;
    if (waitpid(child, &waitstatus, 0) != child) {
        throw std::runtime_error("cannot wait for " + command.front());
    }
    programrun run;
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal gives -1.
    run.status = WIFEXITED(waitstatus) ? WEXITSTATUS(waitstatus) : -1;
    run.out = readtext(outpath);
    run.err = readtext(errpath);
    return run;
}

programrun runtool(const std::string& program, const std::filesystem::path& outputfolder,
                   const std::vector<std::string>& arguments)
{
    std::vector<std::string> command;
    if (launched()) {
        // The whole value becomes one word, so it can name a launcher but not add options.
        command.push_back(fromenvironment("TABTOOLS_LAUNCHER", ""));
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runprogram(command, outputfolder);
}
