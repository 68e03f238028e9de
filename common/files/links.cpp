/*
 * Resolves a name through its symbolic links one at a time, and tells whether a newly created file
 * also shows up beside another path. followlinks drives the loop and has requirefollowable check
 * each link's owner before its target becomes the next path. Failures carry the caller's action
 * and the name first asked for, even when a later link caused them.
 */
#include "files/links.hpp"

#include "files/paths.hpp"
#include "platform/platformfile.hpp"

#include <stdexcept>
#include <system_error>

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

// The kernel's rule for links in shared sticky folders (protected symlinks).
void requirefollowable(const std::string& link, const std::string& name, const std::string& action)
{
    platform::entry found;
    platform::entry folder;
    std::error_code error = platform::systemcalls().describelink(link, found);
    if (!error) {
        error = platform::systemcalls().describepath(folderof(link), folder);
    }
    if (error) {
        throwsystemerror(error, action, name);
    }
    constexpr unsigned sticky = 01000;
    constexpr unsigned writablebyall = 0002;
    // Both bits must be set: mode 1777 counts as shared, 0755 does not, and there a link of any
    // owner passes.
    const bool shared = (folder.mode & sticky) != 0 && (folder.mode & writablebyall) != 0;
    const std::uint64_t user = platform::currentuser();
    if (shared && found.owner != user && found.owner != folder.owner) {
        std::string line = action + " " + name + ": ";
        line += link == name ? std::string("it is a link that") : "the link " + link;
        line += " belongs to another user in a folder that everyone may write to, so it is not followed";
        throw std::runtime_error(line);
    }
}

} // namespace

std::string followlinks(const std::string& name, const std::string& action)
{
    std::string path = name;
    for (int followed = 0;; ++followed) {
        std::string target;
        if (const std::error_code error = platform::systemcalls().readlink(path, target)) {
            if (error == std::errc::invalid_argument || error == std::errc::no_such_file_or_directory) {
                return path; // not a link, or nothing there yet
            }
            throwsystemerror(error, action, name);
        }
        // Tested only once another link has been read, so 40 links ending at a file pass and the
        // 41st throws.
        if (followed == mostlinks) {
            throwsystemerror(std::make_error_code(std::errc::too_many_symbolic_link_levels), action, name);
        }
        requirefollowable(path, name, action);
        // A relative target counts from the link's own folder, not the current one: d/a pointing
        // to b leads to d/b.
        const bool relative = platform::separators.find(target.front()) == std::string::npos;
        path = relative ? besidepath(path, target) : target;
    }
}

bool seenthroughanotherpath(const std::string& created, const std::string& destination, const std::string& other,
                            const fileidentity& otheridentity)
{
    platform::entry seen;
    // Looks for the created file's name beside the other path; not finding it there, or failing to
    // look, gives false.
    if (platform::systemcalls().describelink(besidepath(other, filenameof(created)), seen) || !seen.exists) {
        return false;
    }
    if (filenameof(destination) == filenameof(other)) {
        return true;
    }
    // Differing names can still lead to one file, so identity decides.
    return samefile(identityof(besidepath(other, filenameof(destination))), otheridentity);
}
