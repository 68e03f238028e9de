#include "runprogram.hpp"

#include "capturedlines.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it only on request

namespace {

std::string fromenvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A pipe whose ends close in the programs started; where there is no pipe2 (macOS), the flag is
// set after, which is enough here: the tests start their programs one thread at a time.
bool makeclosingpipe(int (&ends)[2])
{
#ifdef __APPLE__
    return pipe(ends) == 0 && fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
#else
    return pipe2(ends, O_CLOEXEC) == 0;
#endif
}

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

// "7f454c46" -> the bytes 7f 45 4c 46.
std::string fromhex(const std::string& hex)
{
    std::string text;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return text;
}

// A folder that everyone may enter, made once in the temporary folder for the test run's copies
// of the tools, and removed when the run ends.
class sharedfolder {
public:
    sharedfolder()
    {
        std::string pattern = fromenvironment("TMPDIR", "/tmp") + "/tabtools-programs-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for the tools' copies");
        }
        place = std::filesystem::absolute(pattern);
        std::filesystem::permissions(place, std::filesystem::perms(0755));
    }
    ~sharedfolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(place, ignored);
    }
    sharedfolder(const sharedfolder&) = delete;
    sharedfolder& operator=(const sharedfolder&) = delete;

    const std::filesystem::path& path() const { return place; }

private:
    std::filesystem::path place;
};

const sharedfolder& copiesfolder()
{
    static const sharedfolder folder;
    return folder;
}

// Whether otheruser may pass through the folder: by its bits for others, or as its owner or
// group.
bool passable(const struct stat& status)
{
    if (status.st_uid == otheruser) {
        return (status.st_mode & S_IXUSR) != 0;
    }
    if (status.st_gid == othergroup) {
        return (status.st_mode & S_IXGRP) != 0;
    }
    return (status.st_mode & S_IXOTH) != 0;
}

} // namespace

std::string tabcraftprogram() { return fromenvironment("TABTOOLS_TABCRAFT", TABCRAFT_PROGRAM); }
std::string tabgraftprogram() { return fromenvironment("TABTOOLS_TABGRAFT", TABGRAFT_PROGRAM); }
bool launched() { return !fromenvironment("TABTOOLS_LAUNCHER", "").empty(); }

std::string interpreterof(const std::string& program)
{
    const std::filesystem::path rules = "/proc/sys/fs/binfmt_misc";
    std::string status;
    if (!(std::ifstream(rules / "status") >> status) || status != "enabled") {
        return {};
    }
    std::ifstream file(program, std::ios::binary);
    std::string head(256, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));

    // Each rule reads "enabled", "interpreter PATH", "offset N", "magic HEX" and "mask HEX", a
    // line each; a rule by file name extension has no magic and does not apply to the tools.
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator(rules, unreadable)) {
        std::ifstream rule(entry.path());
        bool enabled = false;
        std::string interpreter;
        std::size_t offset = 0;
        std::string magic;
        std::string mask;
        for (std::string line; std::getline(rule, line);) {
            const std::size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "enabled") {
                enabled = true;
            } else if (key == "interpreter") {
                interpreter = value;
            } else if (key == "offset") {
                offset = std::stoul(value);
            } else if (key == "magic") {
                magic = fromhex(value);
            } else if (key == "mask") {
                mask = fromhex(value);
            }
        }
        if (!enabled || magic.empty() || offset + magic.size() > head.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t at = 0; at < magic.size(); ++at) {
            const auto bits = static_cast<unsigned char>(at < mask.size() ? mask[at] : '\xff');
            matches =
                matches &&
                ((static_cast<unsigned char>(head[offset + at]) ^ static_cast<unsigned char>(magic[at])) & bits) == 0;
        }
        if (matches) {
            return interpreter;
        }
    }
    return {};
}

std::string pathfortool(const std::filesystem::path& path)
{
    std::string text = std::filesystem::absolute(path).string();
    if (!launched()) {
        return text;
    }
    for (char& each : text) {
        each = each == '/' ? '\\' : each;
    }
    return "Z:" + text;
}

