// A table reached through a link into another folder, with no old table there, is made in that
// folder, and so takes that folder's default access list, or none where it has none: never the
// working folder's, which would give another user the table, or take it from them.

#include "hardening.hpp"

struct LinkedAccessRow {
    const char* name;
    const char* workingdefaults; // for setfacl -d -m on the working folder, or none
    const char* tablesdefaults;  // on the folder the links lead into, or none
};

void PrintTo(const LinkedAccessRow& row, std::ostream* out) { *out << row.name; }

class LinkedTableAccess : public Hardening, public ::testing::WithParamInterface<LinkedAccessRow> {
protected:
    // Empty where setfacl can give the folder a default list.
    std::string setdefaults(const char* defaults, const std::string& folder)
    {
        if (defaults == nullptr) {
            return {};
        }
        try {
            const programrun set = runprogram({"setfacl", "-d", "-m", defaults, folder}, aside);
            return set.status == 0 ? std::string() : "the filesystem under TMPDIR keeps no access lists: " + set.err;
        } catch (const std::runtime_error&) {
            return "setfacl (acl) is not installed";
        }
    }
};

TEST_P(LinkedTableAccess, IsWhatANewFileGetsInTheTablesOwnFolder)
{
    const LinkedAccessRow& row = GetParam();
    writebytes("maps.dat", makesource(fullsourcelength));
    std::filesystem::create_directory("private");
    setpermissions("private", 0700);
    for (const auto& [defaults, folder] : {std::pair{row.workingdefaults, "."}, {row.tablesdefaults, "private"}}) {
        if (const std::string why = setdefaults(defaults, folder); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    std::filesystem::create_symlink("private/v0", "maps.dat.mac.0");
    std::filesystem::create_symlink("private/v1", "maps.dat.mac.1");

    programrun result;
    {
        const scopedumask scope(022);
        const int probe = open("private/probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(probe, 0) << std::strerror(errno);
        close(probe);
        result = runprogram(toolcommand(tabcraftprogram()), aside);
    }

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(tabcraftdone());
    for (const char* table : {"private/v0", "private/v1"}) {
        EXPECT_EQ(attributeof(table, "system.posix_acl_access"),
                  attributeof("private/probe", "system.posix_acl_access"))
            << table;
        EXPECT_EQ(permissionsof(table), permissionsof("private/probe")) << table;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, LinkedTableAccess,
                         ::testing::Values(LinkedAccessRow{"WorkingFolderGrantsAnotherUser", "u:4321:rw", nullptr},
                                           LinkedAccessRow{"TablesFolderGrantsAnotherUser", nullptr, "u:4321:rw"}),
                         [](const auto& row) { return std::string(row.param.name); });
