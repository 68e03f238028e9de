#include "pair/pendingfile.hpp"

#include "pair/leftovers.hpp"
#include "pair/ownnames.hpp"
#include "files/links.hpp"
#include "files/paths.hpp"

#include <stdexcept>
#include <utility>

namespace {

platform::calls& os() { return platform::systemcalls(); }

void requiresuccess(const std::error_code& error, const std::string& what)
{
    if (error) {
        throw std::system_error(error, what);
    }
}

constexpr unsigned attempts = 100;

// The attributes a new table takes where there is no old one at its name: those of the old one
// a killed run moved aside, if there is one, else none (the usual mode).
std::string movedasideoriginal(const std::string& destination, platform::entry& like)
{
    std::vector<std::string> names;
    if (os().listfolder(folderof(destination), names)) {
        return {};
    }
    for (const std::string& path : movedasidefrom(destination, names)) {
        platform::entry found;
        if (!os().describelink(path, found) && found.regular && found.owner == platform::currentuser()) {
            like = found;
            return path;
        }
    }
    return {};
}

} // namespace

pendingfile::pendingfile(const std::string& name) : givenname(name), destpath(followlinks(name, "cannot replace"))
{
    requiresuccess(os().describepath(destpath, oldfile), "cannot replace " + describe());
    if (oldfile.exists && !oldfile.regular) {
        throw std::runtime_error("cannot replace " + describe() + ": it is " + oldfile.kind + ", not a regular file");
    }
    if (isownname(filenameof(destpath))) {
        throw std::runtime_error("cannot replace " + describe() +
                                 ": tabcraft keeps its own temporary files and marker under such names, so a table "
                                 "must not have one");
    }
    const std::string folder = folderof(destpath);
    if (os().checkremovable(folder)) {
        throw std::runtime_error("cannot replace " + describe() + ": no file in " + describefolder(folder) +
                                 " can be renamed or removed (it is append-only or immutable): nothing was changed");
    }
    std::error_code error;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::string candidate = leftovername(destpath, leftoverkind::temporary, attempt);
        int descriptor = -1;
        error = os().createnew(candidate, descriptor);
        if (!error) {
            newpath = candidate;
            newat = at::temporary;
            newfile = openfile(descriptor, givenname, 0, {}); // messages name the table
            return;
        }
        if (error != std::errc::file_exists) {
            break;
        }
    }
    throw std::system_error(error, "cannot create a temporary file for " + givenname + " in " +
                                       describewhere(folderof(destpath)));
}

pendingfile::~pendingfile() { discard(); }

pendingfile::pendingfile(pendingfile&& other) noexcept
    : givenname(std::move(other.givenname)), destpath(std::move(other.destpath)), oldfile(other.oldfile),
      newfile(std::move(other.newfile)), newpath(std::move(other.newpath)), newat(std::exchange(other.newat, at::gone)),
      keptat(std::move(other.keptat)), how(other.how)
{
}

std::string pendingfile::describe() const
{
    return destpath == givenname ? givenname : givenname + " (which leads to " + destpath + ")";
}

void pendingfile::finish()
{
    std::string source = destpath;
    platform::entry like = oldfile;
    if (!like.exists) {
        source = movedasideoriginal(destpath, like);
    }
    const platform::attributefailure failed = os().copyattributes(newfile.descriptor(), source, like);
    requiresuccess(failed.error,
                   "cannot give the new " + givenname + " " + failed.what + (oldfile.exists ? " of the old one" : ""));
    syncnewfile(newfile);
    closefile(newfile);
}

std::error_code pendingfile::commit()
{
    const std::error_code error = os().renameover(newpath, destpath);
    if (!error) {
        newat = at::inplace;
    }
    return error;
}

std::error_code pendingfile::stage(const std::string& path)
{
    const std::error_code error = os().renameover(newpath, path);
    if (!error) {
        newpath = path;
        newat = at::staged;
    }
    return error;
}

void pendingfile::withdraw() noexcept
{
    if (newat == at::staged) {
        platform::removeunchecked(newpath);
        newat = at::gone;
    }
}

std::error_code pendingfile::swapin()
{
    if (!oldfile.exists) {
        const std::error_code error = os().renamefresh(newpath, destpath);
        if (!error) {
            newat = at::inplace;
            how = swap::created;
        }
        return error;
    }
    const std::error_code exchanged = os().exchange(newpath, destpath);
    if (!exchanged) {
        keptat = newpath; // the old file is there now, and must not be cleared as new
        newat = at::inplace;
        how = swap::exchanged;
        return {};
    }
    return exchanged == std::errc::function_not_supported ? moveaside() : exchanged;
}

// Where names cannot be exchanged in one step: the old file is moved aside under a fresh name
// first, and the set's marker covers the moment without it.
std::error_code pendingfile::moveaside()
{
    std::error_code error = std::make_error_code(std::errc::file_exists);
    std::string aside;
    for (unsigned attempt = 0; attempt < attempts && error == std::errc::file_exists; ++attempt) {
        aside = leftovername(destpath, leftoverkind::movedaside, attempt);
        error = os().renamefresh(destpath, aside);
    }
    if (error) {
        return error;
    }
    keptat = aside;
    error = os().renameover(newpath, destpath);
    if (!error) {
        newat = at::inplace;
        how = swap::movedaside;
        return {};
    }
    if (!os().renameover(aside, destpath)) {
        keptat.clear();
    }
    return error;
}

std::error_code pendingfile::putback()
{
    std::error_code error;
    switch (how) {
    case swap::created: error = os().removefile(destpath); break;
    case swap::exchanged: error = os().exchange(keptat, destpath); break;
    case swap::movedaside: error = os().renameover(keptat, destpath); break;
    case swap::none: return {};
    }
    if (error) {
        return error;
    }
    // After an exchange back, the new file is where the old one was kept, to be cleared.
    newat = how == swap::exchanged ? at::temporary : at::gone;
    newpath = how == swap::exchanged ? keptat : std::string();
    keptat.clear();
    how = swap::none;
    return {};
}

void pendingfile::dropold() noexcept
{
    if (!keptat.empty() && how != swap::none) {
        platform::removeunchecked(keptat);
        keptat.clear();
    }
}

void pendingfile::discard() noexcept
{
    if (newfile.descriptor() >= 0) {
        platform::closeunchecked(newfile.release());
    }
    if (newat == at::temporary) {
        platform::removeunchecked(newpath);
    }
    newat = at::gone;
}

bool samedestination(const pendingfile& a, const pendingfile& b)
{
    if (a.original().exists || b.original().exists) {
        return a.original().exists && b.original().exists && samefile(a.original().identity, b.original().identity);
    }
    // Two files yet to be made are one when they take the same name in the same folder.
    platform::entry foldera;
    platform::entry folderb;
    return filenameof(a.destination()) == filenameof(b.destination()) &&
           !os().describepath(folderof(a.destination()), foldera) &&
           !os().describepath(folderof(b.destination()), folderb) && samefile(foldera.identity, folderb.identity);
}
