#include "cli/commandline.hpp"

#include "cli/consolepause.hpp"
#include "cli/escapeline.hpp"
#include "cli/standardstreams.hpp"
#include "cli/wording.hpp"
#include "files/filelayer.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"
#include "cli/version.hpp"

#include <csignal>
#include <exception>
#include <new>
#include <system_error>

namespace {

#if defined(_WIN32)
// Windows programs are asked for help and the version with "/", in any case. On POSIX a word
// that starts with "/" is a path like any other.
constexpr bool windowsoptions = true;
// A backslash separates folders and no Windows name can hold one, nor a control character; an
// argument can, but escaping every backslash would garble every path a user types.
constexpr bool escapebackslashes = false;
#else
constexpr bool windowsoptions = false;
constexpr bool escapebackslashes = true;
#endif

enum class request { job, check, help, version };

struct commandline {
    request asked = request::job;
    std::string unknown; // the first unknown option
    std::vector<std::string> ignored;
};

std::string lowercase(std::string word)
{
    for (char& each : word) {
        each = each >= 'A' && each <= 'Z' ? static_cast<char>(each - 'A' + 'a') : each;
    }
    return word;
}

// On Windows, a word such as "/x" that holds no further "/" or "\": no path looks like that (a
// lone "/" is the drive's root folder), so it can only be meant as an option.
bool isslashoption(const std::string& word)
{
    return windowsoptions && word.size() > 1 && word[0] == '/' && word.find_first_of("/\\", 1) == std::string::npos;
}

bool ishelp(const std::string& word)
{
    const std::string folded = lowercase(word);
    return word == "--help" || word == "-h" ||
           (windowsoptions && (word == "-?" || folded == "/?" || folded == "/h" || folded == "/help"));
}

bool isversion(const std::string& word)
{
    const std::string folded = lowercase(word);
    return word == "--version" || (windowsoptions && (folded == "/version" || folded == "/v"));
}

bool ischeck(const std::string& word) { return word == "--check" || (windowsoptions && lowercase(word) == "/check"); }

// Every argument is looked at before anything is done: an unknown option anywhere refuses the
// run; otherwise the first request for help or the version is all that happens, and --check,
// where the tool has it, makes the job its check. Arguments that are not options are ignored
// (but for the tool's own file dropped onto it, below). After "--" nothing is an option.
commandline readcommandline(int argc, char** argv, bool checks)
{
    commandline line;
    bool options = true;
    bool check = false;
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        const bool help = ishelp(word);
        if (options && (help || isversion(word))) {
            if (line.asked == request::job) {
                line.asked = help ? request::help : request::version;
            }
        } else if (options && checks && ischeck(word)) {
            check = true;
        } else if (!options || word.empty() || (word[0] != '-' && !isslashoption(word))) {
            line.ignored.push_back(word);
        } else if (word == "--") {
            options = false;
        } else if (line.unknown.empty()) {
            line.unknown = word;
        }
    }
    if (check && line.asked == request::job) {
        line.asked = request::check;
    }
    return line;
}

// A reader that went away, or a limit on the size of files, is a failure to report (EPIPE,
// EFBIG), not a signal that ends the tool unheard with its temporaries left behind.
void reportfailedwrites()
{
#if defined(SIGPIPE)
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#if defined(SIGXFSZ)
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
}

// Every line to standard error goes through here, escaped once, so that each stays one line
// whatever the names in it hold.
void tell(const tooldescription& tool, const std::string& line)
{
    writeerror(escapeline(std::string(tool.name) + ": " + line, escapebackslashes) + "\n");
}

// A text that never reached its reader (a closed pipe, a closed standard output) must not pass
// for success.
int say(const tooldescription& tool, const std::string& text)
{
    if (!writeoutput(text)) {
        tell(tool, "cannot write to standard output");
        return 1;
    }
    return 0;
}

