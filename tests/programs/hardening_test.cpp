// The tools where the system around them is hostile or unusual: a permissive umask, tables kept
// by a group or an access list, links planted in shared folders, a limit on file sizes, a folder
// that cannot be listed, names made to forge a line, a closed standard output, long chains of
// links, a device where Tarvolen should be, and a table name that leads to Tarvolen. Each runs the
// built programs whole; what needs root, strace, setpriv or access lists skips, saying why, where
// it is missing, and all of it skips for tools run through a launcher.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "preparedfolders.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

// The user and group the dropped runs take, and a group of their own tables they belong to.
constexpr gid_t tablegroup = 1234;

bool holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool startswith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// What a test needs of the machine beyond the tools.
enum class need { root, strace, setpriv, otheruser };

// Empty where the machine gives all the test needs; else why it cannot run, the first reason only.
std::string whycannotrun(const std::filesystem::path& aside, std::initializer_list<need> needs)
{
    if (launched()) {
        return "the tools run through a launcher: links, modes, owners and system calls are POSIX fixtures";
    }
    for (const need each : needs) {
        std::string why;
        switch (each) {
        case need::root:
            why = geteuid() == 0 ? "" : "needs root, to give files to another user and run the tools as one";
            break;
        case need::strace: why = whystraceisunusable(aside); break;
        case need::setpriv: why = whysetprivisunusable(aside); break;
        case need::otheruser: why = whyotheruserisunable(); break;
        }
        if (!why.empty()) {
            return why;
        }
    }
    return {};
}

// The place of the first (or the last) call after the one at "after" that matches, or -1.
int placeof(const std::vector<std::string>& calls, const std::function<bool(const std::string&)>& matches,
            bool last = false, int after = -1)
{
    int found = -1;
    for (std::size_t at = after < 0 ? 0 : static_cast<std::size_t>(after) + 1; at < calls.size(); ++at) {
        if (matches(calls[at])) {
            found = static_cast<int>(at);
            if (!last) {
                break;
            }
        }
    }
    return found;
}

struct owners {
    uid_t user = 0;
    gid_t group = 0;
    unsigned mode = 0;
};

owners ownersof(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return {status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777)};
}

// Modes as ls and chmod write them, so that a failure reads 0666 rather than 438.
std::string octal(unsigned mode)
{
    std::ostringstream text;
    text << std::oct << std::setw(4) << std::setfill('0') << mode;
    return text.str();
}

std::string permissionsof(const std::string& path)
{
    return octal(static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask));
}

void setpermissions(const std::string& path, unsigned mode)
{
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace);
}

void giveto(const std::string& path, uid_t user, gid_t group, bool linkitself = false)
{
    if ((linkitself ? lchown(path.c_str(), user, group) : chown(path.c_str(), user, group)) != 0) {
        throw std::runtime_error("cannot give " + path + " away: " + std::strerror(errno));
    }
}

// Linux's extended attributes and file leases. Elsewhere the calls fail, and the tests that need
// them skip, saying so.
ssize_t readattribute(const std::string& path, const char* name, void* value, std::size_t size)
{
#ifdef __linux__
    return getxattr(path.c_str(), name, value, size);
#else
    static_cast<void>(path), static_cast<void>(name), static_cast<void>(value), static_cast<void>(size);
    errno = ENOTSUP;
    return -1;
#endif
}

int writeattribute(const std::string& path, const char* name, const char* value)
{
#ifdef __linux__
    return setxattr(path.c_str(), name, value, std::strlen(value), 0);
#else
    static_cast<void>(path), static_cast<void>(name), static_cast<void>(value);
    errno = ENOTSUP;
    return -1;
#endif
}

int setlease(int file, int kind)
{
#ifdef F_SETLEASE
    return fcntl(file, F_SETLEASE, kind);
#else
    static_cast<void>(file), static_cast<void>(kind);
    errno = ENOTSUP;
    return -1;
#endif
}

// Unmounts what the test mounted in its own folder, lazily where it is still busy.
void unmount(const std::string& mountpoint)
{
#ifdef __linux__
    if (umount2(mountpoint.c_str(), 0) != 0) {
        static_cast<void>(umount2(mountpoint.c_str(), MNT_DETACH));
    }
#else
    static_cast<void>(::unmount(mountpoint.c_str(), MNT_FORCE));
#endif
}

// The lease held, or the one it is being broken down to: F_UNLCK once another open asked for it.
int getlease(int file)
{
#ifdef F_GETLEASE
    return fcntl(file, F_GETLEASE);
#else
    static_cast<void>(file);
    errno = ENOTSUP;
    return -1;
#endif
}

