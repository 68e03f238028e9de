#include "pair/pendingfile.hpp"

#include "pair/leftovers.hpp"
#include "pair/ownnames.hpp"
#include "files/links.hpp"
#include "files/paths.hpp"

#include <optional>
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
    if (const std::error_code error = os().describeat(folder, to, platform::follow::nolink, found)) {
        return error;
    }
    return found.exists ? std::make_error_code(std::errc::file_exists) : os().renameoverat(folder, from, to);
}

pendingfile::pendingfile(const std::string& name, const folderlocks* locks) : givenname(name)
{
    const bool placedbylock = placein(locks);
    holdoriginal();
    // The lock found no link at the name: one there now was put there since.
    if (placedbylock && oldfile.link) {
        throw std::runtime_error(givenname + " was changed to lead into another folder while tabcraft ran: no table "
                                             "was changed (run tabcraft again)");
    }
    if (oldfile.exists && !oldfile.regular) {
        throw std::runtime_error("cannot replace " + describe() + ": it is " + oldfile.kind + ", not a regular file");
    }
    if (isownname(destname)) {
        throw std::runtime_error("cannot replace " + describe() +
                                 ": tabcraft keeps its own temporary files and marker under such names, so a table "
                                 "must not have one");
    }
    if (locks != nullptr ? locks->removable(givenname, folder()) : os().checkremovable(folder())) {
        throw std::runtime_error("cannot replace " + describe() + ": no file in " + describefolder(where.path()) +
                                 " can be renamed or removed (it is append-only or immutable): nothing was changed");
    }
    std::error_code error;
    const unsigned tries = folderlistable() ? attempts : knownleftovers;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        const std::string candidate = leftoverin(leftoverkind::temporary, attempt);
        int descriptor = -1;
        error = os().createnewat(folder(), candidate, descriptor);
        if (!error) {
            at = {held::written, candidate, {}};
            newfile = openfile(descriptor, givenname, 0, {}); // messages name the table
            return;
        }
        if (error != std::errc::file_exists) {
            break;
        }
    }
    throw std::system_error(error,
                            "cannot create a temporary file for " + givenname + " in " + describewhere(where.path()));
}

// Where the name leads and the folder it is in: as the lock found them, with the lock's handle
// on the folder, where it holds the name; else followed here, from the current folder.
bool pendingfile::placein(const folderlocks* locks)
{
    const lockedname* locked = locks != nullptr ? locks->find(givenname) : nullptr;
    if (locked != nullptr && locked->followed && locks->folders[locked->lock].held()) {
        destpath = locked->destination;
        destname = locked->filename;
        where = locks->folders[locked->lock].handle().borrow();
        return true;
    }
    const folderhandle current(".");
    followedname leads = followlinks(current, givenname, "cannot replace");
    destpath = leads.path;
    destname = leads.name;
    where = leads.folder.owned() ? std::move(leads.folder) : folderhandle(leads.folder.path());
    return false;
}

// The old file, held open from here on for its attributes, where it can be opened; described by
// its name where it cannot (a system without O_PATH, for a file the user may not read).
void pendingfile::holdoriginal()
{
    oldunopened = os().openexisting(folder(), destname, platform::access::attributes, olddescriptor);
    if (!oldunopened) {
        requiresuccess(os().describeopen(olddescriptor, oldfile), "cannot replace " + describe());
        return;
    }
    olddescriptor = -1;
    requiresuccess(os().describeat(folder(), destname, platform::follow::nolink, oldfile),
                   "cannot replace " + describe());
}

std::string pendingfile::leftoverin(leftoverkind kind, unsigned attempt) const
{
    return filenameof(folderlistable() ? leftovername(destpath, kind, attempt)
                                       : knownleftovername(destpath, kind, attempt));
}

pendingfile::~pendingfile()
{
    discard();
    if (olddescriptor >= 0) {
        platform::closeunchecked(olddescriptor);
    }
}

pendingfile::pendingfile(pendingfile&& other) noexcept
    : givenname(std::move(other.givenname)), destpath(std::move(other.destpath)), destname(std::move(other.destname)),
      where(std::move(other.where)), oldfile(std::move(other.oldfile)),
      olddescriptor(std::exchange(other.olddescriptor, -1)), oldunopened(other.oldunopened),
      newfile(std::move(other.newfile)), at(std::exchange(other.at, position{}))
{
}

