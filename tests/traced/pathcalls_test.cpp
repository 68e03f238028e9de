// Once a run holds its lock, every call on one of the tools' files (a table, a temporary, the
// marker, the lock file, Tarvolen and its kept original) goes through a folder the run holds: a
// call that names one by a path (one without a folder descriptor, AT_FDCWD, or a name with a
// folder in it) is a window in which a renamed folder could take the run elsewhere. Each way a
// tool runs is traced whole; the calls no system lets the tools avoid are listed once, in
// docs/design.md, and read from there.

#include "maptable.hpp"
#include "preparedfolders.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"
#include "tracing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// A call the design allows to name a path: its names, and a pattern of the path (* for any part).
struct allowedcall {
    std::vector<std::string> names;
    std::string path;
};

std::vector<std::string> backticked(const std::string& cell)
{
    std::vector<std::string> found;
    const std::regex quoted("`([^`]*)`");
    for (auto at = std::sregex_iterator(cell.begin(), cell.end(), quoted); at != std::sregex_iterator(); ++at) {
        found.push_back((*at)[1]);
    }
    return found;
}

// The rows of the design's table of calls by path that are Linux's.
std::vector<allowedcall> allowedcalls()
{
    std::ifstream design(std::string(TABTOOLS_SOURCE_DIR) + "/docs/design.md");
    std::vector<allowedcall> allowed;
    bool within = false;
    for (std::string line; std::getline(design, line);) {
        if (line.find("<!-- calls by path") != std::string::npos) {
            within = line.find("end of") == std::string::npos;
            continue;
        }
        std::vector<std::string> cells;
        for (std::size_t start = 1, end = 0; within && (end = line.find('|', start)) != std::string::npos;
             start = end + 1) {
            cells.push_back(line.substr(start, end - start));
        }
        if (cells.size() >= 3 && cells[2].find("Linux") != std::string::npos && !backticked(cells[1]).empty()) {
            allowed.push_back({backticked(cells[0]), backticked(cells[1]).front()});
        }
    }
    return allowed;
}

bool matchesglob(const std::string& text, const std::string& glob)
{
    std::string pattern;
    for (const char each : glob) {
        pattern += each == '*'
                       ? std::string("[^/]*")
                       : std::regex_replace(std::string(1, each), std::regex(R"([.^$|()\[\]{}+?\\])"), R"(\$&)");
    }
    return std::regex_match(text, std::regex(pattern));
}

bool istoolsfile(const std::string& path)
{
    static const std::regex names(R"(^(maps\.dat\.mac\.[01]|\.maps\.dat\.mac\.[01]\.(tmp|old)-[a-z0-9]{6}|)"
                                  R"(\.maps\.dat\.mac\.1\.pending|\.maps\.dat\.mac\.lock|)"
                                  R"(Tarvolen|\.Tarvolen\.original)$)");
    return std::regex_match(path.substr(path.find_last_of('/') + 1), names);
}

// Why a traced call names one of the tools' files by a path; empty where it does not, or does
// as the design allows.
std::string bypath(const std::string& line, const std::vector<allowedcall>& allowed)
{
    const std::string name = line.substr(0, line.find('('));
    const bool relative = (name.size() > 2 && name.compare(name.size() - 2, 2, "at") == 0) ||
                          (name.size() > 3 && name.compare(name.size() - 3, 3, "at2") == 0) || name == "statx";
    const std::regex quoted("\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (auto at = std::sregex_iterator(line.begin(), line.end(), quoted); at != std::sregex_iterator(); ++at) {
        const std::string path = (*at)[1];
        const bool permitted = std::any_of(allowed.begin(), allowed.end(), [&](const allowedcall& each) {
            return std::find(each.names.begin(), each.names.end(), name) != each.names.end() &&
                   matchesglob(path, each.path);
        });
        if (!istoolsfile(path) || permitted) {
            continue;
        }
        if (!relative) {
            return "a call on a path";
        }
        if (line.find("AT_FDCWD") != std::string::npos) {
            return "relative to the current folder, not a folder the run holds";
        }
        if (path.find('/') != std::string::npos) {
            return "a name with a folder in it";
        }
    }
    return {};
}

