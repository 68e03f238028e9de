#include "cli/standardstreams.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool outputclosed = false;

} // namespace

// The lowest free number is what open gives: a stand-in opened at 0, 1 or 2 fills a closed
// stream, and the first one above 2 shows that all three are open, in one call where none is
// closed rather than one for each stream.
void takestandardstreams()
{
    for (;;) {
        const int standin = ::open("/dev/null", O_RDWR);
        if (standin > STDERR_FILENO) {
            ::close(standin);
            return;
        }
        if (standin < 0) {
            // Without /dev/null (a bare chroot) nothing can stand in; a closed output is still told.
            outputclosed = outputclosed || (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF);
            return;
        }
        outputclosed = outputclosed || standin == STDOUT_FILENO;
    }
}

// Written whole by the descriptor: the stream library would first describe standard output to
// choose its buffering, a call spent on a line or two.
bool writeoutput(const std::string& text)
{
    if (outputclosed) {
        return false;
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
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
