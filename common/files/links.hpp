#pragma once

#include "files/filelayer.hpp"
#include "files/folderhandle.hpp"

#include <string>

// Symbolic links followed by hand, so that a file can be replaced where a name leads while the
// link itself stays a link. They are followed as the kernel would follow them for the user: as
// many in a row as it allows, and, in a folder that everyone may write to and whose sticky bit
// is set, only a link that belongs to the user or to the folder's owner (another user's link
// there may have been planted to make the user replace a file of their own). Each link is read
// relative to the folder it is in, held open; a folder a link leads into is opened once.

// Where a name leads, links followed: the folder the file is in, held (the one the name was
// looked up from, borrowed, where no link leads out of it), and the file's name there. A name
// that leads nowhere yet gives the name a new file would take.
struct followedname {
    std::string path; // the folder's path and the name, for messages and comparisons
    folderhandle folder;
    std::string name;
    // What was at the name when it was looked at, its link not followed; described false where
    // it was not (a name given rather than looked up).
    platform::entry found;
    bool described = false;
};

// The name (a file name, or a path from the folder) looked up from the folder, whose path the
// paths of the links' targets are taken from as the current folder's are; a failure is thrown with the text
// "action name: reason".
followedname followlinks(const folderhandle& from, const std::string& name, const std::string& action);

// The same from the current folder, opened for the one lookup, giving only the path.
std::string followlinks(const std::string& name, const std::string& action);

// Whether destination, the file that a table name leads to and beside which a file of a unique
// name was just created (createdname, in the folder), is the file at other (its links followed)
// seen through another path. A view of a folder through FUSE (bindfs) gives its files another
// device number, so their identities cannot tell; but a file just created in one shows in the
// other at once, and then the two folders are one, and destination is other where its name there
// leads to it.
bool seenthroughanotherpath(const std::string& createdname, const std::string& destination, const std::string& other,
                            const fileidentity& otheridentity);