// The checker itself, on calls as strace -y writes them.
TEST(CallsByPath, AreToldFromCallsThroughAHeldFolder)
{
    const std::vector<allowedcall> allowed = allowedcalls();
    ASSERT_FALSE(allowed.empty()) << "docs/design.md lists no calls by path for Linux";
    for (const char* line : {R"(newfstatat(AT_FDCWD, "maps.dat.mac.0", {st_mode=S_IFREG|0644}, 0) = 0)",
                             R"(readlink("maps.dat.mac.1", 0x1, 256) = -1 EINVAL (Invalid argument))",
                             R"(listxattr("store/maps.dat.mac.1", "", 1024) = 0)",
                             R"(openat(3</w>, "../store/.maps.dat.mac.0.tmp-ab12cd", O_RDONLY) = 4)",
                             R"(getxattr("Tarvolen", "user.x", NULL, 0) = -1 ENODATA (No data available))",
                             R"(openat(AT_FDCWD</w>, ".Tarvolen.original", O_RDWR|O_NOFOLLOW) = 5)"}) {
        EXPECT_NE(bypath(line, allowed), "") << line;
    }
    for (const char* line :
         {R"(newfstatat(3</w>, "maps.dat.mac.0", {st_mode=S_IFREG|0644}, AT_SYMLINK_NOFOLLOW) = 0)",
          R"(renameat2(3</w>, ".maps.dat.mac.1.tmp-ab12cd", 3</w>, "maps.dat.mac.1", RENAME_EXCHANGE) = 0)",
          R"(openat(AT_FDCWD, "../store", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 3)",
          R"(openat(AT_FDCWD, "maps.dat", O_RDONLY) = 3)", R"(listxattr("/proc/self/fd/5", "", 1024) = 0)",
          R"(openat(4</o>, ".Tarvolen.original", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW, 0600) = 5)"}) {
        EXPECT_EQ(bypath(line, allowed), "") << line;
    }
}

// One way a tool runs: the folder as it is before, the tool and what it is given, and the
// status it ends with. prepare gives why the way cannot be run here, or nothing.
struct PathRow {
    const char* name;
    std::function<std::string(const std::filesystem::path& aside)> prepare;
    bool graft;
    std::vector<std::string> arguments;
    int status;
    bool asotheruser = false;   // uid 65534, in a folder it may write to and search but not read
    bool fromelsewhere = false; // started in another folder; {work} in an argument is this one
};

void PrintTo(const PathRow& row, std::ostream* out) { *out << row.name; }

// The run's first lock, from which on it holds its files: a flock that succeeds, on the pair's
// folder or lock file (tabcraft; tabgraft while it reads the tables), or on Tarvolen, which
// tabgraft --restore locks alone.
bool takesalock(const tracedcall& call)
{
    return call.name == "flock" && call.line.find("LOCK_UN") == std::string::npos &&
           call.line.find(") = 0") != std::string::npos;
}

class CallsAfterTheLock : public InjectedFault, public ::testing::WithParamInterface<PathRow> {
protected:
    void TearDown() override
    {
        std::filesystem::permissions(".", std::filesystem::perms(0755));
        InjectedFault::TearDown();
    }
};

TEST_P(CallsAfterTheLock, NameNoneOfTheToolsFilesByAPath)
{
    const PathRow& row = GetParam();
    if (const std::string why = row.prepare(aside); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string program = row.graft ? tabgraftprogram() : tabcraftprogram();
    std::vector<std::string> options{"-f", "-y", "-s", "0", "-o", (aside / "trace").string()};
    std::vector<std::string> command{row.asotheruser ? programforotheruser(program) : program};
    for (const std::string& argument : row.arguments) {
        command.push_back(
            std::regex_replace(argument, std::regex("\\{work\\}"), std::filesystem::current_path().string()));
    }
    if (row.asotheruser) {
        options.insert(options.begin(), {"-u", getpwuid(otheruser)->pw_name}); // NOLINT(concurrency-mt-unsafe)
    }

    std::filesystem::create_directories(aside / "elsewhere");
    const programrun result = [&] {
        if (!row.fromelsewhere) {
            return runprogram(straced(options, command), aside);
        }
        const enteredfolder elsewhere(aside / "elsewhere");
        return runprogram(straced(options, command), aside);
    }();

    ASSERT_EQ(result.status, row.status) << result.err;
    const std::vector<allowedcall> allowed = allowedcalls();
    bool locked = false;
    int after = 0;
    for (const std::string& line : tracedcalls(aside / "trace")) {
        const tracedcall call{line.substr(0, line.find('(')), 0, line};
        if (!locked) {
            locked = takesalock(call);
            continue;
        }
        ++after;
        const std::string why = bypath(line, allowed);
        EXPECT_EQ(why, "") << line;
    }
    EXPECT_TRUE(locked) << "the run took no lock";
    EXPECT_GT(after, 10) << "the calls after the lock were traced";
}

// The file moved into a folder beside this one, its name here a link to it there.
void linkedinto(const std::string& folder, const std::string& name)
{
    std::filesystem::create_directory(folder);
    std::filesystem::rename(name, folder + "/" + name);
    std::filesystem::create_symlink(folder + "/" + name, name);
}

// The tables moved into ../store, their names here links to them.
std::string tablesinstore(void (*prepare)())
{
    prepare();
    linkedinto("../store", "maps.dat.mac.0");
    linkedinto("../store", "maps.dat.mac.1");
    return {};
}

// The folder given to uid 65534 and made 0333, with files of that user's own.
std::string unreadablefolder(void (*prepare)())
{
    if (geteuid() != 0 || getpwuid(otheruser) == nullptr) { // NOLINT(concurrency-mt-unsafe)
        return "needs root and a name for uid 65534, to run a tool in a folder it cannot read";
    }
    if (std::string why = whyotheruserisunable(); !why.empty()) {
        return why;
    }
    prepare();
    const std::filesystem::path work = std::filesystem::current_path();
    std::filesystem::permissions(work.parent_path(), std::filesystem::perms(0711));
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (chown(entry.path().c_str(), otheruser, othergroup) != 0) {
            return "cannot give the files to uid 65534";
        }
    }
    if (chown(".", otheruser, othergroup) != 0) {
        return "cannot give the folder to uid 65534";
    }
    std::filesystem::permissions(".", std::filesystem::perms(0333));
    return {};
}