std::string pendingfile::describe() const
{
    return destpath == givenname ? givenname : givenname + " (which leads to " + destpath + ")";
}

std::string pendingfile::temporary() const
{
    return at.pending.empty() ? at.pending : besidepath(destpath, at.pending);
}

std::string pendingfile::kept() const { return at.kept.empty() ? at.kept : besidepath(destpath, at.kept); }

void pendingfile::finish()
{
    platform::attributesource from;
    from.folder = folder();
    from.like = oldfile;
    from.descriptor = olddescriptor;
    from.unopened = oldunopened;
    int asidedescriptor = -1;
    if (oldfile.exists) {
        from.name = destname;
    } else if ((from.name = movedasideoriginal({folder(), folderlistable(), destpath}, from.like))) {
        from.unopened = os().openexisting(folder(), *from.name, platform::access::attributes, asidedescriptor);
        platform::entry opened;
        if (!from.unopened &&
            (os().describeopen(asidedescriptor, opened) || !samefile(opened.identity, from.like.identity))) {
            from.unopened = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        from.descriptor = from.unopened ? -1 : asidedescriptor;
    }
    const platform::attributefailure failed = os().copyattributes(newfile.descriptor(), from);
    if (asidedescriptor >= 0) {
        platform::closeunchecked(asidedescriptor);
    }
    requiresuccess(failed.error,
                   "cannot give the new " + givenname + " " + failed.what + (oldfile.exists ? " of the old one" : ""));
    syncnewfile(newfile);
    closefile(newfile);
}

std::error_code pendingfile::commit()
{
    if (at.state != held::written && at.state != held::staged) {
        return std::make_error_code(std::errc::invalid_argument); // nothing waits to be put in place
    }
    std::error_code error;
    if (!oldfile.exists) {
        error = renamefresh(folder(), at.pending, destname);
        error = error == std::errc::file_exists ? changedmeanwhile() : error;
    } else if (!(error = requireunchanged())) {
        error = os().renameoverat(folder(), at.pending, destname);
    }
    if (!error) {
        at = {held::committed, {}, {}};
    }
    return error;
}

// The staged file exchanged with the old one at the name through a second name of its own, so
// that the staged name still holds it until unstage: what came out of the name must be the old
// file, else it is given back. function_not_supported where the folder takes no hard links or
// no exchange, and nothing was changed.
std::error_code pendingfile::exchangein()
{
    if (!oldfile.exists || at.state != held::staged) {
        return std::make_error_code(std::errc::function_not_supported);
    }
    std::error_code error = std::make_error_code(std::errc::file_exists);
    std::string second;
    const unsigned tries = folderlistable() ? attempts : knownleftovers;
    for (unsigned attempt = 0; attempt < tries && error == std::errc::file_exists; ++attempt) {
        second = leftoverin(leftoverkind::temporary, attempt);
        error = os().linkat(folder(), at.pending, second);
    }
    if (error) {
        return nohardlinks(error) ? std::make_error_code(std::errc::function_not_supported) : error;
    }
    error = os().exchangeat(folder(), second, destname);
    if (!error) {
        error = requireswapped(second);
        if (error) {
            static_cast<void>(os().exchangeat(folder(), second, destname));
        }
    }
    if (error) {
        static_cast<void>(os().removeat(folder(), second));
        return error;
    }
    at = {held::placedstaged, at.pending, second};
    return {};
}

std::error_code pendingfile::stage(const std::string& path)
{
    if (at.state != held::written) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const std::string name = filenameof(path);
    const std::error_code error = os().renameoverat(folder(), at.pending, name);
    if (!error) {
        at = {held::staged, name, {}};
    }
    return error;
}

void pendingfile::withdraw() noexcept
{
    if (at.state == held::staged) {
        static_cast<void>(os().removeat(folder(), at.pending));
        at = {held::dropped, {}, {}};
    } else if (at.state == held::placedstaged) {
        static_cast<void>(unstage());
    }
}

std::error_code pendingfile::unstage()
{
    if (at.state != held::placedstaged) {
        return {};
    }
    const std::error_code error = os().removeat(folder(), at.pending);
    if (!error) {
        at = {held::exchanged, {}, at.kept};
    }
    return error;
}

// Whether what is at a name is the old file: its identity, and since a name removed and made
// again may be given the same inode number at once, its kind and length too.
bool pendingfile::isoldfile(const platform::entry& found) const
{
    // Where no number tells files apart (a drive that numbers every file 0), the kind and length
    // are all there is to go by: a resolved path names a file by where it is, and these are
    // looked at after a rename.
    const bool same =
        samefile(found.identity, oldfile.identity) || (!isnumbered(found.identity) && !isnumbered(oldfile.identity));
    return oldfile.exists && found.exists && found.regular && found.size == oldfile.size && same;
}

// What was taken from the name must be the old file the run found there: a name changed since
// (to a link into another folder, say) is given back as it was, and the run fails.
std::error_code pendingfile::requireswapped(const std::string& swappedout)
{
    platform::entry found;
    if (const std::error_code error = os().describeat(folder(), swappedout, platform::follow::nolink, found)) {
        return error;
    }
    return isoldfile(found) ? std::error_code() : changedmeanwhile();
}

// The name must hold what the run found there (or nothing, where it found nothing): a rename
// over it replaces whatever is there.
std::error_code pendingfile::requireunchanged() const
{
    platform::entry found;
    if (const std::error_code error = os().describeat(folder(), destname, platform::follow::nolink, found)) {
        return error;
    }
    return (found.exists ? isoldfile(found) : !oldfile.exists) ? std::error_code() : changedmeanwhile();
}

std::error_code pendingfile::swapin()
{
    if (at.state != held::written) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (!oldfile.exists) {
        const std::error_code error = renamefresh(folder(), at.pending, destname);
        if (!error) {
            at = {held::created, {}, {}};
        }
        return error;
    }
    const std::error_code exchanged = os().exchangeat(folder(), at.pending, destname);
    if (exchanged) {
        return exchanged == std::errc::function_not_supported ? moveaside() : exchanged;
    }
    if (const std::error_code changed = requireswapped(at.pending)) {
        static_cast<void>(os().exchangeat(folder(), at.pending, destname));
        return changed;
    }
    // The old file is at the temporary's name now, and must not be cleared as the new one.
    at = {held::exchanged, {}, at.pending};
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
        error = renamefresh(folder(), destname, aside);
    }
    if (error) {
        return error;
    }
    if (const std::error_code changed = requireswapped(aside)) {
        static_cast<void>(renamefresh(folder(), aside, destname));
        return changed;
    }
    error = os().renameoverat(folder(), at.pending, destname);
    if (!error) {
        at = {held::movedaside, {}, aside};
    } else if (renamefresh(folder(), aside, destname)) {
        at = {held::oldaside, at.pending, aside};
    }
    return error;
}

