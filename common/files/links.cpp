#include "files/links.hpp"

#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

// As many links in a row as the kernel follows in one lookup before ELOOP.
constexpr int mostlinks = 40;

[[noreturn]] void throwsystemerror(const std::error_code& error, const std::string& action, const std::string& name)
{
    std::string what = action;
    what += " ";
    what += name;
    throw std::system_error(error, what);
}

// The kernel's rule for links in shared sticky folders (protected symlinks), for the link as
// it was described.
void requirefollowable(const followedname& link, const std::string& name, const std::string& action)
{
    const platform::entry& folder = link.folder.described();
    constexpr unsigned sticky = 01000;
    constexpr unsigned writablebyall = 0002;
    const bool shared = (folder.mode & sticky) != 0 && (folder.mode & writablebyall) != 0;
    const std::uint64_t user = platform::currentuser();
    if (shared && link.found.owner != user && link.found.owner != folder.owner) {
        std::string line = action + " " + name + ": ";
        line += link.path == name ? std::string("it is a link that") : "the link " + link.path;
        line += " belongs to another user in a folder that everyone may write to, so it is not followed";
        throw std::runtime_error(line);
    }
}

// The folder a path is in, held: the one given where the path names a file in it.
followedname placein(const folderhandle& from, const std::string& path)
{
    followedname placed;
    placed.path = path;
    placed.name = filenameof(path);
    const std::string folder = folderof(path);
    placed.folder = folder == from.path() ? from.borrow() : folderhandle(folder);
    return placed;
}

} // namespace

followedname followlinks(const folderhandle& from, const std::string& name, const std::string& action)
{
    followedname at = placein(from, joinpath(from.path(), name));
    for (int followed = 0;; ++followed) {
        // Described rather than read as a link first: a name is most often none, and what is
        // there then serves the open that follows.
        if (const std::error_code error =
                platform::systemcalls().describeat(at.folder.at(), at.name, platform::follow::nolink, at.found)) {
            throwsystemerror(error, action, name);
        }
        at.described = true;
        if (!at.found.link) {
            return at; // not a link, or nothing there yet
        }
        std::string target;
        if (const std::error_code error = platform::systemcalls().readlinkat(at.folder.at(), at.name, target)) {
            if (error == std::errc::invalid_argument || error == std::errc::no_such_file_or_directory) {
                at.described = false; // the link was replaced meanwhile: what is there is not known
                return at;
            }
            throwsystemerror(error, action, name);
        }
        if (followed == mostlinks) {
            throwsystemerror(std::make_error_code(std::errc::too_many_symbolic_link_levels), action, name);
        }
        requirefollowable(at, name, action);
        const bool relative = platform::separators.find(target.front()) == std::string::npos;
        const std::string path = relative ? besidepath(at.path, target) : target;
        if (relative && target.find_first_of(platform::separators) == std::string::npos) {
            at.path = path; // a link to a name beside it: the same folder
            at.name = target;
        } else {
            at = placein(from, path);
        }
    }
}

std::string followlinks(const std::string& name, const std::string& action)
{
    const folderhandle current(".");
    return followlinks(current, name, action).path;
}

bool seenthroughanotherpath(const std::string& createdname, const std::string& destination, const std::string& other,
                            const fileidentity& otheridentity)
{
    const folderhandle folder(folderof(other));
    platform::entry seen;
    if (platform::systemcalls().describeat(folder.at(), createdname, platform::follow::nolink, seen) || !seen.exists) {
        return false;
    }
    if (filenameof(destination) == filenameof(other)) {
        return true;
    }
    platform::entry found;
    return !platform::systemcalls().describeat(folder.at(), filenameof(destination), platform::follow::link, found) &&
           found.exists && samefile(found.identity, otheridentity);
}
