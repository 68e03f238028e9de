#pragma once

// What a new table keeps of the old one's access list on Windows, as the attribute calls of the
// table of calls carry it (readattribute and writeattribute, under accesslistattribute): "P" for
// a protected list (one that takes nothing from its folder) or "U", then the old table's own
// entries, each ACE whole, in their order; its inherited entries are the folder's to give.

#include <string>
#include <vector>

#include <windows.h>

namespace windowsfiles {

// The names the attribute calls know on Windows: the access list's own entries, and the marks
// a table keeps (FILE_ATTRIBUTE_SYSTEM and FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, as a number).
inline const std::string accesslistattribute = "windows.accesslist";
inline const std::string marksattribute = "windows.marks";

// The old table's own entries, as above, from its list (nullptr: a list that lets everyone in,
// or none at all, as FAT has): empty where there is nothing of its own to keep.
std::string ownentries(const ACL* list, bool protectedlist);

// The list a new file is given: the kept entries first, as the old table had them, then (for an
// unprotected list) the entries the new file inherited from its folder. Empty for a kept value
// that is not one ownentries gives.
std::vector<unsigned char> keptaccesslist(const std::string& kept, const ACL* inherited);

} // namespace windowsfiles
