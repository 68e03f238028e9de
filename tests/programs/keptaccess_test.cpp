// What a new table keeps, or gets where there was no old one, when the tools run under an open
// umask, by a member of the tables' group, in a folder with a default access list, on a
// filesystem without access lists, and with trusted attributes.

#include "hardening.hpp"

// Under umask 000 a temporary made the usual way (0666) could be opened by anyone while it is
// being written: each is created 0600, and only once it is written does it take its final mode,
// the old table's, or for a table that was not there the usual 0666 less the umask.
struct ModeRow {
    const char* name;
    int oldmode; // -1: no old tables
    unsigned newmode;
};

void PrintTo(const ModeRow& row, std::ostream* out) { *out << row.name; }

class NewTableModes : public Hardening, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(NewTableModes, UnderAnOpenUmaskAreTheOldOnesAndNoWiderWhileBeingWritten)
{
    if (const std::string why = whycannotrun(aside, {need::strace}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ModeRow& row = GetParam();
    writebytes("maps.dat", makesource(fullsourcelength));
    if (row.oldmode >= 0) {
        for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
            writebytes(name, {1, 2});
            setpermissions(name, static_cast<unsigned>(row.oldmode));
        }
    }
    const std::filesystem::path trace = aside / "trace";

    programrun result;
    {
        const scopedumask scope(0);
        result = runprogram(
            straced({"-y", "-o", trace.string(), "-e", "trace=openat,?open,?creat,pwrite64,fchmod,?fchmodat,?chmod"},
                    {tabcraftprogram()}),
            aside);
    }

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(tabcraftdone());
    const std::vector<std::string> calls = tracedcalls(trace);
    for (const std::string& name : std::vector<std::string>{"maps.dat.mac.0", "maps.dat.mac.1"}) {
        const std::string temporary = "." + name + ".tmp-";
        const auto ofthetemporary = [&temporary](const char* call) {
            return [&temporary, call](const std::string& line) {
                return startswith(line, call) && holds(line, temporary);
            };
        };
        const int created = placeof(calls, [&temporary](const std::string& line) {
            return (startswith(line, "open") || startswith(line, "creat")) && holds(line, "\"" + temporary);
        });
        ASSERT_GE(created, 0) << "no open of a temporary for " << name;
        const std::string& creation = calls[static_cast<std::size_t>(created)];
        EXPECT_TRUE(holds(creation, "O_CREAT") && holds(creation, ", 0600)")) << creation;
        const int lastwrite = placeof(calls, ofthetemporary("pwrite64("), true);
        ASSERT_GT(lastwrite, created) << "no write of the temporary for " << name;
        int modechanges = 0;
        for (const char* call : {"fchmod(", "fchmodat(", "chmod("}) {
            const int first = placeof(calls, ofthetemporary(call));
            if (first >= 0) {
                ++modechanges;
                EXPECT_GT(first, lastwrite) << "the mode of " << name << " changed before it was written";
            }
        }
        if (row.newmode != 0600) {
            EXPECT_GT(modechanges, 0) << "the temporary for " << name << " never left its mode 0600";
        }
        EXPECT_EQ(permissionsof(name), octal(row.newmode)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, NewTableModes,
                         ::testing::Values(ModeRow{"OldTablesPrivate", 0600, 0600},
                                           ModeRow{"OldTablesReadableByAll", 0644, 0644},
                                           ModeRow{"NoOldTables", -1, 0666}),
                         [](const auto& row) { return std::string(row.param.name); });

// A user replacing tables that a group of theirs shares keeps them shared: the group, the access
// list that lets another user in and keeps the owning group out, and the attributes users put
// on them, with the mode bits.
struct AccessRow {
    const char* name;
    unsigned mode;
    const char* accesslist; // for setfacl -m, or none
    const char* note;       // the user.note attribute, or none
};

void PrintTo(const AccessRow& row, std::ostream* out) { *out << row.name; }

class KeptAccess : public Hardening, public ::testing::WithParamInterface<AccessRow> {
protected:
    // Empty where the filesystem under TMPDIR keeps access lists and user attributes.
    std::string whyattributesareunusable()
    {
        writebytes("probe", {});
        std::string why;
        try {
            const programrun probe = runprogram({"setfacl", "-m", "u:4321:rw", "probe"}, aside);
            if (probe.status != 0) {
                why = "the filesystem under TMPDIR keeps no access lists: " + probe.err;
            }
        } catch (const std::runtime_error&) {
            why = "setfacl (acl) is not installed";
        }
        if (why.empty() && writeattribute("probe", "user.note", "x") != 0) {
            why = std::string("the filesystem under TMPDIR keeps no user attributes: ") + std::strerror(errno);
        }
        std::filesystem::remove("probe");
        return why;
    }
};

TEST_P(KeptAccess, ByAMemberOfTheTablesGroup)
{
    if (const std::string why = whycannotrun(aside, {need::root, need::setpriv}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = whyattributesareunusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const AccessRow& row = GetParam();
    givefoldertootheruser();
    writebytes("maps.dat", makesource(fullsourcelength));
    setpermissions("maps.dat", 0644);
    const std::vector<std::string> names{"maps.dat.mac.0", "maps.dat.mac.1"};
    std::vector<owners> before;
    std::vector<std::optional<std::string>> accesslists;
    for (const std::string& name : names) {
        writebytes(name, {1, 2});
        giveto(name, otheruser, tablegroup);
        setpermissions(name, row.mode);
        if (row.accesslist != nullptr) {
            const programrun set = runprogram({"setfacl", "-m", row.accesslist, name}, aside);
            ASSERT_EQ(set.status, 0) << set.err;
        }
        if (row.note != nullptr) {
            ASSERT_EQ(writeattribute(name, "user.note", row.note), 0) << std::strerror(errno);
        }
        before.push_back(ownersof(name));
        accesslists.push_back(attributeof(name, "system.posix_acl_access"));
        ASSERT_EQ(accesslists.back().has_value(), row.accesslist != nullptr);
    }

    const programrun result = runprogram(asotheruser({tabcraftprogram()}, std::to_string(tablegroup)), aside);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tabcraftdone());
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::string& name = names[at];
        const owners after = ownersof(name);
        EXPECT_EQ(after.user, otheruser) << name;
        EXPECT_EQ(after.group, tablegroup) << name;
        EXPECT_EQ(octal(after.mode), octal(before[at].mode)) << name;
        EXPECT_EQ(attributeof(name, "system.posix_acl_access"), accesslists[at]) << name;
        EXPECT_EQ(attributeof(name, "user.note"),
                  row.note == nullptr ? std::nullopt : std::optional<std::string>(row.note))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, KeptAccess,
                         ::testing::Values(AccessRow{"Group", 0640, nullptr, nullptr},
                                           AccessRow{"AccessListAndNote", 0660, "u:4321:rw,g::-", "kept"}),
                         [](const auto& row) { return std::string(row.param.name); });

// In a folder with a default access list, a new table ends with what open(O_CREAT, 0666) gives
// there, which the umask does not narrow: the list with its mask, others as the list says. It
// gets the list only once it is written, having been created 0600.
struct InheritedRow {
    const char* name;
    mode_t mask;
    const char* defaults; // for setfacl -d -m
};

void PrintTo(const InheritedRow& row, std::ostream* out) { *out << row.name; }

class InheritedAccessList : public Hardening, public ::testing::WithParamInterface<InheritedRow> {};

TEST_P(InheritedAccessList, IsWhatANewFileGetsThereOnceTheTableIsWritten)
{
    if (const std::string why = whycannotrun(aside, {need::strace}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const InheritedRow& row = GetParam();
    try {
        const programrun set = runprogram({"setfacl", "-d", "-m", row.defaults, "."}, aside);
        if (set.status != 0) {
            GTEST_SKIP() << "the filesystem under TMPDIR keeps no access lists: " << set.err;
        }
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "setfacl (acl) is not installed";
    }
    writebytes("maps.dat", makesource(fullsourcelength));
    const std::filesystem::path trace = aside / "trace";

    programrun result;
    {
        const scopedumask scope(row.mask);
        const int probe = open("probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(probe, 0) << std::strerror(errno);
        close(probe);
        result = runprogram(
            straced({"-y", "-o", trace.string(), "-e", "trace=pwrite64,fsetxattr,fchmod"}, {tabcraftprogram()}), aside);
    }

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(tabcraftdone());
    const std::vector<std::string> calls = tracedcalls(trace);
    for (const std::string& name : std::vector<std::string>{"maps.dat.mac.0", "maps.dat.mac.1"}) {
        EXPECT_EQ(permissionsof(name), permissionsof("probe")) << name;
        EXPECT_EQ(attributeof(name, "system.posix_acl_access"), attributeof("probe", "system.posix_acl_access"))
            << name;
        const std::string temporary = "/." + name + ".tmp-";
        const auto ofthetemporary = [&temporary](const char* call) {
            return [&temporary, call](const std::string& line) {
                return startswith(line, call) && holds(line, temporary);
            };
        };
        const int lastwrite = placeof(calls, ofthetemporary("pwrite64("), true);
        const int given = placeof(calls, ofthetemporary("fsetxattr("));
        ASSERT_GE(lastwrite, 0) << "no write of the temporary for " << name;
        ASSERT_GE(given, 0) << "the temporary for " << name << " was given no access list";
        EXPECT_GT(given, lastwrite) << "the temporary for " << name << " took its access list before it was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, InheritedAccessList,
                         ::testing::Values(InheritedRow{"NamedUserOthersNone", 022, "u::rw,g::---,o::---,u:65534:r"},
                                           InheritedRow{"GrantedUnderUmask077", 077,
                                                        "u::rw,g::rw,o::---,u:65534:rw,g:1234:rw"},
                                           InheritedRow{"PlainListUnderUmask077", 077, "u::rwx,g::rx,o::r"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A filesystem that keeps no access lists says so when the folder's default list is asked for;
// the new tables then take the usual mode. Any other failure to read it fails the run, leaving
// nothing behind.
struct NoDefaultListRow {
    const char* name;
    const char* error; // what getxattr gives, injected by strace
    bool fails;
};

void PrintTo(const NoDefaultListRow& row, std::ostream* out) { *out << row.name; }

class UnreadableDefaultList : public Hardening, public ::testing::WithParamInterface<NoDefaultListRow> {};

TEST_P(UnreadableDefaultList, IsNoneWhereTheFilesystemKeepsNoneAndElseAFailure)
{
    if (const std::string why = whycannotrun(aside, {need::strace}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const NoDefaultListRow& row = GetParam();
    writebytes("maps.dat", makesource(fullsourcelength));

    programrun result;
    {
        const scopedumask scope(022);
        result = runprogram(straced({"-o", "/dev/null", "-e", "trace=getxattr", "-e",
                                     std::string("inject=getxattr:error=") + row.error},
                                    {tabcraftprogram()}),
                            aside);
    }

    if (row.fails) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tabcraft: cannot give the new maps.dat.mac.0 the default access list of its folder: " +
                                  std::generic_category().message(EIO) + "\n");
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat"}));
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(tabcraftdone());
        EXPECT_EQ(permissionsof("maps.dat.mac.0"), "0644");
        EXPECT_EQ(permissionsof("maps.dat.mac.1"), "0644");
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, UnreadableDefaultList,
                         ::testing::Values(NoDefaultListRow{"NotSupported", "EOPNOTSUPP", false},
                                           NoDefaultListRow{"InputOutputError", "EIO", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// trusted.* attributes are shown only to a user who may set them (root), who keeps them on the
// new tables; another user's run does not see them, and does not fail for them.
class TrustedAttribute : public Hardening, public ::testing::WithParamInterface<bool> {};

TEST_P(TrustedAttribute, IsKeptByAUserWhoMaySetIt)
{
    if (const std::string why = whycannotrun(aside, {need::root, need::setpriv}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool asroot = GetParam();
    preparetabcraft();
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        if (writeattribute(name, "trusted.note", "kept") != 0) {
            GTEST_SKIP() << "the filesystem under TMPDIR keeps no trusted attributes: " << std::strerror(errno);
        }
    }
    if (!asroot) {
        givefoldertootheruser();
        for (const char* name : {"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}) {
            giveto(name, otheruser, othergroup);
        }
    }

    const programrun result =
        runprogram(asroot ? toolcommand(tabcraftprogram()) : asotheruser({tabcraftprogram()}), aside);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tabcraftdone());
    for (const char* name : {"maps.dat.mac.0", "maps.dat.mac.1"}) {
        EXPECT_EQ(attributeof(name, "trusted.note"), asroot ? std::optional<std::string>("kept") : std::nullopt)
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, TrustedAttribute, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Root" : "AnotherUser"; });
