// The tools under limits and other programs: a limit on file sizes, a folder that cannot be
// listed, names made to forge a line, a closed standard output, a device at Tarvolen, leases, and
// Tarvolen moved while tabgraft writes.

#include "hardening.hpp"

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
    // tabgraft cannot keep its journal, which is larger than the limit, so it refuses.
    EXPECT_EQ(result.err, graft ? "tabgraft: cannot write .Tarvolen.original: File too large: Tarvolen was left as it "
                                  "was (tabgraft --in-place inserts the tables without keeping its original, and "
                                  "without the promise of all or nothing)\n"
                                : "tabcraft: cannot write maps.dat.mac.0: File too large\n");
    if (graft) {
        EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
    } else {
        EXPECT_EQ(readbytes("maps.dat.mac.0"), oldvariant0);
        EXPECT_EQ(readbytes("maps.dat.mac.1"), oldvariant1);
        EXPECT_EQ(namesin("."), (std::vector<std::string>{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, FileSizeLimit, ::testing::Bool(),
                         [](const auto& row) { return toolname(row.param); });

// A limit that lets the journal and the first table through but not the second: the insertion is
// cut short between its two writes and marked; --check says so and changes nothing; the next run
// finishes it first and says so, and --restore then writes the original back.
TEST_F(Hardening, TabgraftCutShortByAFileSizeLimitIsMarkedAndFinishedByTheNextRun)
{
    if (const std::string why = whycannotrun(aside, {}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    preparetabgraft();
    const bytes target = readbytes("Tarvolen");
    const bytes inserted = withtables(target, readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
    // 2600 blocks of 512 bytes: past the first stretch, short of the second.
    static_assert(variant0offset + tablelength < 2600 * 512 && 2600 * 512 < variant1offset, "between the stretches");

    const programrun cut = runprogram({"sh", "-c", "ulimit -f 2600 && exec \"$0\"", tabgraftprogram()}, aside);

    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "tabgraft: cannot write Tarvolen: File too large; the insertion was cut short and "
                       ".Tarvolen.original marks it: the next tabgraft finishes it first\n");
    const bytes half = readbytes("Tarvolen");
    EXPECT_TRUE(samebytes(
        half, withtables(target, readbytes("maps.dat.mac.0"),
                         bytes(target.begin() + variant1offset, target.begin() + variant1offset + tablelength))));
    const programrun checked = runtool(tabgraftprogram(), aside, {"--check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, "tabgraft: an insertion into Tarvolen was cut short, and .Tarvolen.original marks it: run "
                           "tabgraft to finish it\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), half)) << "the check mended";

    const programrun mended = runtool(tabgraftprogram(), aside);

    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(mended.out, "Mapdata inserted.\n");
    EXPECT_EQ(mended.err, "tabgraft: an earlier insertion into Tarvolen was cut short; it was finished first\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), inserted));
    const programrun restored = runtool(tabgraftprogram(), aside, {"--restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "Original mapdata restored.\n");
    EXPECT_TRUE(samebytes(readbytes("Tarvolen"), target));
    EXPECT_EQ(namesin("."), (std::vector<std::string>{"Tarvolen", "maps.dat.mac.0", "maps.dat.mac.1"}));
}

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

// A folder the user may read but not write to takes no temporary: the line names the folder, and
// nothing in it changes.
TEST_F(Hardening, TabcraftInAFolderItMayNotWriteToNamesItAndChangesNothing)
{
    if (const std::string why = whycannotrun(aside, {need::root, need::setpriv, need::otheruser}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    preparetabcraft();
    for (const char* name : {"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"}) {
        setpermissions(name, 0644);
    }
    const std::filesystem::path work = std::filesystem::current_path();
    setpermissions(work.parent_path().string(), 0711);
    setpermissions(work.string(), 0755);
    const auto before = snapshot(".");

    const programrun result = runprogram(asotheruser({tabcraftprogram()}), aside);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tabcraft: cannot create a temporary file for maps.dat.mac.0 in " + work.string() +
                              ": Permission denied\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(samesnapshot(snapshot("."), before));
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