std::string quotedlist(const std::vector<std::string>& words)
{
    std::vector<std::string> quoted;
    quoted.reserve(words.size());
    for (const std::string& word : words) {
        quoted.push_back("'" + word + "'");
    }
    return namelist(quoted);
}

// Windows names fold case; elsewhere "Maps.dat" is another file.
bool sameworkfilename(const std::string& name, const std::string& workfile)
{
    return windowsoptions ? lowercase(name) == lowercase(workfile) : name == workfile;
}

// A program that a file is dropped onto (in Explorer, say) receives its path as the one
// argument, in a working folder that need not be the file's: where that file is the tool's own,
// the job is done in its folder.
bool isdroppedworkfile(const std::vector<std::string>& ignored, const tooldescription& tool)
{
    if (ignored.size() != 1 || !sameworkfilename(filenameof(ignored.front()), tool.workfile)) {
        return false;
    }
    return isregularfile(ignored.front());
}

// The folder of a dropped file, as the system can enter it: "C:" alone would be the drive's
// current folder, not its root.
std::string folderofdropped(const std::string& path)
{
    std::string folder = folderof(path);
    if (windowsoptions && folder.size() == 2 && folder[1] == ':') {
        folder += '\\';
    }
    return folder;
}

// Enters the dropped file's folder and gives its full path, for the result line.
std::string enterdroppedfolder(const std::string& path)
{
    const std::string folder = folderofdropped(path);
    if (const std::error_code error = platform::enterfolder(folder)) {
        throw std::system_error(error, "cannot work in the folder of " + path);
    }
    const std::string full = platform::currentfolder();
    return full.empty() ? folder : full;
}

const tooldescription* runningtool = nullptr;

int runrequest(int argc, char** argv, const tooldescription& tool)
{
    const commandline line = readcommandline(argc, argv, tool.check != nullptr);
    if (!line.unknown.empty()) {
        tell(tool, "unknown option '" + line.unknown + "' (see " + tool.name + " --help)");
        return 2;
    }
    if (line.asked == request::help) {
        return say(tool, tool.usage);
    }
    if (line.asked == request::version) {
        return say(tool, std::string(tool.name) + " " + buildversion() + "\n");
    }
    const bool dropped = isdroppedworkfile(line.ignored, tool);
    if (!line.ignored.empty() && !dropped) {
        tell(tool, "ignoring " + quotedlist(line.ignored) + ": " + tool.name + " works on " + tool.workfile +
                       " in the current folder");
    }
    notices told;
    runningtool = &tool;
    std::string where; // the folder entered, for the result line
    // A job that failed after doing part of its work may have notices about that part too; they
    // come before its line, as they would before the success line.
    const auto tellnotices = [&tool, &told] {
        for (const std::string& notice : told) {
            tell(tool, notice);
        }
    };
    const bool checking = line.asked == request::check && tool.check != nullptr;
    try {
        if (dropped) {
            where = " (in " + escapeline(enterdroppedfolder(line.ignored.front()), escapebackslashes) + ")";
        }
        (checking ? tool.check : tool.job)(told);
    } catch (const std::bad_alloc&) {
        tell(tool, "out of memory");
        return 1;
    } catch (const std::exception& failure) {
        tellnotices();
        tell(tool, failure.what());
        return 1;
    }
    tellnotices();
    return say(tool, std::string(checking ? tool.checkline : tool.successline) + where + "\n");
}

} // namespace

void tellatonce(const std::string& line)
{
    if (runningtool != nullptr) {
        tell(*runningtool, line);
    }
}

std::string usagemore(const std::string& name)
{
#if defined(_WIN32)
    return "More: README.txt, beside " + name + ".exe\n";
#else
    return "More: man " + name + "\n";
#endif
}

int runcommandline(int argc, char** argv, const tooldescription& tool)
{
    takestandardstreams();
    reportfailedwrites();
    const int status = runrequest(argc, argv, tool);
    if (pausesforenter(describeconsole())) {
        waitforenter("Press Enter to close this window.");
    }
    return status;
}
