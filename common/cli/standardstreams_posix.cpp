/*
 * Serves the standard streams through C stdio, with a flag set at startup that makes later output
 * report failure.
 */
#include "cli/standardstreams.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool outputclosed = false;

bool isclosed(int stream) { return ::fcntl(stream, F_GETFD) == -1 && errno == EBADF; }

} // namespace

void takestandardstreams()
{
    // Asked before the loop, which would make a closed output look open.
    outputclosed = isclosed(STDOUT_FILENO);
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (isclosed(stream)) {
            // open takes the lowest free number, which is this stream, as the lower ones are
            // already filled.
            static_cast<void>(::open("/dev/null", O_RDWR));
        }
    }
}

bool writeoutput(const std::string& text)
{
    // A failed write may show only at the flush, since fputs can stop at the buffer.
    return !outputclosed && std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

void writeerror(const std::string& text) { static_cast<void>(std::fputs(text.c_str(), stderr)); }

// A terminal outlives the programs run in it: nothing to hold open.
consolestate describeconsole() { return {}; }

void waitforenter(const std::string& prompt)
{
    static_cast<void>(std::fputs(prompt.c_str(), stdout));
    static_cast<void>(std::fflush(stdout));
    for (int got = std::fgetc(stdin); got != EOF && got != '\n'; got = std::fgetc(stdin)) {
    }
}
