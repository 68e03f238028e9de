/*
 * Runs programs under strace and reads what it writes back as records of calls, so that a test can
 * stop a tool at a chosen call or inject a fault there. A plain run comes first: its calls are
 * numbered per name, a pattern picks one, and that name and number become the when= of an
 * injection in a later run. A held run is recognised by polling both /proc and its trace file.
 * Since the number means the same call only if both runs make the same calls before it, the stop
 * is checked against the plain run's line.
 */
#include "tracing.hpp"

#include "runprogram.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

// The state letter of /proc/PID/stat ('R', 'S', 't' stopped under a tracer, 'Z' ended and not
// yet waited for), or '\0' where the process is gone.
char stateof(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name = text.rfind(')'); // the name between parentheses may hold spaces
    // In "812 (tabcraft) t 811" the last parenthesis is at 13, so the letter is at 15. A process
    // that is gone leaves the text empty, which ends in '\0' too.
    return name == std::string::npos || name + 2 >= text.size() ? '\0' : text[name + 2];
}

// The first child that the parent's main thread has, or -1 while it has none or the list cannot be
// read, so a caller may poll it until the child appears.
pid_t childof(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    long child = 0;
    return children >> child ? static_cast<pid_t>(child) : -1;
}

// The trace's last line, signals and all.
std::string lastline(const std::filesystem::path& trace)
{
    std::ifstream in(trace);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        last = line;
    }
    return last;
}

// The descriptor a traced call works on, as in "flock(3</tmp/T>, LOCK_EX) = 0": "3".
std::string descriptorof(const std::string& line)
{
    const std::size_t open = line.find('(');
    const std::size_t end = line.find_first_of("<,)", open);
    // "close(3</tmp/T>)" gives "3", while a call without arguments gives an empty string, since
    // its closing parenthesis follows at once.
    return open == std::string::npos || end == std::string::npos ? std::string()
                                                                 : line.substr(open + 1, end - open - 1);
}

// A traced call as another run makes it too: without its result, with the random part of a
// temporary's name and every address masked.
std::string callwithoutrun(const std::string& line)
{
    // The last " = " is the one before the result, as an argument may hold the same text; a line
    // without a result is kept whole.
    std::string call = line.substr(0, line.rfind(" = "));
    call.erase(call.find_last_not_of(' ') + 1); // strace pads short calls before their result
    static const std::regex random("(\\.tmp-|\\.old-)[a-z0-9]{6}|0x[0-9a-f]+");
    // $1 keeps the prefix of a temporary's name, so ".tmp-a1b2c3" becomes ".tmp-#"; for an address
    // the group is empty and "0x7ffe10" becomes "#".
    return std::regex_replace(call, random, "$1#");
}

} // namespace

std::string whystraceisunusable(const std::filesystem::path& aside)
{
    if (launched()) {
        return "the tools run through a launcher, whose system calls are not theirs";
    }
    try {
        // strace passes on the exit status of the command it traces, and true ends with 0, so any
        // other status here comes from strace itself.
        const programrun probe = runprogram({"strace", "-o", "/dev/null", "true"}, aside);
        if (probe.status != 0) {
            return "strace cannot trace here: " + probe.err;
        }
    } catch (const std::runtime_error&) {
        return "strace is not installed";
    }
    return {};
}

std::string whykilledrunsdrift(const std::filesystem::path& aside)
{
    if (std::string why = whystraceisunusable(aside); !why.empty()) {
        return why;
    }
    const std::string emulator = interpreterof(tabcraftprogram());
    if (!emulator.empty()) {
        return "the tools run under " + emulator + ", with calls of its own whose count differs from run to run";
    }
    if (toolsaresanitized) {
        return "the tools are built with AddressSanitizer, whose runtime makes calls of its own (closes, maps) "
               "whose count differs from run to run";
    }
    return {};
}

bool runtimemakesitsown(const std::string& callname) { return toolsaresanitized && callname == "close"; }

