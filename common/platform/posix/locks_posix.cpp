#include "platform/posix/posixcalls.hpp"

#include "platform/posix/posixerror.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The locks' calls, and the system's own files that tell who holds one.

namespace {

int lockoperationof(platform::lockstate state)
{
    switch (state) {
    case platform::lockstate::shared: return LOCK_SH;
    case platform::lockstate::exclusive: return LOCK_EX;
    case platform::lockstate::unlocked: break;
    }
    return LOCK_UN;
}

} // namespace

namespace platform::posix {

std::error_code lockopen(int descriptor, lockstate state)
{
    int locked = -1;
    do {
        locked = ::flock(descriptor, lockoperationof(state) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return {};
    }
    return errno == EWOULDBLOCK ? std::make_error_code(std::errc::operation_would_block) : failure();
}

std::error_code openlockfile(const folderat& folder, const std::string& name, bool fresh, unsigned mode,
                             int& descriptor)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!fresh) {
        descriptor = openatretrying(folder, name, flags);
        return descriptor < 0 ? failure() : std::error_code();
    }
    // The tools run one thread, so the umask can be set aside for this one call: the file is
    // born with the mode every user of the folder needs, not one the creator's umask narrowed.
    const mode_t saved = ::umask(0);
    descriptor = openatretrying(folder, name, flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    const int reason = errno;
    ::umask(saved);
    return descriptor < 0 ? errorof(reason) : std::error_code();
}

// Plain reads, since the stream library would cost every run its start-up and memory.
std::error_code readsystemfile(const std::string& path, std::string& text)
{
    const int descriptor = openretrying(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return failure();
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    const std::error_code reason = got < 0 ? failure() : std::error_code();
    ::close(descriptor);
    return reason;
}

std::error_code opennamedmutex(const std::string& /*name*/, std::intptr_t& handle)
{
    handle = -1;
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code waitnamedmutex(std::intptr_t /*handle*/, mutexwait& /*answer*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code releasenamedmutex(std::intptr_t /*handle*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code closenamedmutex(std::intptr_t /*handle*/)
{
    return std::make_error_code(std::errc::function_not_supported);
}

} // namespace platform::posix
