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

// The reason a name that was changed while the run held its folder gives.
class changedcategory : public std::error_category {
public:
    const char* name() const noexcept override { return "changed"; }
    std::string message(int /*condition*/) const override
    {
        return "it was changed by another program while tabcraft ran";
    }
};

std::error_code changedmeanwhile()
{
    static const changedcategory category;
    return {1, category};
}

// Where a hard link cannot be made at all, rather than where this one may not be.
bool nohardlinks(const std::error_code& error)
{
    return error == std::errc::function_not_supported || error == std::errc::operation_not_supported ||
           error == std::errc::operation_not_permitted || error == std::errc::too_many_links;
}

} // namespace

std::error_code renamefresh(const platform::folderat& folder, const std::string& from, const std::string& to)
{
    const std::error_code renamed = os().renamenoreplaceat(folder, from, to);
    if (renamed != std::errc::function_not_supported) {
        return renamed;
    }
    const std::error_code linked = os().linkat(folder, from, to);
    if (!linked) {
        if (const std::error_code error = os().removeat(folder, from)) {
            static_cast<void>(os().removeat(folder, to)); // the file keeps its one name, as before
            return error;
        }
        return {};
    }
    if (!nohardlinks(linked)) {
        return linked; // file_exists among them: someone else's file is at the name
    }
    platform::entry found;
    if (const std::error_code error = os().describeat(folder, to, found)) {
        return error;
    }
    return found.exists ? std::make_error_code(std::errc::file_exists) : os().renameoverat(folder, from, to);
}

pendingfile::pendingfile(const std::string& name, const folderlocks* locks)
    : givenname(name), destpath(followlinks(name, "cannot replace")), destname(filenameof(destpath))
{
    openfolder(locks);
    requiresuccess(os().describeat(where, destname, oldfile), "cannot replace " + describe());
    if (oldfile.exists && !oldfile.regular) {
        throw std::runtime_error("cannot replace " + describe() + ": it is " + oldfile.kind + ", not a regular file");
    }
    if (isownname(destname)) {
        throw std::runtime_error("cannot replace " + describe() +
                                 ": tabcraft keeps its own temporary files and marker under such names, so a table "
                                 "must not have one");
    }
    if (os().checkremovable(where.path)) {
        throw std::runtime_error("cannot replace " + describe() + ": no file in " + describefolder(where.path) +
                                 " can be renamed or removed (it is append-only or immutable): nothing was changed");
    }
    std::error_code error;
    const unsigned tries = folderlistable() ? attempts : knownleftovers;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        const std::string candidate = leftoverin(leftoverkind::temporary, attempt);
        int descriptor = -1;
        error = os().createnewat(where, candidate, descriptor);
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
    throw std::system_error(error,
                            "cannot create a temporary file for " + givenname + " in " + describewhere(where.path));
}

// The folder once: the locked one's descriptor where it holds it, else opened for reading, else
// (mode 0333) only for the calls on its names; its identity is the open folder's.
void pendingfile::openfolder(const folderlocks* locks)
{
    where.path = folderof(destpath);
    platform::entry named;
    const std::error_code described = os().describepath(where.path, named);
    if (const folderlock* locked =
            locks != nullptr && !described ? locks->holding(where.path, named.identity) : nullptr;
        locked != nullptr && locked->descriptor() >= 0) {
        where.descriptor = locked->descriptor();
    } else {
        whyunreadable = os().openfolder(where.path, where.descriptor);
        ownsfolder = !whyunreadable || !os().openfolderpath(where.path, where.descriptor);
        if (!ownsfolder) {
            where.descriptor = -1; // the path form: the system has neither
        }
    }
    platform::entry opened;
    if (where.descriptor >= 0 && !os().describeopen(where.descriptor, opened)) {
        whereid = opened.identity;
    } else if (!described) {
        whereid = named.identity;
    }
}

std::string pendingfile::leftoverin(leftoverkind kind, unsigned attempt) const
{
    return filenameof(folderlistable() ? leftovername(destpath, kind, attempt)
                                       : knownleftovername(destpath, kind, attempt));
}

pendingfile::~pendingfile()
{
    discard();
    if (ownsfolder) {
        platform::closeunchecked(where.descriptor);
    }
}

pendingfile::pendingfile(pendingfile&& other) noexcept
    : givenname(std::move(other.givenname)), destpath(std::move(other.destpath)), destname(std::move(other.destname)),
      where(std::move(other.where)), whereid(std::move(other.whereid)),
      ownsfolder(std::exchange(other.ownsfolder, false)), whyunreadable(other.whyunreadable),
      oldfile(std::move(other.oldfile)), newfile(std::move(other.newfile)), newpath(std::move(other.newpath)),
      newat(std::exchange(other.newat, at::gone)), keptat(std::move(other.keptat)), how(other.how)
{
}

std::string pendingfile::describe() const
{
    return destpath == givenname ? givenname : givenname + " (which leads to " + destpath + ")";
}

std::string pendingfile::temporary() const { return newpath.empty() ? newpath : besidepath(destpath, newpath); }

std::string pendingfile::kept() const { return keptat.empty() ? keptat : besidepath(destpath, keptat); }