std::vector<std::string> straced(const std::vector<std::string>& options, const std::vector<std::string>& command)
{
    // -E sets the variable for the traced command only. These options come before the caller's,
    // and -qq keeps strace's own messages about attaching and exits out of the output.
    std::vector<std::string> traced{"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    traced.insert(traced.end(), options.begin(), options.end());
    // Ends strace's options, so that nothing in the command is taken for one of them.
    traced.emplace_back("--");
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

std::vector<std::string> straced(const std::vector<std::string>& options, const std::string& program)
{
    return straced(options, std::vector<std::string>{program});
}

long takecallnumber(std::string& line)
{
    if (line.empty() || line.front() != '[') {
        return -1;
    }
    const std::size_t end = line.find(']');
    if (end == std::string::npos) {
        return -1;
    }
    // strtol skips the blanks that pad the number: "[ 74] fsync(3) = 0" gives 74, and the erase
    // below leaves "fsync(3) = 0". The returns of -1 above leave the line untouched.
    const long number = std::strtol(line.c_str() + 1, nullptr, 10);
    line.erase(0, line.find_first_not_of(' ', end + 1));
    return number;
}

std::vector<tracedcall> tracecalls(const std::string& program, const std::filesystem::path& aside,
                                   const std::vector<std::string>& more, int status)
{
    const std::string trace = (aside / "plain-trace").string();
    // startstopped compares its trace with these lines as text, so -y and -s 40 must be the same
    // in both: another string limit would cut the arguments elsewhere and make the same call look
    // different.
    std::vector<std::string> options{"-y", "-s", "40", "-o", trace};
    options.insert(options.end(), more.begin(), more.end());
    const programrun result = runprogram(straced(options, program), aside);
    if (result.status != status) {
        throw std::runtime_error("a plain run ended with status " + std::to_string(result.status) + ": " + result.err);
    }
    std::vector<tracedcall> calls;
    std::map<std::string, int> seen;
    for (const std::string& line : tracedcalls(trace)) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos || open == 0) {
            continue;
        }
        const std::string name = line.substr(0, open);
        // The count starts at 0 and is raised before use: openat, close, openat get 1, 1 and 2.
        calls.push_back({name, ++seen[name], line});
    }
    return calls;
}

