#pragma once

#include "files/filelayer.hpp"

#include <string>

// Symbolic links followed by hand, so that a file can be replaced where a name leads while the
// link itself stays a link. They are followed as the kernel would follow them for the user: as
// many in a row as it allows, and, in a folder that everyone may write to and whose sticky bit
// is set, only a link that belongs to the user or to the folder's owner (another user's link
// there may have been planted to make the user replace a file of their own).

// The path the name leads to, links followed; a name that leads nowhere yet gives the path a
// new file would take. A failure is thrown with the text "action name: reason".
std::string followlinks(const std::string& name, const std::string& action);

// Whether destination, the file that a table name leads to and beside which a file of a unique
// name was just created at created, is the file at other (its links followed) seen through
// another path. A view of a folder through FUSE (bindfs) gives its files another device number,
// so their identities cannot tell; but a file just created in one shows in the other at once,
// and then the two folders are one, and destination is other where its name there leads to it.
bool seenthroughanotherpath(const std::string& created, const std::string& destination, const std::string& other,
                            const fileidentity& otheridentity);