namespace {

// The attributes a new table takes where there is no old one at its name: those of the old one
// a killed run moved aside, if there is one, else none (the usual mode). In a folder that cannot
// be listed, it is looked for under the names such a run could have given it.
std::string movedasideoriginal(const pendingfile& file, platform::entry& like)
{
    std::vector<std::string> names;
    if (!file.folderlistable()) {
        for (unsigned attempt = 0; attempt < knownleftovers; ++attempt) {
            names.push_back(filenameof(knownleftovername(file.destination(), leftoverkind::movedaside, attempt)));
        }
    } else if (os().listfolderat(file.folder(), names)) {
        return {};
    }
    for (const std::string& path : movedasidefrom(file.destination(), names)) {
        platform::entry found;
        if (!os().describeat(file.folder(), filenameof(path), found) && found.regular &&
            found.owner == platform::currentuser()) {
            like = found;
            return path;
        }
    }
    return {};
}

} // namespace

void pendingfile::finish()
{
    std::string source = destpath;
    platform::entry like = oldfile;
    if (!like.exists) {
        source = movedasideoriginal(*this, like);
    }
    const platform::attributefailure failed = os().copyattributes(newfile.descriptor(), source, like);
    requiresuccess(failed.error,
                   "cannot give the new " + givenname + " " + failed.what + (oldfile.exists ? " of the old one" : ""));
    syncnewfile(newfile);
    closefile(newfile);
}

std::error_code pendingfile::commit()
{
    if (const std::error_code changed = requireunchanged()) {
        return changed;
    }
    const std::error_code error = os().renameoverat(where, newpath, destname);
    if (!error) {
        newat = at::inplace;
    }
    return error;
}

std::error_code pendingfile::stage(const std::string& path)
{
    const std::string name = filenameof(path);
    const std::error_code error = os().renameoverat(where, newpath, name);
    if (!error) {
        newpath = name;
        newat = at::staged;
    }
    return error;
}

void pendingfile::withdraw() noexcept
{
    if (newat == at::staged) {
        static_cast<void>(os().removeat(where, newpath));
        newat = at::gone;
    }
}

// Whether what is at a name is the old file: its identity, and since a name removed and made
// again may be given the same inode number at once, its kind and length too.
bool pendingfile::isoldfile(const platform::entry& found) const
{
    return oldfile.exists && found.exists && found.regular && found.size == oldfile.size &&
           samefile(found.identity, oldfile.identity);
}

// What was taken from the name must be the old file the run found there: a name changed since
// (to a link into another folder, say) is given back as it was, and the run fails.
std::error_code pendingfile::requireswapped(const std::string& swappedout)
{
    platform::entry found;
    if (const std::error_code error = os().describeat(where, swappedout, found)) {
        return error;
    }
    return isoldfile(found) ? std::error_code() : changedmeanwhile();
}

// The name must hold what the run found there (or nothing, where it found nothing): a rename
// over it replaces whatever is there.
std::error_code pendingfile::requireunchanged() const
{
    platform::entry found;
    if (const std::error_code error = os().describeat(where, destname, found)) {
        return error;
    }
    return (found.exists ? isoldfile(found) : !oldfile.exists) ? std::error_code() : changedmeanwhile();
}

std::error_code pendingfile::swapin()
{
    if (!oldfile.exists) {
        const std::error_code error = renamefresh(where, newpath, destname);
        if (!error) {
            newat = at::inplace;
            how = swap::created;
        }
        return error;
    }
    const std::error_code exchanged = os().exchangeat(where, newpath, destname);
    if (exchanged) {
        return exchanged == std::errc::function_not_supported ? moveaside() : exchanged;
    }
    if (const std::error_code changed = requireswapped(newpath)) {
        static_cast<void>(os().exchangeat(where, newpath, destname));
        return changed;
    }
    keptat = newpath; // the old file is there now, and must not be cleared as new
    newat = at::inplace;
    how = swap::exchanged;
    return {};
}

// Where names cannot be exchanged in one step: the old file is moved aside under a fresh name
// first, and the set's marker covers the moment without it.
std::error_code pendingfile::moveaside()
{
    std::error_code error = std::make_error_code(std::errc::file_exists);
    std::string aside;
    const unsigned tries = folderlistable() ? attempts : knownleftovers;
    for (unsigned attempt = 0; attempt < tries && error == std::errc::file_exists; ++attempt) {
        aside = leftoverin(leftoverkind::movedaside, attempt);
        error = renamefresh(where, destname, aside);
    }
    if (error) {
        return error;
    }
    if (const std::error_code changed = requireswapped(aside)) {
        static_cast<void>(renamefresh(where, aside, destname));
        return changed;
    }
    keptat = aside;
    error = os().renameoverat(where, newpath, destname);
    if (!error) {
        newat = at::inplace;
        how = swap::movedaside;
        return {};
    }
    if (!renamefresh(where, aside, destname)) {
        keptat.clear();
    }
    return error;
}

std::error_code pendingfile::putback()
{
    std::error_code error;
    switch (how) {
    case swap::created: error = os().removeat(where, destname); break;
    case swap::exchanged: error = os().exchangeat(where, keptat, destname); break;
    case swap::movedaside: error = os().renameoverat(where, keptat, destname); break;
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
        static_cast<void>(os().removeat(where, keptat));
        keptat.clear();
    }
}

void pendingfile::discard() noexcept
{
    if (newfile.descriptor() >= 0) {
        platform::closeunchecked(newfile.release());
    }
    if (newat == at::temporary) {
        static_cast<void>(os().removeat(where, newpath));
    }
    newat = at::gone;
}

bool samedestination(const pendingfile& a, const pendingfile& b)
{
    if (a.original().exists || b.original().exists) {
        return a.original().exists && b.original().exists && samefile(a.original().identity, b.original().identity);
    }
    // Two files yet to be made are one when they take the same name in the same folder.
    return filenameof(a.destination()) == filenameof(b.destination()) &&
           samefile(a.folderidentity(), b.folderidentity());
}