runningprogram startprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder,
                            const runoptions& options)
{
    const std::filesystem::path outpath = outputfolder / "stdout";
    const std::filesystem::path errpath = outputfolder / "stderr";
    // Emptied here as well as in the child: where posix_spawn returns before the child has run
    // (qemu-user makes its vfork a fork), a test must not read the last program's output as this
    // one's.
    std::ofstream(outpath).flush();
    std::ofstream(errpath).flush();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeends[2] = {-1, -1};
    if (options.closedpipe) {
        // The reader is closed before the program starts: its first write to standard output fails.
        if (!makeclosingpipe(pipeends)) {
            throw std::runtime_error("cannot make a pipe");
        }
        close(pipeends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeends[1], 1);
    } else if (options.closedoutput) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    runningprogram running;
    running.outputfolder = outputfolder;
    running.options = options;
    const int spawned = posix_spawnp(&running.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (options.closedpipe) {
        close(pipeends[1]);
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    return running;
}

programrun finishprogram(const runningprogram& running)
{
    programrun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(running.options.seconds);
    int waitstatus = 0;
    for (;;) {
        const pid_t done = waitpid(running.pid, &waitstatus, WNOHANG);
        if (done == running.pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error("cannot wait for a program");
        }
        if (!run.timedout && std::chrono::steady_clock::now() > deadline) {
            run.timedout = true;
            kill(running.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.status = WIFEXITED(waitstatus) ? WEXITSTATUS(waitstatus) : -1;
    run.out = readtext(running.outputfolder / "stdout");
    run.err = readtext(running.outputfolder / "stderr");
    capturelines(run.out);
    capturelines(run.err);
    return run;
}

programrun runprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder,
                      const runoptions& options)
{
    return finishprogram(startprogram(command, outputfolder, options));
}

std::vector<std::string> toolcommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command;
    if (launched()) {
        command.push_back(fromenvironment("TABTOOLS_LAUNCHER", ""));
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

programrun runtool(const std::string& program, const std::filesystem::path& outputfolder,
                   const std::vector<std::string>& arguments, const runoptions& options)
{
    const std::vector<std::string> command = toolcommand(program, arguments);
    programrun run = runprogram(command, outputfolder, options);
    // Wine has been seen (once, on CI) to end a program a few milliseconds after its start, with
    // status 1, not a word and no file touched. The tools never fail without their one line, and
    // the native runs hold them to that, so a launched run that ends so is started once more, and
    // said to be; a second such end stands as the result.
    if (launched() && !run.timedout && run.status > 0 && run.out.empty() && run.err.empty()) {
        std::cerr << "the launcher ended " << program << " with status " << run.status
                  << " and no output; running it once more\n";
        run = runprogram(command, outputfolder, options);
    }
    return run;
}

bool isonelinestartingwith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

std::string programforotheruser(const std::string& program)
{
    const std::filesystem::path copy = copiesfolder().path() / std::filesystem::path(program).filename();
    if (!std::filesystem::exists(copy)) {
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy.string();
}

std::string whyotheruserisunable()
{
    const std::filesystem::path folder = copiesfolder().path();
    for (std::filesystem::path on = folder; !on.empty(); on = on.parent_path()) {
        struct stat status {};
        if (stat(on.c_str(), &status) != 0 || !passable(status)) {
            return "uid " + std::to_string(otheruser) + " cannot enter " + on.string() + ", on the way to " +
                   folder.string() + " (set TMPDIR to a folder that user may enter)";
        }
        if (on == on.root_path()) {
            break;
        }
    }
    return {};
}

std::vector<std::string> asotheruser(const std::vector<std::string>& command, const std::string& groups)
{
    std::vector<std::string> dropped{"setpriv", "--reuid=" + std::to_string(otheruser),
                                     "--regid=" + std::to_string(othergroup),
                                     groups.empty() ? std::string("--clear-groups") : "--groups=" + groups, "--"};
    for (const std::string& word : command) {
        const bool tool = word == tabcraftprogram() || word == tabgraftprogram();
        dropped.push_back(tool ? programforotheruser(word) : word);
    }
    return dropped;
}

std::string whysetprivisunusable(const std::filesystem::path& aside)
{
    if (std::string why = whyotheruserisunable(); !why.empty()) {
        return why;
    }
    try {
        const programrun probe = runprogram(asotheruser({"true"}), aside);
        if (probe.status != 0) {
            return "setpriv cannot change to uid " + std::to_string(otheruser) + " here: " + probe.err;
        }
    } catch (const std::runtime_error&) {
        return "setpriv (util-linux) is not installed";
    }
    return {};
}

std::string whytoolcannotrunasotheruser(const std::filesystem::path& aside)
{
    if (launched() || geteuid() != 0) {
        return "needs root, to run the tool as another user, and the tools run directly";
    }
    return whysetprivisunusable(aside);
}