std::vector<std::string> tracedcalls(const std::filesystem::path& trace)
{
    std::ifstream in(trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        // Takes off the process number and its padding. A line from strace -n begins with '[' and
        // loses nothing, so its signal lines pass the test below and the caller has to drop them
        // itself.
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (!line.empty() && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

bool stoppedrun::stopped() const
{
    // A traced tool stops for a moment at every call; only the stop strace reported as the
    // signal's lasts.
    const char state = stateof(tool);
    // The text is searched for rather than compared whole, because -n puts a number before it.
    // strace writes another line when the signal is delivered; this one tells that the stop has
    // taken effect.
    return (state == 't' || state == 'T') && lastline(trace).find("--- stopped by SIGSTOP ---") != std::string::npos;
}

void stoppedrun::letgo() const { kill(tool, SIGCONT); }

stoppedrun startstopped(const std::string& program, const tracedcall& call, const std::filesystem::path& output,
                        const std::vector<std::string>& more)
{
    stoppedrun held;
    held.trace = output / "held-trace";
    // stopped() reads this file, and a stop line left by an earlier run in the same folder could
    // pass for this run's.
    std::filesystem::remove(held.trace);
    std::vector<std::string> options{
        "-n", "-y",
        "-s", "40",
        "-o", held.trace.string(),
        "-e", "inject=" + call.name + ":signal=SIGSTOP:when=" + std::to_string(call.occurrence)};
    options.insert(options.end(), more.begin(), more.end());
    held.strace = startprogram(straced(options, program), output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The tool's process exists only once strace has started it, so it is looked up again in
        // each round.
        held.tool = childof(held.strace.pid);
        if (held.tool > 0 && held.stopped()) {
            std::string last;
            for (std::string line : tracedcalls(held.trace)) {
                takecallnumber(line); // -n puts the number before the signal's lines too
                // Ends as the last line that is not about a signal, which is the call the tool was
                // stopped after.
                last = line.rfind("---", 0) == 0 ? last : line;
            }
            // The nth call of the name is the one meant only where the calls before it are made
            // as in the plain run (an emulator makes calls of its own).
            const bool traced = call.line.rfind(call.name + "(", 0) == 0; // else a test's words for it
            // Results are left out of the comparison, so the same call with another result still
            // matches. With a test's own words only the name is compared, and the parenthesis
            // keeps a longer name with the same start from matching.
            if (traced ? callwithoutrun(last) == callwithoutrun(call.line) : last.rfind(call.name + "(", 0) == 0) {
                return held;
            }
            // The tool must go on before the wait below, since strace does not end while the tool
            // it traces is stopped.
            held.letgo();
            static_cast<void>(finishprogram(held.strace));
            std::string elsewhere = program;
            elsewhere += " stopped after " + last;
            elsewhere += ", not after " + call.line;
            throw std::runtime_error(elsewhere);
        }
        // strace has ended and no stop can come any more, so the rest of the 20 seconds is not
        // waited out.
        if (stateof(held.strace.pid) == 'Z') {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held.letgo();
    static_cast<void>(finishprogram(held.strace));
    throw std::runtime_error(program + " never stopped after " + call.line);
}

bool waituntilmetorended(const runningprogram& program)
{
    const std::filesystem::path errors = program.outputfolder / "stderr";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code unknown;
        const std::uintmax_t written = std::filesystem::file_size(errors, unknown);
        // With the error code given, a file that is not there yet does not throw and counts as
        // nothing written.
        const bool said = !unknown && written > 0;
        const char state = stateof(program.pid);
        if (said || state == 'Z' || state == '\0') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool lockspair(const tracedcall& call)
{
    // The path is in the line only because the traces are made with -y. An unlocking flock passes
    // too, so a caller after locks alone has to rule out LOCK_UN.
    return call.name == "flock" && call.line.find("Tarvolen") == std::string::npos;
}

namespace {

// Whether the descriptor strace -y shows in the call names the folder or a file in it.
bool onfolder(const tracedcall& call, const std::string& folder)
{
    const std::size_t open = call.line.find('<');
    if (folder.empty() || open == std::string::npos) {
        return true;
    }
    const std::string path = call.line.substr(open + 1, call.line.find('>', open) - open - 1);
    // The slash keeps a neighbour out: for "/t/a", the path "/t/a/x" counts and "/t/ab" does not.
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

} // namespace

// Follows one descriptor through the calls in order; a later lock that counts takes the place of
// the one followed before.
bool holdslockafter(const std::vector<tracedcall>& calls, const tracedcall& step, const std::string& folder)
{
    std::string locked; // the descriptor locked, or empty
    for (const tracedcall& call : calls) {
        const bool success = call.line.find(") = 0") != std::string::npos;
        const bool closed = !locked.empty() && descriptorof(call.line) == locked &&
                            (call.name == "close" || call.line.find("LOCK_UN") != std::string::npos);
        // Once the lock file is removed, another run locks the next file at that name.
        const bool removed = (call.name == "unlink" || call.name == "unlinkat") &&
                             call.line.find(".maps.dat.mac.lock") != std::string::npos;
        if (lockspair(call) && success && call.line.find("LOCK_UN") == std::string::npos && onfolder(call, folder)) {
            locked = descriptorof(call.line);
        } else if (closed || removed) {
            locked.clear();
        }
        // Asked after the call has been applied, so a step that itself closes the locked
        // descriptor gives false. A step that is not in the list gives false as well.
        if (call.name == step.name && call.occurrence == step.occurrence) {
            return !locked.empty();
        }
    }
    return false;
}

stoppedrun startstoppedatfirstwrite(const std::string& program, const std::filesystem::path& output)
{
    // The third field is no traced line, so startstopped checks the name alone and uses these
    // words in its error messages.
    return startstopped(program, {"pwrite64", 1, "its first pwrite64"}, output);
}

std::size_t placeof(const std::vector<tracedcall>& calls, const callpattern& pattern)
{
    int nth = pattern.nth;
    for (std::size_t at = 0; at < calls.size(); ++at) {
        const std::string& line = calls[at].line;
        if (std::all_of(pattern.holding.begin(), pattern.holding.end(),
                        [&line](const std::string& text) { return line.find(text) != std::string::npos; }) &&
            --nth == 0) {
            return at;
        }
    }
    throw std::runtime_error("no call holding " + pattern.holding.back() + " in the plain run");
}

tracedcall findcall(const std::vector<tracedcall>& calls, const callpattern& pattern)
{
    tracedcall found = calls[placeof(calls, pattern)];
    // Only the number moves: the 3rd fsync with later 1 becomes the 4th, still carrying the line
    // of the 3rd.
    found.occurrence += pattern.later;
    return found;
}

std::vector<std::string> injections(const std::vector<tracedcall>& calls, const std::string& what)
{
    std::map<std::string, int> first;
    for (const tracedcall& call : calls) {
        const auto known = first.find(call.name);
        first[call.name] = known == first.end() ? call.occurrence : std::min(known->second, call.occurrence);
    }
    // Without -o strace would write its trace to standard error, among the tool's own messages.
    std::vector<std::string> options{"-o", "/dev/null"};
    for (const auto& [called, occurrence] : first) {
        const std::string& name = called;
        const bool shared = std::count_if(calls.begin(), calls.end(),
                                          [&name](const tracedcall& call) { return call.name == name; }) > 1;
        std::string injection = "inject=";
        injection += name;
        // For fsync calls 2 and 5 and "error=EIO" this gives "inject=fsync:error=EIO:when=2+",
        // which also hits calls 3 and 4; for call 2 alone it ends in "when=2" and hits just that
        // one.
        injection += ":" + what + ":when=" + std::to_string(occurrence) + (shared ? "+" : "");
        options.push_back("-e");
        options.push_back(injection);
    }
    return options;
}