std::error_code pendingfile::putback()
{
    std::error_code error;
    switch (at.state) {
    case held::created: error = os().removeat(folder(), destname); break;
    case held::exchanged: error = os().exchangeat(folder(), at.kept, destname); break;
    case held::movedaside: error = os().renameoverat(folder(), at.kept, destname); break;
    default: return {};
    }
    if (error) {
        return error;
    }
    // After an exchange back, the new file is where the old one was kept, to be cleared.
    at = at.state == held::exchanged ? position{held::written, at.kept, {}} : position{held::dropped, {}, {}};
    return {};
}

void pendingfile::dropold() noexcept
{
    if (at.kept.empty() || at.state == held::oldaside) {
        return;
    }
    static_cast<void>(os().removeat(folder(), at.kept));
    at.kept.clear();
    if (at.state == held::exchanged || at.state == held::movedaside) {
        at.state = held::committed;
    }
}

void pendingfile::discard() noexcept
{
    if (newfile.descriptor() >= 0) {
        platform::closeunchecked(newfile.release());
    }
    // The new file goes where it is only a temporary; the old one moved aside stays where it is.
    if (at.state == held::written || at.state == held::oldaside) {
        static_cast<void>(os().removeat(folder(), at.pending));
        at.pending.clear();
        at.state = at.state == held::written ? held::dropped : held::oldaside;
    }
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
