#pragma once

#include "files/filelayer.hpp"
#include "pair/leftovers.hpp"
#include "pair/lock.hpp"
#include "pair/ownnames.hpp"
#include "platform/platformfile.hpp"

#include <string>
#include <system_error>

// One file being replaced, as a pending file: the new file is written beside the file its name
// leads to, under a temporary name (leftovers.hpp), and put in place by one rename or exchange;
// dropped before that, it is removed and the old file stays as it was. Where the new file is, and
// where the old one is kept once the new one is in, are its own to know.
//
// The folder the name leads to is the one the lock holds (or, without a lock, is opened once),
// and every call on the table, its temporary, the old file kept and the marker is made relative
// to it, so that a name changed to lead elsewhere meanwhile cannot take them there. The old file
// is held open from the start, and its attributes are read from what is held. Where nothing can
// be opened (Windows), the folder's path is used (platformfile.hpp).
class pendingfile {
public:
    // Follows the name's links (links.hpp) and refuses, before anything is created, what is not a
    // regular file or nothing, a name that leads to one of the tools' own names, and a folder
    // whose entries cannot be renamed or removed; then creates the temporary, open to the user
    // alone. Where locks holds the name's folder, the lock's handle and what it found the name
    // to lead to are used.
    explicit pendingfile(const std::string& name, const folderlocks* locks = nullptr);
    ~pendingfile();
    pendingfile(pendingfile&& other) noexcept;
    pendingfile& operator=(pendingfile&&) = delete;
    pendingfile(const pendingfile&) = delete;
    pendingfile& operator=(const pendingfile&) = delete;

    const std::string& name() const { return givenname; }        // as given, for messages
    const std::string& destination() const { return destpath; }  // the file it leads to, links followed
    const platform::entry& original() const { return oldfile; }  // the file replaced, where it exists
    const openfile& file() const { return newfile; }             // the new file, open until finished
    std::string temporary() const;                               // where the new file is until it is in place
    std::string kept() const;                                    // where the old file is kept, or ""
    bool oldaside() const { return at.state == held::oldaside; } // its name has no file

    // The folder the file is in, open for the calls on its names.
    const platform::folderat& folder() const { return where.at(); }
    const fileidentity& folderidentity() const { return where.identity(); }
    // Whether the folder could be opened for reading: listed, and synced through its descriptor;
    // else why not.
    bool folderreadable() const { return where.readable(); }
    // Whether its names can be listed: where it could be read, or where the platform lists by
    // path and opens no folders (Windows).
    bool folderlistable() const
    {
        return where.readable() || where.unreadablebecause() == std::errc::function_not_supported;
    }
    const std::error_code& unreadablebecause() const { return where.unreadablebecause(); }

    // For messages: the name, and where it leads if elsewhere.
    std::string describe() const;

    // Once the new file is complete: gives it the old file's owner, group, access list,
    // attributes and mode (a new one those of an old one found moved aside, else the usual mode),
    // syncs and closes it.
    void finish();

    // Puts the new file in place from where it was staged, over the old one, by an exchange
    // through a second name of the staged one, so that the staged name still holds the new file
    // until unstage; what came out must be the old file, else it is given back. Gives
    // function_not_supported, having changed nothing, where there is no old file, nothing is
    // staged, or the folder takes no exchange or no hard links: commit is the way then.
    std::error_code exchangein();
    // Removes the staged name of a file put in place by exchangein.
    std::error_code unstage();

    // Puts the new file in place in one rename, from its temporary or from where it was staged:
    // where there was no old file, one that refuses to replace; else over the name, once it is
    // checked to hold the old file still. Making that durable is the caller's.
    std::error_code commit();

    // For a set's commit (paircommit.hpp): the finished new file waits at path (the marker),
    // where dropping it leaves it; withdraw removes it from there.
    std::error_code stage(const std::string& path);
    void withdraw() noexcept;

    // Puts the new file in place with the old one kept: exchanged with it, or, where names cannot
    // be exchanged, the old one moved aside first. A failure leaves the old file in place, or
    // (oldaside) moved aside where it could not be put back.
    std::error_code swapin();

    // Undoes swapin: the old file back in place, the new one gone.
    std::error_code putback();

    // Once the set is committed: the kept old file goes.
    void dropold() noexcept;

private:
    // Where the new file and the old one are, as one value: its state says what each of its
    // names holds, and only the calls that move from one state to the next change it.
    enum class held {
        written,      // the new file at pending, its temporary; the old one at the name
        staged,       // the new file at pending, where it was staged; the old one at the name
        created,      // the new file at the name, where there was none
        exchanged,    // the new file at the name; the old one at kept, the new one's temporary
        movedaside,   // the new file at the name; the old one at kept, moved aside
        placedstaged, // the new file at the name and still at pending; the old one at kept
        committed,    // the new file at the name; the old one gone
        oldaside,     // the old file at kept, moved aside and not put back; the new one at pending
        dropped,      // nothing of the new file is left
    };
    struct position {
        held state = held::dropped;
        std::string pending; // a name in the folder
        std::string kept;    // a name in the folder
    };

    bool placein(const folderlocks* locks);
    void holdoriginal();
    std::string leftoverin(leftoverkind kind, unsigned attempt) const;
    std::error_code requireswapped(const std::string& swappedout);
    std::error_code requireunchanged() const;
    bool isoldfile(const platform::entry& found) const;
    std::error_code moveaside();

    void discard() noexcept;

    std::string givenname;
    std::string destpath;
    std::string destname; // its file name in the folder
    folderhandle where;
    platform::entry oldfile;
    int olddescriptor = -1; // the old file, open for its attributes, where it could be
    std::error_code oldunopened;
    openfile newfile;
    position at;
};

// Renames within the folder to a name that must be free, without ever replacing a file there:
// in one step where the filesystem can refuse to replace, else by a second name (link) and the
// removal of the first, so that a file someone else put at the name meanwhile is met as
// file_exists. Where the filesystem has no hard links either, the name is checked free first:
// under the folder's exclusive lock no other run makes such names.
std::error_code renamefresh(const platform::folderat& folder, const std::string& from, const std::string& to);

// Whether two pending files would replace one and the same file.
bool samedestination(const pendingfile& a, const pendingfile& b);