std::string craftlinked(const std::filesystem::path& /*aside*/) { return tablesinstore(preparetabcraft); }
std::string graftlinked(const std::filesystem::path& /*aside*/) { return tablesinstore(preparetabgraft); }
std::string craftunreadable(const std::filesystem::path& /*aside*/) { return unreadablefolder(preparetabcraft); }
std::string graftunreadable(const std::filesystem::path& /*aside*/) { return unreadablefolder(preparetabgraft); }

std::string replacing(const std::filesystem::path& /*folder*/)
{
    preparetabcraft();
    return {};
}

// The old pair marked by a run killed after its mark, maps.dat gone.
std::string markedwithoutmapsdat(const std::filesystem::path& /*folder*/)
{
    preparetabcraft();
    writebytes(".maps.dat.mac.1.pending", table(makesource(fullsourcelength), true));
    std::filesystem::remove("maps.dat");
    return {};
}

std::string readytograft(const std::filesystem::path& /*aside*/)
{
    preparetabgraft();
    return {};
}

// A first insertion made, so that Tarvolen's original is kept beside it.
std::string graftedonce(const std::filesystem::path& aside)
{
    preparetabgraft();
    const programrun first = runtool(tabgraftprogram(), aside);
    if (first.status != 0 || !exists(".Tarvolen.original")) {
        throw std::runtime_error("the first insertion kept no original: " + first.err);
    }
    return {};
}

// Tarvolen a link to the file in another folder, where its original is kept too.
std::string tarvolenelsewhere(const std::filesystem::path& /*aside*/)
{
    preparetabgraft();
    linkedinto("../other", "Tarvolen");
    return {};
}

const std::vector<PathRow> pathrows{
    PathRow{"TabcraftFirstRun",
            [](const std::filesystem::path& /*aside*/) {
                writebytes("maps.dat", makesource(fullsourcelength));
                return std::string();
            },
            false,
            {},
            0},
    PathRow{"TabcraftReplacing", replacing, false, {}, 0},
    PathRow{"TabcraftMendingWithoutMapsDat", markedwithoutmapsdat, false, {}, 1},
    PathRow{"TabcraftTablesLinkedIntoAnotherFolder", craftlinked, false, {}, 0},
    PathRow{"TabcraftInAFolderItCannotRead", craftunreadable, false, {}, 0, true},
    // maps.dat given by its path from another folder, as a file dropped onto the tool is.
    PathRow{"TabcraftGivenTheDroppedPathOfMapsDat", replacing, false, {"{work}/maps.dat"}, 0, false, true},
    PathRow{"TabgraftFirstInsertion", readytograft, true, {}, 0},
    PathRow{"TabgraftWithTheOriginalKept", graftedonce, true, {}, 0},
    PathRow{"TabgraftTablesLinkedIntoAnotherFolder", graftlinked, true, {}, 0},
    PathRow{"TabgraftTarvolenLinkedIntoAnotherFolder", tarvolenelsewhere, true, {}, 0},
    PathRow{"TabgraftInAFolderItCannotRead", graftunreadable, true, {}, 0, true},
    PathRow{"TabgraftGivenTheDroppedPathOfTarvolen", readytograft, true, {"{work}/Tarvolen"}, 0, false, true},
    PathRow{"TabgraftCheckInPlace", graftedonce, true, {"--check"}, 0},
    PathRow{"TabgraftCheckNotInPlace", readytograft, true, {"--check"}, 1},
    PathRow{"TabgraftRestore", graftedonce, true, {"--restore"}, 0},
    PathRow{"TabgraftInPlace", readytograft, true, {"--in-place"}, 0},
    PathRow{"TabgraftInPlaceWithTheOriginalKept", graftedonce, true, {"--in-place"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, CallsAfterTheLock, ::testing::ValuesIn(pathrows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
