#pragma once

#include "files/filelayer.hpp"
#include "platform/platformfile.hpp"

#include <string>
#include <system_error>

// One file being replaced, as a pending file: the new file is written beside the file its name
// leads to, under a temporary name (leftovers.hpp), and put in place by one rename or exchange;
// dropped before that, it is removed and the old file stays as it was. Where the new file is, and
// where the old one is kept once the new one is in, are its own to know.
class pendingfile {
public:
    // Follows the name's links (links.hpp) and refuses, before anything is created, what is not a
    // regular file or nothing, a name that leads to one of the tools' own names, and a folder
    // whose entries cannot be renamed or removed; then creates the temporary, open to the user
    // alone.
    explicit pendingfile(const std::string& name);
    ~pendingfile();
    pendingfile(pendingfile&& other) noexcept;
    pendingfile& operator=(pendingfile&&) = delete;
    pendingfile(const pendingfile&) = delete;
    pendingfile& operator=(const pendingfile&) = delete;

    const std::string& name() const { return givenname; }                  // as given, for messages
    const std::string& destination() const { return destpath; }            // the file it leads to, links followed
    const platform::entry& original() const { return oldfile; }            // the file replaced, where it exists
    const openfile& file() const { return newfile; }                       // the new file, open until finished
    const std::string& temporary() const { return newpath; }               // where the new file is until it is in place
    const std::string& kept() const { return keptat; }                     // where the old file is kept, or ""
    bool oldaside() const { return !keptat.empty() && how == swap::none; } // its name has no file

    // For messages: the name, and where it leads if elsewhere.
    std::string describe() const;

    // Once the new file is complete: gives it the old file's owner, group, access list,
    // attributes and mode (a new one those of an old one found moved aside, else the usual mode),
    // syncs and closes it.
    void finish();

    // Puts the new file in place in one rename, from its temporary or from where it was staged;
    // making that durable is the caller's.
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
    enum class at { temporary, staged, inplace, gone };
    enum class swap { none, exchanged, movedaside, created };

    std::error_code moveaside();
    void discard() noexcept;

    std::string givenname;
    std::string destpath;
    platform::entry oldfile;
    openfile newfile;
    std::string newpath; // where the new file is while it is not in place
    at newat = at::gone;
    std::string keptat;
    swap how = swap::none;
};

// Whether two pending files would replace one and the same file.
bool samedestination(const pendingfile& a, const pendingfile& b);