// An extended attribute's raw value, or nothing where the file has none of that name.
std::optional<std::string> attributeof(const std::string& path, const char* name)
{
    const ssize_t size = readattribute(path, name, nullptr, 0);
    if (size < 0) {
        return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = readattribute(path, name, value.data(), value.size());
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

std::string toolname(bool graft) { return graft ? "tabgraft" : "tabcraft"; }

std::string toolprogram(bool graft) { return graft ? tabgraftprogram() : tabcraftprogram(); }

// Makes name the first of a chain of that many symbolic links, the last leading to target:
// name -> l2 -> l3 -> ... -> l<count> -> target.
void makelinkchain(const std::string& name, int count, const std::string& target)
{
    for (int link = count; link >= 2; --link) {
        std::filesystem::create_symlink(link == count ? target : "l" + std::to_string(link + 1),
                                        "l" + std::to_string(link));
    }
    std::filesystem::create_symlink(count == 1 ? target : "l2", name);
}

// A umask in this process, and so in the programs it starts, for the scope's length.
class scopedumask {
public:
    explicit scopedumask(mode_t mask) : previous(umask(mask)) {}
    ~scopedumask() { umask(previous); }
    scopedumask(const scopedumask&) = delete;
    scopedumask& operator=(const scopedumask&) = delete;

private:
    mode_t previous;
};

// The working folder as uid 65534 may enter it: the private test folder above it passable, the
// folder itself theirs.
void givefoldertootheruser()
{
    const std::filesystem::path work = std::filesystem::current_path();
    setpermissions(work.parent_path().string(), 0711);
    giveto(work.string(), otheruser, othergroup);
    setpermissions(work.string(), 0755);
}

} // namespace

class Hardening : public FolderTest {};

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

// A limit on the size of files (ulimit -f) is a failed write like a full disk, told in one line
// and cleaned up after, not a signal that ends the tool unheard.
class FileSizeLimit : public Hardening, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSizeLimit, IsAFailedWriteThatChangesNothing)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();
    const bytes target = graft ? readbytes("Tarvolen") : bytes{};

    // 20 blocks of 512 bytes, as POSIX counts them: 10 KiB, less than one table.
    const programrun result = runprogram({"sh", "-c", "ulimit -f 20 && exec \"$0\"", toolprogram(graft)}, aside);

    EXPECT_EQ(result.status, 1) << "ended by a signal, or not at all";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, graft ? "tabgraft: cannot write Tarvolen: File too large\n"
                                : "tabcraft: cannot write maps.dat.mac.0: File too large\n");
    if (graft) {
        const bytes after = readbytes("Tarvolen");
        ASSERT_EQ(after.size(), target.size());
        EXPECT_TRUE(samebytes(withtables(after, bytes(tablelength), bytes(tablelength)),
                              withtables(target, bytes(tablelength), bytes(tablelength))))
            << "a byte outside the stretches changed";
    } else {
        EXPECT_EQ(readbytes("maps.dat.mac.0"), oldvariant0);
        EXPECT_EQ(readbytes("maps.dat.mac.1"), oldvariant1);
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, FileSizeLimit, ::testing::Bool(),
                         [](const auto& row) { return toolname(row.param); });

