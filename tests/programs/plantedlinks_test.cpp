// Links where the tools meet them: planted by another user in a shared sticky folder, chains of
// forty and forty-one, table names that lead to Tarvolen, and views of the folder through bindfs.

#include "hardening.hpp"

// In a folder everyone may write to, with the sticky bit, a link another user planted is not
// followed by root: it could lead anywhere root may write. A link of root's own is followed.
struct PlantedRow {
    const char* name;
    bool byotheruser; // the link belongs to uid 65534, not to the folder's owner or the runner
};

void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

class StickyFolderLink : public Hardening, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(StickyFolderLink, IsFollowedOnlyWhenNoOtherUserPlantedIt)
{
    if (const std::string why = whycannotrun(aside, {need::root}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const PlantedRow& row = GetParam();
    const bytes secret{'k', 'e', 'e', 'p', ' ', 'o', 'u', 't', 0x00, 0xff};
    const bytes source = makesource(fullsourcelength);
    std::filesystem::create_directory("shared");
    setpermissions("shared", 01777);
    std::filesystem::create_directory("private");
    setpermissions("private", 0700);
    writebytes("private/secret", secret);
    setpermissions("private/secret", 0600);
    writebytes("shared/maps.dat", source);
    giveto("shared/maps.dat", otheruser, othergroup);
    const std::string target = std::filesystem::absolute("private/secret").string();
    std::filesystem::create_symlink(target, "shared/maps.dat.mac.0");
    if (row.byotheruser) {
        giveto("shared/maps.dat.mac.0", otheruser, othergroup, true);
    }
    const auto sharedbefore = snapshot("shared");
    const auto privatebefore = snapshot("private");

    std::filesystem::current_path("shared");
    const programrun result = runtool(tabcraftprogram(), aside);
    std::filesystem::current_path("..");

    if (row.byotheruser) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(isonelinestartingwith(result.err, "tabcraft: ")) << result.err;
        EXPECT_TRUE(holds(result.err, "maps.dat.mac.0")) << result.err;
        EXPECT_TRUE(holds(result.err, "not followed")) << result.err;
        EXPECT_TRUE(samebytes(readbytes("private/secret"), secret));
        EXPECT_TRUE(samesnapshot(snapshot("private"), privatebefore)) << "something in the private folder changed";
        EXPECT_TRUE(samesnapshot(snapshot("shared"), sharedbefore)) << "something in the shared folder changed";
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "File converted.\n");
        EXPECT_TRUE(samebytes(readbytes("private/secret"), table(source, false)));
        EXPECT_TRUE(samebytes(readbytes("shared/maps.dat.mac.1"), table(source, true)));
        EXPECT_TRUE(std::filesystem::is_symlink("shared/maps.dat.mac.0"));
        EXPECT_EQ(std::filesystem::read_symlink("shared/maps.dat.mac.0").string(), target);
        EXPECT_EQ(namesin("private"), (std::vector<std::string>{"secret"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, StickyFolderLink,
                         ::testing::Values(PlantedRow{"PlantedByAnotherUser", true}, PlantedRow{"OwnedByRoot", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// As many links in a row as the system follows (40) lead to the file; one more is a loop.
struct ChainRow {
    bool graft;
    int links;
};

void PrintTo(const ChainRow& row, std::ostream* out) { *out << toolname(row.graft) << " " << row.links; }

class LinkChain : public Hardening, public ::testing::WithParamInterface<ChainRow> {};

TEST_P(LinkChain, OfFortyLinksIsFollowedAndOfFortyOneRefused)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ChainRow& row = GetParam();
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    if (row.graft) {
        preparetabgraft();
        std::filesystem::remove("Tarvolen");
        writebytes("real", target);
    } else {
        writebytes("maps.dat", source);
        writebytes("real", oldvariant0);
    }
    const std::string name = row.graft ? "Tarvolen" : "maps.dat.mac.0";
    makelinkchain(name, row.links, "real");
    const auto before = snapshot(".");

    const programrun result = runtool(toolprogram(row.graft), aside);

    if (row.links <= 40) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        auto expected = before;
        if (row.graft) {
            const bytes done = withtables(target, table(source, false), table(source, true));
            expected["real"] = "file " + std::string(done.begin(), done.end());
        } else {
            const bytes variant0 = table(source, false);
            const bytes variant1 = table(source, true);
            expected["real"] = "file " + std::string(variant0.begin(), variant0.end());
            expected["maps.dat.mac.1"] = "file " + std::string(variant1.begin(), variant1.end());
        }
        auto now = snapshot(".");
        if (row.graft) {
            // tabgraft's journal, beside the file the links lead to.
            EXPECT_EQ(now.erase(".real.original"), 1u);
        }
        EXPECT_TRUE(samesnapshot(now, expected)) << "the file at the end is not the new one, or a link changed";
    } else {
        EXPECT_EQ(result.status, 1);
        // "Too many levels of symbolic links" from glibc, "Symbolic link loop" from musl.
        const std::string loop = std::generic_category().message(ELOOP);
        EXPECT_EQ(result.err, row.graft ? "tabgraft: cannot open Tarvolen: " + loop + "\n"
                                        : "tabcraft: cannot replace maps.dat.mac.0: " + loop + "\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, LinkChain,
                         ::testing::Values(ChainRow{false, 40}, ChainRow{false, 41}, ChainRow{true, 40},
                                           ChainRow{true, 41}),
                         [](const auto& row) { return toolname(row.param.graft) + std::to_string(row.param.links); });

// A table name that leads to Tarvolen, by a symbolic or a hard link, would replace the file the
// tables are inserted into with a table: refused before anything is written.
struct IntoTarvolenRow {
    const char* name;
    const char* table; // the name that leads to Tarvolen
    bool hard;
};

void PrintTo(const IntoTarvolenRow& row, std::ostream* out) { *out << row.name; }

class TableNameIsTarvolen : public Hardening, public ::testing::WithParamInterface<IntoTarvolenRow> {};

TEST_P(TableNameIsTarvolen, IsRefusedAndTarvolenKept)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const IntoTarvolenRow& row = GetParam();
    preparetabcraft();
    const bytes target = maketarget(standardtarget);
    writebytes("Tarvolen", target);
    std::filesystem::remove(row.table);
    if (row.hard) {
        std::filesystem::create_hard_link("Tarvolen", row.table);
    } else {
        std::filesystem::create_symlink("Tarvolen", row.table);
    }
    const auto before = snapshot(".");

    const programrun result = runtool(tabcraftprogram(), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isonelinestartingwith(result.err, "tabcraft: " + std::string(row.table))) << result.err;
    EXPECT_TRUE(holds(result.err, "the file the tables are inserted into")) << result.err;
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target)) << "Tarvolen changed";
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Hardening, TableNameIsTarvolen,
                         ::testing::Values(IntoTarvolenRow{"SymbolicLink", "maps.dat.mac.0", false},
                                           IntoTarvolenRow{"HardLink", "maps.dat.mac.0", true},
                                           IntoTarvolenRow{"SecondTableSymbolicLink", "maps.dat.mac.1", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Another user plants, in a folder everyone may write to with the sticky bit, a name that the
// victim's tool opens as a link to a private file of the victim's (0600 in a 0700 folder): read,
// it would go into tables anyone may read; written, it would take the tables. The link is not
// followed whether or not the kernel applies that rule itself; a link of the victim's own is.
constexpr uid_t planter = 4321;

struct PlantedOpenRow {
    const char* name;
    bool graft;
    const char* link; // the name that leads to the private file
    bool planted;     // the link is the planter's, not the victim's
};

void PrintTo(const PlantedOpenRow& row, std::ostream* out) { *out << row.name; }

class PlantedLinkOpened : public Hardening, public ::testing::WithParamInterface<PlantedOpenRow> {};

TEST_P(PlantedLinkOpened, IsNotFollowedUnlessItIsTheUsersOwn)
{
    if (const std::string why = whycannotrun(aside, {need::root, need::setpriv}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const PlantedOpenRow& row = GetParam();
    const std::string link = row.link;
    const bytes source = makesource(fullsourcelength);
    const bytes target = maketarget(standardtarget);
    const std::map<std::string, bytes> files{{"maps.dat", source},
                                             {"maps.dat.mac.0", table(source, false)},
                                             {"maps.dat.mac.1", table(source, true)},
                                             {"Tarvolen", target}};
    givefoldertootheruser();
    std::filesystem::create_directory("home");
    giveto("home", otheruser, othergroup);
    setpermissions("home", 0700);
    writebytes("home/private", files.at(link));
    giveto("home/private", otheruser, othergroup);
    setpermissions("home/private", 0600);
    std::filesystem::create_directory("shared");
    setpermissions("shared", 01777);
    if (row.graft) {
        for (const auto& [name, content] : files) {
            if (name != "maps.dat" && name != link) {
                writebytes("shared/" + name, content);
                giveto("shared/" + name, otheruser, othergroup);
            }
        }
    }
    std::filesystem::create_symlink(std::filesystem::absolute("home/private"), "shared/" + link);
    giveto("shared/" + link, row.planted ? planter : otheruser, row.planted ? planter : othergroup, true);
    const auto sharedbefore = snapshot("shared");
    const auto homebefore = snapshot("home");

    std::filesystem::current_path("shared");
    const programrun result = runprogram(asotheruser({toolprogram(row.graft)}), aside);
    std::filesystem::current_path("..");

    if (row.planted) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(isonelinestartingwith(result.err, toolname(row.graft) + ": ")) << result.err;
        EXPECT_TRUE(holds(result.err, " " + link +
                                          ": it is a link that belongs to another user in a folder that "
                                          "everyone may write to, so it is not followed"))
            << result.err;
        EXPECT_TRUE(samesnapshot(snapshot("home"), homebefore)) << "the private file changed";
        EXPECT_TRUE(samesnapshot(snapshot("shared"), sharedbefore)) << "something in the shared folder changed";
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        if (row.graft) {
            EXPECT_TRUE(
                samebytes(readbytes("home/private"), withtables(target, table(source, false), table(source, true))));
        } else {
            EXPECT_TRUE(samebytes(readbytes("shared/maps.dat.mac.0"), table(source, false)));
            EXPECT_TRUE(samebytes(readbytes("shared/maps.dat.mac.1"), table(source, true)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, PlantedLinkOpened,
                         ::testing::Values(PlantedOpenRow{"MapsDat", false, "maps.dat", true},
                                           PlantedOpenRow{"MapsDatOwnLink", false, "maps.dat", false},
                                           PlantedOpenRow{"Tarvolen", true, "Tarvolen", true},
                                           PlantedOpenRow{"TarvolenOwnLink", true, "Tarvolen", false},
                                           PlantedOpenRow{"FirstTableRead", true, "maps.dat.mac.0", true},
                                           PlantedOpenRow{"SecondTableRead", true, "maps.dat.mac.1", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A FUSE view of a folder (bindfs) gives each file in it another device number than the file
// has in the folder itself, so that identities cannot tell that a table name leads, through the
// view, to maps.dat, to Tarvolen or to the other table; it is refused all the same.
struct ViewRow {
    const char* name;
    const char* runin; // real, or view: the folder seen through bindfs
    const char* table; // made a link to ...
    const char* leadsto;
    const char* refusal;
};

void PrintTo(const ViewRow& row, std::ostream* out) { *out << row.name; }

class ViewOfTheFolder : public Hardening, public ::testing::WithParamInterface<ViewRow> {
protected:
    void TearDown() override
    {
        if (!view.empty()) {
            unmount(view);
        }
        Hardening::TearDown();
    }

    // Empty once view/ shows real/ through bindfs; else why it cannot.
    std::string mountview()
    {
        std::filesystem::create_directory("real");
        std::filesystem::create_directory("view");
        try {
            const programrun mount = runprogram({"bindfs", "real", "view"}, aside);
            if (mount.status != 0) {
                return "bindfs cannot mount a view here (it needs FUSE, /dev/fuse): " + mount.err;
            }
        } catch (const std::runtime_error&) {
            return "bindfs is not installed";
        }
        view = std::filesystem::absolute("view").string();
        return {};
    }

    std::string view; // where the view is mounted, once it is
};

TEST_P(ViewOfTheFolder, DoesNotHideThatATableNameLeadsToAnotherFile)
{
    if (const std::string why = whycannotrun(aside, {need::root}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = mountview(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ViewRow& row = GetParam();
    writebytes("real/maps.dat", makesource(fullsourcelength));
    writebytes("real/maps.dat.mac.0", oldvariant0);
    writebytes("real/maps.dat.mac.1", oldvariant1);
    writebytes("real/Tarvolen", maketarget(standardtarget));
    const std::string table = std::string(row.runin) + "/" + row.table;
    std::filesystem::remove(table);
    std::filesystem::create_symlink(row.leadsto, table);
    struct stat real {};
    struct stat seen {};
    ASSERT_EQ(stat("real/maps.dat", &real), 0);
    ASSERT_EQ(stat("view/maps.dat", &seen), 0);
    ASSERT_NE(real.st_dev, seen.st_dev) << "the view shows the files with their own identities";
    const auto before = snapshot("real");

    std::filesystem::current_path(row.runin);
    const programrun result = runtool(tabcraftprogram(), aside);
    std::filesystem::current_path("..");

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isonelinestartingwith(result.err, "tabcraft: ")) << result.err;
    EXPECT_TRUE(holds(result.err, row.refusal)) << result.err;
    EXPECT_TRUE(samesnapshot(snapshot("real"), before)) << "something in the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, ViewOfTheFolder,
    ::testing::Values(ViewRow{"TableToMapsDat", "real", "maps.dat.mac.0", "../view/maps.dat",
                              "maps.dat.mac.0 is maps.dat itself (the same file)"},
                      ViewRow{"TableToTarvolen", "real", "maps.dat.mac.1", "../view/Tarvolen",
                              "maps.dat.mac.1 is the file the tables are inserted into (the same file)"},
                      ViewRow{"TablesToOneFile", "real", "maps.dat.mac.0", "../view/maps.dat.mac.1",
                              "maps.dat.mac.0 and maps.dat.mac.1 lead to one and the same file"},
                      ViewRow{"RunInTheView", "view", "maps.dat.mac.0", "../real/maps.dat",
                              "maps.dat.mac.0 is maps.dat itself (the same file)"}),
    [](const auto& row) { return std::string(row.param.name); });
