#include "tracing.hpp"

#include "runprogram.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

std::string whystraceisunusable(const std::filesystem::path& aside)
{
    if (launched()) {
        return "the tools run through a launcher, whose system calls are not theirs";
    }
    try {
        const programrun probe = runprogram({"strace", "-o", "/dev/null", "true"}, aside);
        if (probe.status != 0) {
            return "strace cannot trace here: " + probe.err;
        }
    } catch (const std::runtime_error&) {
        return "strace is not installed";
    }
    return {};
}

std::string whyheldrunsdrift(const std::filesystem::path& aside)
{
    if (std::string why = whystraceisunusable(aside); !why.empty()) {
        return why;
    }
    const std::string emulator = interpreterof(tabcraftprogram());
    if (!emulator.empty()) {
        return "the tools run under " + emulator +
               ", too slowly for a run held for a moment to meet another, and with calls of its own whose count "
               "differs from run to run";
    }
    return {};
}

std::vector<std::string> straced(const std::vector<std::string>& options, const std::vector<std::string>& command)
{
    std::vector<std::string> traced{"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    traced.insert(traced.end(), options.begin(), options.end());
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
    const long number = std::strtol(line.c_str() + 1, nullptr, 10);
    line.erase(0, line.find_first_not_of(' ', end + 1));
    return number;
}

std::vector<tracedcall> tracecalls(const std::string& program, const std::filesystem::path& aside,
                                   const std::vector<std::string>& more, int status)
{
    const std::string trace = (aside / "plain-trace").string();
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
        calls.push_back({name, ++seen[name], line});
    }
    return calls;
}

std::vector<std::string> tracedcalls(const std::filesystem::path& trace)
{
    std::ifstream in(trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (!line.empty() && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

runningprogram startheldatfirstwrite(const std::string& program, const std::filesystem::path& aside)
{
    // strace writes a call's entry as the call begins, its number first: once the line is there,
    // the tool sits in the delay; /proc must then show it in the call of that number. The number
    // comes from strace, not from this system's headers, since under an emulator it is the
    // host's.
    const std::filesystem::path trace = aside / "held-trace";
    std::filesystem::remove(trace);
    runningprogram held = startprogram(straced({"-n", "-o", trace.string(), "-e", "trace=pwrite64", "-e",
                                                "inject=pwrite64:delay_enter=2000000:when=1"},
                                               program),
                                       aside);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string children =
        "/proc/" + std::to_string(held.pid) + "/task/" + std::to_string(held.pid) + "/children";
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> lines = tracedcalls(trace);
        std::string entry = lines.empty() ? std::string() : lines.front();
        const long pwrite64call = takecallnumber(entry);
        std::ifstream childlist(children);
        long tool = 0;
        if (pwrite64call >= 0 && entry.rfind("pwrite64(", 0) == 0 && childlist >> tool) {
            std::ifstream call("/proc/" + std::to_string(tool) + "/syscall");
            long number = -1;
            if (call >> number && number == pwrite64call) {
                return held;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static_cast<void>(finishprogram(held));
    throw std::runtime_error(program + " never reached its first write");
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
    std::vector<std::string> options{"-o", "/dev/null"};
    for (const auto& [called, occurrence] : first) {
        const std::string& name = called;
        const bool shared = std::count_if(calls.begin(), calls.end(),
                                          [&name](const tracedcall& call) { return call.name == name; }) > 1;
        std::string injection = "inject=";
        injection += name;
        injection += ":" + what + ":when=" + std::to_string(occurrence) + (shared ? "+" : "");
        options.push_back("-e");
        options.push_back(injection);
    }
    return options;
}