// A folder its user may write to but not read (0333) cannot be opened to sync it; the renames
// are made durable all the same, by syncing the filesystem, before the success line.
TEST_F(Hardening, TabcraftSyncsAFolderItCannotOpenAfterItsLastRename)
{
    if (const std::string why = whycannotrun(aside, {need::root, need::strace, need::otheruser}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const passwd* user = getpwuid(otheruser); // NOLINT(concurrency-mt-unsafe): the tests run one at a time
    if (user == nullptr) {
        GTEST_SKIP() << "uid 65534 has no name here, for strace -u";
    }
    const std::string username = user->pw_name;
    givefoldertootheruser();
    writebytes("maps.dat", makesource(fullsourcelength));
    setpermissions("maps.dat", 0644);
    setpermissions(".", 0333);
    const std::filesystem::path trace = aside / "trace";

    // strace stays root and runs the tool as that user, from a copy the user can reach.
    const programrun result =
        runprogram(straced({"-f", "-u", username, "-o", trace.string(), "-e",
                            "trace=?rename,?renameat,renameat2,fsync,fdatasync,syncfs,write,writev"},
                           {programforotheruser(tabcraftprogram())}),
                   aside);
    setpermissions(".", 0755);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "File converted.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tabcraftdone());
    EXPECT_EQ(ownersof("maps.dat.mac.0").user, otheruser) << "the tool did not run as uid 65534";
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    const std::vector<std::string> calls = tracedcalls(trace);
    const int lastrename = placeof(
        calls, [](const std::string& line) { return startswith(line, "rename") && holds(line, "= 0"); }, true);
    const int told = placeof(calls, [](const std::string& line) {
        // write from glibc, writev from musl
        return startswith(line, "write") && holds(line, "\"File converted.");
    });
    ASSERT_GE(lastrename, 0) << "no rename traced";
    const int synced = placeof(
        calls,
        [](const std::string& line) {
            return (startswith(line, "syncfs(") || startswith(line, "fsync(") || startswith(line, "fdatasync(")) &&
                   holds(line, "= 0");
        },
        false, lastrename);
    EXPECT_GT(synced, lastrename) << "nothing was synced after the last rename";
    EXPECT_GT(told, synced) << "the line came before the sync";
}

// A name is data: one made to hold a line end and a line of its own is shown escaped, so that the
// failure stays one line and no other line can be forged.
struct ForgedRow {
    const char* name;
    const char* target; // what maps.dat.mac.0 leads to
    bool fifo;          // the target is a FIFO; otherwise its folder is missing
};

void PrintTo(const ForgedRow& row, std::ostream* out) { *out << row.name; }

class ForgedName : public Hardening, public ::testing::WithParamInterface<ForgedRow> {};

TEST_P(ForgedName, IsShownEscapedInOneLine)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ForgedRow& row = GetParam();
    writebytes("maps.dat", makesource(fullsourcelength));
    std::filesystem::create_symlink(row.target, "maps.dat.mac.0");
    if (row.fifo) {
        makefifo(row.target);
    }
    const auto before = snapshot(".");

    const programrun result = runtool(tabcraftprogram(), aside, {}, {false, 10});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(isonelinestartingwith(result.err, "tabcraft: ")) << result.err;
    const auto control = std::find_if(result.err.begin(), result.err.end() - (result.err.empty() ? 0 : 1),
                                      [](char each) { return static_cast<unsigned char>(each) < 0x20; });
    EXPECT_TRUE(control == result.err.end() - (result.err.empty() ? 0 : 1))
        << "a control character at " << (control - result.err.begin()) << " of the line";
    EXPECT_TRUE(holds(result.err, "\\n")) << "the line end in the name is not shown escaped: " << result.err;
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Hardening, ForgedName,
                         ::testing::Values(ForgedRow{"InAMissingFolder", "sub\ntabcraft: File converted./x", false},
                                           ForgedRow{"AtAFifo", "fifo\ntabcraft: File converted.", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A standard output closed before the start (tool >&-) is no place for the success line: the job
// is done, and the tool says that its line could not be told.
class ClosedStandardOutput : public Hardening, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosedStandardOutput, IsReportedAfterTheJob)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();

    const programrun result = runprogram({"sh", "-c", "exec \"$0\" >&-", toolprogram(graft)}, aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, toolname(graft) + ": cannot write to standard output\n");
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
}

INSTANTIATE_TEST_SUITE_P(Hardening, ClosedStandardOutput, ::testing::Bool(),
                         [](const auto& row) { return toolname(row.param); });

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
        EXPECT_TRUE(samesnapshot(snapshot("."), expected))
            << "the file at the end is not the new one, or a link changed";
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

// A device where Tarvolen should be is refused from what the name is, before it is ever opened
// for writing: opening some devices does something by itself (a tape rewinds, a modem hangs up).
TEST_F(Hardening, TabgraftNeverOpensADeviceAtTarvolenForWriting)
{
    if (const std::string why = whycannotrun(aside, {need::strace}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    preparetabgraft();
    std::filesystem::remove("Tarvolen");
    if (!makedevicenode("Tarvolen")) {
        GTEST_SKIP() << "making device nodes is not permitted here";
    }
    const auto before = snapshot(".");
    const std::filesystem::path trace = aside / "trace";

    const programrun result = runprogram(
        straced({"-o", trace.string(), "-e", "trace=openat,?open"}, {tabgraftprogram()}), aside, {false, 10});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tabgraft: cannot use Tarvolen: it is a character device, not a regular file\n");
    const std::vector<std::string> calls = tracedcalls(trace);
    ASSERT_GE(placeof(calls, [](const std::string& line) { return startswith(line, "open"); }), 0)
        << "no open traced at all";
    for (const std::string& line : calls) {
        EXPECT_FALSE(holds(line, "\"Tarvolen\"") && (holds(line, "O_RDWR") || holds(line, "O_WRONLY"))) << line;
    }
    EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "something in the folder changed";
}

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

TEST_F(Hardening, TabgraftCountsOneByteInTheSingular)
{
    const bytes variant1 = table(makesource(fullsourcelength), true);
    const bytes target = maketarget(standardtarget);
    writebytes("maps.dat.mac.0", {0x7f});
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = runtool(tabgraftprogram(), aside);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Mapdata inserted.\n");
    EXPECT_EQ(
        result.err,
        "tabgraft: maps.dat.mac.0 holds 1 byte, not 18715: it was inserted with its own length at offset 654656\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), withtables(target, {0x7f}, variant1)));
}

// Another program holds a read lease on Tarvolen (as file servers and indexers take them).
// tabgraft asks for it back and waits up to two seconds: a holder that lets go meanwhile lets the
// job go on; one that does not is named in the one line, and Tarvolen is left as it was.
struct LeaseRow {
    const char* name;
    bool letgo; // once tabgraft asks for it back; else never within the run
};

void PrintTo(const LeaseRow& row, std::ostream* out) { *out << row.name; }

class LeasedTarvolen : public Hardening, public ::testing::WithParamInterface<LeaseRow> {};

TEST_P(LeasedTarvolen, IsWaitedForBrieflyAndThenNamed)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    // The lease's holder is told by a signal that someone wants the file; here it only listens.
    const auto listened = std::signal(SIGIO, SIG_IGN);
    const int holder = open("Tarvolen", O_RDONLY);
    ASSERT_GE(holder, 0);
    if (setlease(holder, F_RDLCK) != 0) {
        const std::string reason = std::strerror(errno);
        close(holder);
        static_cast<void>(std::signal(SIGIO, listened));
        GTEST_SKIP() << "this filesystem or user cannot take a lease: " << reason;
    }

    const runningprogram running = startprogram(toolcommand(tabgraftprogram()), aside);
    if (GetParam().letgo) {
        // Let go only once tabgraft has met the lease: its open for writing marks the lease as
        // being broken, which the holder sees as the lease it is to be left with, none.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (getlease(holder) == F_RDLCK && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(getlease(holder), F_UNLCK) << "tabgraft never met the lease";
        EXPECT_EQ(setlease(holder, F_UNLCK), 0);
    }
    const programrun result = finishprogram(running);
    close(holder);
    static_cast<void>(std::signal(SIGIO, listened));

    if (GetParam().letgo) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(tabgraftdone());
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(
            result.err,
            "tabgraft: cannot open Tarvolen: another program holds it and did not let it go within two seconds\n");
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, LeasedTarvolen,
                         ::testing::Values(LeaseRow{"LetGoMeanwhile", true}, LeaseRow{"HeldOn", false}),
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

// Another program puts a new file at Tarvolen (a rename over it, as updaters save) or removes it
// while tabgraft writes into the file it opened: the tables are not where the user will look,
// so tabgraft says so, once its writes are synced.
class TarvolenMovedMeanwhile : public Hardening, public ::testing::WithParamInterface<bool> {};

TEST_P(TarvolenMovedMeanwhile, IsToldWithWhereTheTablesWent)
{
    if (const std::string why = whycannotrun(aside, {need::strace}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool removed = GetParam();
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes newer(standardtarget, 0x5a);
    const std::filesystem::path opened = aside / "opened";
    std::filesystem::create_hard_link("Tarvolen", opened);

    const stoppedrun held = startstoppedatfirstwrite(tabgraftprogram(), aside);
    if (removed) {
        std::filesystem::remove("Tarvolen");
    } else {
        writebytes("newer", newer);
        std::filesystem::rename("newer", "Tarvolen");
    }
    held.letgo();
    const programrun result = finishprogram(held.strace);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              removed ? "tabgraft: Tarvolen was removed while the tables were written: they went into the file that "
                        "was removed (run tabgraft again once Tarvolen is back)\n"
                      : "tabgraft: Tarvolen was replaced by another file while the tables were written: they went "
                        "into the file it replaced, not into the Tarvolen there now (run tabgraft again)\n");
    EXPECT_TRUE(samebytes(readbytes(opened.string()),
                          withtables(target, readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"))))
        << "the file opened does not hold the tables";
    if (removed) {
        EXPECT_FALSE(exists("Tarvolen"));
    } else {
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), newer)) << "the new Tarvolen changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, TarvolenMovedMeanwhile, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Removed" : "Replaced"; });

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
