// The names the tools give their own files: what tabcraft makes is recognised as its own, by the
// kind and the table it was made for, and the sweep of leftovers can never take the marker or the
// lock file for one.

#include "pair/ownnames.hpp"
#include "platform/pathparts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks name recognition in two ways: a table of literal filenames goes through isownname, and
// names built by leftovername and markerbeside are fed back to the functions that recognise them.
// The built names come with a folder while the recognisers take a bare filename, so filenameof
// stands between the two. The tests work on strings alone and create no files.
struct Name {
    const char* name;
    std::string filename;
    bool own;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of the bytes of the struct.
void PrintTo(const Name& row, std::ostream* out) { *out << row.name; }

class OwnName : public ::testing::TestWithParam<Name> {};

TEST_P(OwnName, IsToldApartFromATablesName) { EXPECT_EQ(isownname(GetParam().filename), GetParam().own); }

// Each rejected row departs from an accepted one in a single respect, so a failure points at the
// rule that slipped: leading dot, lower-case suffix, suffix of exactly six, or known infix. The
// generator makes the names part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, OwnName,
                         ::testing::Values(Name{"Temporary", ".maps.dat.mac.0.tmp-ab12cd", true},
                                           Name{"MovedAside", ".maps.dat.mac.0.old-0a1b2c", true},
                                           Name{"Marker", ".maps.dat.mac.1.pending", true},
                                           Name{"KeptOriginal", ".Tarvolen.original", true},
                                           Name{"Table", "maps.dat.mac.0", false},
                                           Name{"TemporaryWithoutItsDot", "maps.dat.mac.0.tmp-ab12cd", false},
                                           Name{"SuffixInCapitals", ".maps.dat.mac.0.tmp-AB12CD", false},
                                           Name{"SuffixTooShort", ".maps.dat.mac.0.tmp-ab12c", false},
                                           Name{"SuffixTooLong", ".maps.dat.mac.0.tmp-ab12cde", false},
                                           Name{"OtherInfix", ".maps.dat.mac.0.bak-ab12cd", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(OwnNames, ALeftoverIsRecognisedByItsKindAndItsTableAlone)
{
    const leftoverkind kinds[] = {leftoverkind::temporary, leftoverkind::movedaside};
    for (const std::string destination : {"maps.dat.mac.0", "some/folder/maps.dat.mac.1"}) {
        // The first destination, maps.dat.mac.0, is a prefix of this name, so a recogniser that
        // compared only beginnings would confuse the two tables.
        const std::string other = besidepath(destination, "maps.dat.mac.01");
        for (const leftoverkind kind : kinds) {
            const leftoverkind otherkind =
                kind == leftoverkind::temporary ? leftoverkind::movedaside : leftoverkind::temporary;
            const std::string made = leftovername(destination, kind, 0);
            SCOPED_TRACE(made);
            // A leftover lies in its table's own folder, whether the destination has a folder part
            // or is a bare name.
            EXPECT_EQ(folderof(made), folderof(destination));
            const std::string filename = filenameof(made);
            EXPECT_TRUE(isownname(filename));
            EXPECT_TRUE(isleftoverof(filename, destination, kind));
            EXPECT_FALSE(isleftoverof(filename, destination, otherkind));
            EXPECT_FALSE(isleftoverof(filename, other, kind));
            // Another number must give another name, so that a caller finding the first one taken
            // can go on to the next.
            EXPECT_NE(leftovername(destination, kind, 1), made);
        }
    }
}

TEST(OwnNames, TheMarkerAndTheLockFileAreNoLeftoverOfEitherTable)
{
    const std::string marker = markerbeside("some/folder/maps.dat.mac.1");
    EXPECT_EQ(marker, "some/folder/.maps.dat.mac.1.pending");
    EXPECT_TRUE(isownname(filenameof(marker)));
    EXPECT_TRUE(islockfilename(".maps.dat.mac.lock"));
    for (const std::string table : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        for (const leftoverkind kind : {leftoverkind::temporary, leftoverkind::movedaside}) {
            // Table 1 is the hard case, since the marker begins with that table's dotted name and
            // differs from a leftover only in what follows.
            EXPECT_FALSE(isleftoverof(filenameof(marker), table, kind)) << table;
            EXPECT_FALSE(isleftoverof(lockfilename, table, kind)) << table;
        }
    }
}

} // namespace
