#include "cli/commandline.hpp"

#include "cli/arguments.hpp"
#include "cli/consolepause.hpp"
#include "cli/escapeline.hpp"
#include "cli/standardstreams.hpp"
#include "cli/wording.hpp"
#include "files/paths.hpp"
#include "platform/platformfile.hpp"
#include "cli/version.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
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
    int other = -1;    // the tool's other job asked for, where one is
    std::string clash; // two jobs asked for at once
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

// The place among the tool's other jobs of the one the word asks for, or -1.
int otherjobof(const std::string& word, const tooldescription& tool)
{
    for (std::size_t at = 0; at < tool.others.size(); ++at) {
        if (word == tool.others[at].option || (windowsoptions && lowercase(word) == tool.others[at].windowsoption)) {
            return static_cast<int>(at);
        }
    }
    return -1;
}

// A second job asked for besides one already asked for.
void askfor(commandline& line, std::string& asked, const std::string& word)
{
    if (!asked.empty() && asked != word && line.clash.empty()) {
        line.clash = "'" + asked + "' and '" + word + "' cannot be given together";
    }
    asked = word;
}

// Every argument is looked at before anything is done: an unknown option anywhere refuses the
// run; otherwise the first request for help or the version is all that happens, and --check,
// where the tool has it, makes the job its check. Arguments that are not options are ignored
// (but for a folder or a tools' file given alone, below). After "--" nothing is an option.
commandline readcommandline(const std::vector<std::string>& words, const tooldescription& tool)
{
    commandline line;
    bool options = true;
    bool check = false;
    std::string asked; // the job's option, where one was given
    for (const std::string& word : words) {
        const bool help = ishelp(word);
        if (options && (help || isversion(word))) {
            if (line.asked == request::job) {
                line.asked = help ? request::help : request::version;
            }
        } else if (options && tool.check != nullptr && ischeck(word)) {
            check = true;
            askfor(line, asked, word);
        } else if (const int other = options ? otherjobof(word, tool) : -1; other >= 0) {
            line.other = other;
            askfor(line, asked, word);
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
bool samefilename(const std::string& name, const std::string& other)
{
    return windowsoptions ? lowercase(name) == lowercase(other) : name == other;
}

// What the one argument that is not an option names, where it changes the job: a program that
// a file or a folder is dropped onto (in Explorer, say) receives its path as the one argument,
// in a working folder that need not be the one meant.
enum class givenkind {
    none,      // no such argument, or nothing the tool knows: ignored, with a notice
    folder,    // an existing folder: the job is done there
    workfile,  // the tool's own file: the job is done in its folder
    otherfile, // the other tool's file: refused, saying whose it is
};

struct givenpath {
    givenkind kind = givenkind::none;
    std::string folder;               // where the job is done
    const otherfile* other = nullptr; // for otherfile
};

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

// What is at the path, links followed; nothing where it cannot be told.
platform::entry describegiven(const std::string& path)
{
    const platform::folderat current{-1, platform::folderopen::byname, "."};
    platform::entry found;
    if (platform::systemcalls().describeat(current, path, platform::follow::link, found)) {
        found = {};
    }
    return found;
}

givenpath classifygiven(const std::vector<std::string>& ignored, const tooldescription& tool)
{
    const platform::entry found = ignored.size() == 1 ? describegiven(ignored.front()) : platform::entry{};
    if (!found.exists) {
        return {};
    }
    const std::string& path = ignored.front();
    if (std::strcmp(found.kind, "a folder") == 0) {
        return {givenkind::folder, path};
    }
    const std::string name = filenameof(path);
    if (found.regular && samefilename(name, tool.workfile)) {
        return {givenkind::workfile, folderofdropped(path)};
    }
    const auto other = std::find_if(tool.otherfiles.begin(), tool.otherfiles.end(),
                                    [&name](const otherfile& each) { return samefilename(name, each.name); });
    return other == tool.otherfiles.end() ? givenpath{} : givenpath{givenkind::otherfile, {}, &*other};
}

// Enters the folder given and gives its full path, for the result line.
std::string entergivenfolder(const std::string& folder, const std::string& given)
{
    if (const std::error_code error = platform::enterfolder(folder)) {
        throw std::system_error(error,
                                given == folder ? "cannot work in " + folder : "cannot work in the folder of " + given);
    }
    const std::string full = platform::currentfolder();
    return full.empty() ? folder : full;
}

// The line of a failure, with the step that helps where a file the job needs is missing from
// its folder: the system's reason stays as it is, and the advice follows it.
std::string withnextstep(const std::system_error& failure, const tooldescription& tool)
{
    std::string line = failure.what();
    if (failure.code() != std::errc::no_such_file_or_directory) {
        return line;
    }
    for (const nextstep& step : tool.nextsteps) {
        // Only the plain missing name, told with the folder it was looked for in: a link that
        // leads nowhere names where it leads instead, and wants another step.
        if (line.rfind("cannot open " + std::string(step.missing) + " in ", 0) == 0) {
            return line + " (" + step.advice + ")";
        }
    }
    return line;
}

const tooldescription* runningtool = nullptr;

// The job, or its check, in the folder given (none: the current one), said in one line.
// The line the check gives after its result, on the result's stream: on standard error as every
// line there, in lower case after the prefix and without its full stop.
void tellaftercheck(const tooldescription& tool, bool checking)
{
    std::string line = checking && tool.aftercheck != nullptr ? tool.aftercheck() : std::string();
    if (!line.empty()) {
        line[0] = lowercase(line.substr(0, 1))[0];
        tell(tool, line.back() == '.' ? line.substr(0, line.size() - 1) : line);
    }
}

int runjob(const tooldescription& tool, bool checking, const tooldescription::otherjob* other,
           const std::string& folder, const std::string& given)
{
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
    try {
        if (!folder.empty()) {
            where = " (in " + escapeline(entergivenfolder(folder, given), escapebackslashes) + ")";
        }
        (checking ? tool.check : other != nullptr ? other->job : tool.job)(told);
    } catch (const std::bad_alloc&) {
        tell(tool, "out of memory");
        return 1;
    } catch (const std::system_error& failure) {
        tellnotices();
        tell(tool, withnextstep(failure, tool));
        tellaftercheck(tool, checking);
        return 1;
    } catch (const std::exception& failure) {
        tellnotices();
        tell(tool, failure.what());
        tellaftercheck(tool, checking);
        return 1;
    }
    tellnotices();
    const char* result = checking ? tool.checkline : other != nullptr ? other->successline : tool.successline;
    const std::string after = checking && tool.aftercheck != nullptr ? tool.aftercheck() : std::string();
    return say(tool, std::string(result) + where + "\n" + (after.empty() ? "" : after + "\n"));
}

int runrequest(const arguments& given, const tooldescription& tool)
{
    if (!given.unreadable.empty()) {
        tell(tool, given.unreadable);
        return 2;
    }
    const commandline line = readcommandline(given.words, tool);
    if (!line.unknown.empty()) {
        tell(tool, "unknown option '" + line.unknown + "' (see " + tool.name + " --help)");
        return 2;
    }
    if (!line.clash.empty() && line.asked != request::help && line.asked != request::version) {
        tell(tool, line.clash + " (see " + std::string(tool.name) + " --help)");
        return 2;
    }
    if (line.asked == request::help) {
        return say(tool, tool.usage);
    }
    if (line.asked == request::version) {
        return say(tool, std::string(tool.name) + " " + buildversion() + "\n");
    }
    const givenpath path = classifygiven(line.ignored, tool);
    if (path.kind == givenkind::otherfile) {
        tell(tool, "'" + line.ignored.front() + "' " + path.other->whose + ": " + tool.name + " takes " +
                       tool.workfile + ", so nothing was done");
        return 2;
    }
    if (!line.ignored.empty() && path.kind == givenkind::none) {
        tell(tool, "ignoring " + quotedlist(line.ignored) + ": " + tool.name + " works on " + tool.workfile +
                       " in the current folder");
    }
    const std::string named = path.kind == givenkind::none ? std::string() : line.ignored.front();
    const tooldescription::otherjob* other =
        line.other >= 0 ? &tool.others[static_cast<std::size_t>(line.other)] : nullptr;
    return runjob(tool, line.asked == request::check && tool.check != nullptr, other, path.folder, named);
}

} // namespace

void tellatonce(const std::string& line)
{
    if (runningtool != nullptr) {
        tell(*runningtool, line);
    }
}

std::string usageoptions(const std::vector<optionline>& own)
{
    std::vector<optionline> lines = {
        {"/?, -?, /h, /help, -h, --help", "-h, --help", "print this help and exit"},
        {"/v, /version, --version", "--version", "print the version and exit"},
    };
    lines.insert(lines.end(), own.begin(), own.end());
    std::vector<std::string> words;
    std::size_t width = 0;
    for (const optionline& each : lines) {
        std::string spelled = windowsoptions ? each.windowswords : each.posixwords;
        if (!windowsoptions && spelled.rfind("--", 0) == 0) {
            spelled.insert(0, "    "); // under the long words of "-h, --help"
        }
        width = std::max(width, spelled.size());
        words.push_back(std::move(spelled));
    }
    std::string text = "Options:\n";
    for (std::size_t at = 0; at < lines.size(); ++at) {
        text += "  " + words[at] + std::string(width - words[at].size() + 2, ' ') + lines[at].what + "\n";
    }
    return text;
}

std::string workelsewhereadvice(const std::string& tool, const std::string& file)
{
#if defined(_WIN32)
    return "drop " + file + " onto " + tool + ".exe, or start " + tool + " in the folder that holds it";
#else
    return "run " + tool + " in the folder that holds " + file + ", or name that folder: " + tool + " FOLDER";
#endif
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
    const int status = runrequest(readarguments(argc, argv), tool);
    if (pausesforenter(describeconsole())) {
        waitforenter("Press Enter to close this window.");
    }
    return status;
}
