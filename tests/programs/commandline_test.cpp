// Both tools' command lines and streams: a FIFO at any name, options and other arguments, a
// standard output that cannot take the line, too little memory, Windows words, a dropped file.

#include "cli/version.hpp"
#include "programs.hpp"

// A FIFO at any of the five names ends the tool at once: nothing waits for a writer or a reader.
struct Fifo {
    // Selects the tool for the whole row: which folder is prepared, which program is run, and
    // whether the error line must begin with "tabgraft: " or "tabcraft: ".
    bool graft;
    const char* name;
};

// GoogleTest finds this overload by the argument's type and uses it wherever it prints the
// parameter, so a failed row is shown as tool and name, not as a dump of bytes.
void PrintTo(const Fifo& row, std::ostream* out) { *out << (row.graft ? "tabgraft " : "tabcraft ") << row.name; }

class TabcraftAndTabgraftMeetAFifo : public FolderTest, public ::testing::WithParamInterface<Fifo> {};

// The folder is prepared in full before one name is swapped for a FIFO, so that this name alone
// can account for status 1 and the error line.
TEST_P(TabcraftAndTabgraftMeetAFifo, AndEndAtOnce)
{
    if (launched()) {
        GTEST_SKIP() << posixonly();
    }
    const Fifo& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    // A FIFO cannot be made at a name already taken, so whatever the preparation put there goes
    // first. Where there is nothing, remove returns false and throws nothing, which makes the step
    // fit every row.
    std::filesystem::remove(row.name);
    makefifo(row.name);

    // The 10 is the time limit. Without one, a tool waiting in open for the FIFO's other end would
    // hang the whole suite; with it the run comes back marked timedout and fails below.
    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {false, 10});

    EXPECT_FALSE(result.timedout) << "it blocked";
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(isonelinestartingwith(result.err, row.graft ? "tabgraft: " : "tabcraft: ")) << result.err;
    EXPECT_NE(result.err.find(std::string(row.name) + ": it is a FIFO, not a regular file"), std::string::npos)
        << result.err;
}

// tabcraft meets the FIFO at its source and at each of the tables it writes, tabgraft at each of
// the tables it reads and at the file it puts them into.
INSTANTIATE_TEST_SUITE_P(Names, TabcraftAndTabgraftMeetAFifo,
                         ::testing::Values(Fifo{false, "maps.dat"}, Fifo{false, "maps.dat.mac.0"},
                                           Fifo{false, "maps.dat.mac.1"}, Fifo{true, "maps.dat.mac.0"},
                                           Fifo{true, "maps.dat.mac.1"}, Fifo{true, "Tarvolen"}),
                         [](const auto& row) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique within the suite. The dots are therefore replaced, and
                             // the tool's name goes in front because both tools have a row for
                             // maps.dat.mac.0: "tabcraft_maps_dat_mac_0" and
                             // "tabgraft_maps_dat_mac_0".
                             std::string name =
                                 std::string(row.param.graft ? "tabgraft_" : "tabcraft_") + row.param.name;
                             for (char& each : name) {
                                 each = each == '.' ? '_' : each;
                             }
                             return name;
                         });

// Options never do the job: the folder stays as it was. Other arguments are ignored, with a word.
struct CommandLine {
    bool graft;
    std::vector<std::string> arguments;
    // In these rows 0 covers a job done as well as help or the version shown, and 2 is kept for an
    // unknown option.
    int status;
    const char* out; // the whole standard output, or its start when it ends in "..."
    // Compared whole in every row, even where only the start of the standard output is given.
    const char* err;
    // Chooses the last check: true asks for the tool's finished work, false for a folder equal to
    // the snapshot taken before the run.
    bool jobdone;
};

void PrintTo(const CommandLine& row, std::ostream* out)
{
    *out << (row.graft ? "tabgraft" : "tabcraft");
    for (const std::string& word : row.arguments) {
        *out << " " << word;
    }
}

class TabcraftAndTabgraftCommandLine : public FolderTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(TabcraftAndTabgraftCommandLine, DoesWhatItAsks)
{
    const CommandLine& row = GetParam();
    row.graft ? preparetabgraft() : preparetabcraft();
    // Taken after the preparation, since the files made there would otherwise count as changes by
    // the tool.
    const auto before = snapshot(".");

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, row.arguments);

    EXPECT_EQ(result.status, row.status);
    std::string out = row.out;
    // The version the build found, in place of "{version}": the tests are not rebuilt for a new one.
    const std::string::size_type version = out.find("{version}");
    // Only the first placeholder is replaced, so a row may hold one at most. "tabcraft
    // {version}\n" becomes the tool's name, a space, the build's version and the line end.
    if (version != std::string::npos) {
        out.replace(version, std::string("{version}").size(), buildversion());
    }
    // The size is tested first because size() - 3 is unsigned and would wrap round for a shorter
    // text, such as the empty output of the rows for unknown options. "Usage: tabcraft ..." has 19
    // characters, so its first 16 are compared, the space after the name included.
    if (out.size() > 3 && out.compare(out.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(result.out.rfind(out.substr(0, out.size() - 3), 0), 0u) << result.out;
        const std::string tool = row.graft ? "tabgraft" : "tabcraft";
        // A row that gives only the start still has the end of its help checked: the last line
        // must point to the documentation that comes with the tool on that system.
        const std::string more =
            launched() ? "More: README.txt, beside " + tool + ".exe\n" : "More: man " + tool + "\n";
        // The smaller of the two sizes keeps the start of substr from going below zero. "More: man
        // tabcraft\n" has 19 characters: an output of 5 is compared from 0 and simply differs,
        // where 5 - 19 would wrap round and make substr throw.
        EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), more.size())), more);
    } else {
        EXPECT_EQ(result.out, out);
    }
    EXPECT_EQ(result.err, row.err);
    if (row.jobdone) {
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
    } else {
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
    }
}

// The rows also fix which argument wins. An unknown option gives 2 even after --help; --version
// before --help shows the version; --help after --check shows the help. After "--" a word such as
// "-n" is no option but an ignored name, while "-" alone is an unknown option. --check is known to
// tabgraft only. The last row has a line end and an escape character in its argument, which must
// come back as visible "\n" and "\x1b" in a single line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftCommandLine,
    ::testing::Values(
        CommandLine{false, {"--help"}, 0, "Usage: tabcraft ...", "", false},
        CommandLine{true, {"-h"}, 0, "Usage: tabgraft ...", "", false},
        CommandLine{false, {"--version"}, 0, "tabcraft {version}\n", "", false},
        CommandLine{true, {"file", "--version", "--help"}, 0, "tabgraft {version}\n", "", false},
        CommandLine{true, {"-n"}, 2, "", "tabgraft: unknown option '-n' (see tabgraft --help)\n", false},
        CommandLine{false,
                    {"--help", "--dry-run"},
                    2,
                    "",
                    "tabcraft: unknown option '--dry-run' (see tabcraft --help)\n",
                    false},
        CommandLine{true, {"other.bin", "-"}, 2, "", "tabgraft: unknown option '-' (see tabgraft --help)\n", false},
        CommandLine{false, {"--check"}, 2, "", "tabcraft: unknown option '--check' (see tabcraft --help)\n", false},
        CommandLine{true, {"--check", "--help"}, 0, "Usage: tabgraft ...", "", false},
        CommandLine{true,
                    {"--", "--check"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring '--check': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{true,
                    {"other.bin"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring 'other.bin': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{false,
                    {"a", "--", "-n"},
                    0,
                    "File converted.\n",
                    "tabcraft: ignoring 'a' and '-n': tabcraft works on maps.dat in the current folder\n",
                    true},
        CommandLine{true,
                    {"a", "b", "c"},
                    0,
                    "Mapdata inserted.\n",
                    "tabgraft: ignoring 'a', 'b' and 'c': tabgraft works on Tarvolen in the current folder\n",
                    true},
        CommandLine{false,
                    {"x\ntabcraft: File converted.\x1b[2J"},
                    0,
                    "File converted.\n",
                    "tabcraft: ignoring 'x\\ntabcraft: File converted.\\x1b[2J': tabcraft works on maps.dat in the "
                    "current folder\n",
                    true}),
    [](const ::testing::TestParamInfo<CommandLine>& row) { return "row" + std::to_string(row.index); });

// A standard output that cannot take the line, its reader gone or none there at all, is reported;
// the job itself was done.
class TabcraftAndTabgraftStandardOutput : public FolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TabcraftAndTabgraftStandardOutput, ThatIsAClosedPipeIsReported)
{
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();

    // The first value, true, takes the reader away from the pipe. On POSIX a write to such a pipe
    // raises SIGPIPE, which by default ends the process without a word, so status 1 with a message
    // shows that the tool outlived the write.
    const programrun result = runtool(graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {true, 60});

    // The status is 1 although the files are complete: a caller that never got the success line
    // must not take the run for a plain success.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              graft ? "tabgraft: cannot write to standard output\n" : "tabcraft: cannot write to standard output\n");
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
}

TEST_P(TabcraftAndTabgraftStandardOutput, ThatIsClosedIsReported)
{
    const bool graft = GetParam();
    graft ? preparetabgraft() : preparetabcraft();

    // The third value, true, starts the tool with no standard output at all. On POSIX the next
    // file opened could then get descriptor 1, and a success line printed blindly would land in
    // it; hence the check of the finished files as well as of the message.
    const programrun result = runtool(graft ? tabgraftprogram() : tabcraftprogram(), aside, {}, {false, 60, true});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              graft ? "tabgraft: cannot write to standard output\n" : "tabcraft: cannot write to standard output\n");
    EXPECT_TRUE(graft ? tabgraftdone() : tabcraftdone());
}

// Bool() gives false, then true, which the tests read as graft: the first run is tabcraft's and
// the second tabgraft's.
INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftStandardOutput, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "tabgraft" : "tabcraft"); });

// A limit on memory (ulimit -d) that lets the tool start but leaves too little for its job: told
// in one line, nothing changed, at every such limit from the least the runtime starts under.
class TabcraftAndTabgraftUnderAMemoryLimit : public FolderTest, public ::testing::WithParamInterface<bool> {};

// The limit climbs in two stages: first to the least under which the tool can show its version,
// then on from there until the job succeeds. Each failure in the second stage is checked.
TEST_P(TabcraftAndTabgraftUnderAMemoryLimit, TooLowForTheJobSayOutOfMemory)
{
    if (launched() || !interpreterof(tabcraftprogram()).empty() || toolsaresanitized) {
        GTEST_SKIP() << "the tools' memory here is not theirs alone (a launcher, an emulator or a sanitizer)";
    }
    const bool graft = GetParam();
    // The shell sets the limit on itself and exec then puts the tool in its place, so the tool
    // inherits the limit. "$0" is the tool's path. $1 is left unquoted on purpose: an empty option
    // vanishes, and the tool gets no argument rather than an empty one. If ulimit fails, && keeps
    // the tool from running and the status is not 0.
    const auto limited = [&](int kib, const char* option) {
        const std::string limit = "ulimit -d " + std::to_string(kib) + " && exec \"$0\" $1";
        return runprogram({"sh", "-c", limit, graft ? tabgraftprogram() : tabcraftprogram(), option}, aside);
    };
    int kib = 64;
    // Tries 64, 80, 96 and so on up to 16368, 1020 runs at most. If none shows the version, kib is
    // left at 16384 and the loop below soon ends the test.
    while (kib < 16384 && limited(kib, "--version").status != 0) {
        kib += 16; // too little for the runtime to start, or to show the version
    }
    // The search above needs no files, so the folder is prepared only now, and the snapshot is
    // compared with runs of the job alone.
    graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");
    int told = 0;
    // kib grows only in the step that starts the next run, so inside the body it is the limit of
    // the result being judged. The first success ends the loop, and told is then the number of
    // limits that were too low.
    for (programrun result = limited(kib, ""); result.status != 0; result = limited(kib += 16, ""), ++told) {
        // Bounds the loop: a job still failing at 16400 stops the test here, where it would
        // otherwise be retried for ever.
        ASSERT_LE(kib, 16384) << "the job never fitted";
        EXPECT_EQ(result.status, 1) << kib << " KiB";
        // The exact text tells the tool's own report from a crash, or from a message of the shell
        // or the loader, which would also give a status other than 0.
        EXPECT_EQ(result.err, std::string(graft ? "tabgraft" : "tabcraft") + ": out of memory\n") << kib << " KiB";
        // An assertion that ends the test, because the next run uses the same folder: after one
        // change the later results would say nothing about their own limits.
        ASSERT_TRUE(samesnapshot(snapshot("."), before)) << kib << " KiB";
    }
    // The job fitted at the very first limit tried, so no shortage was ever seen. The test is
    // skipped, as a pass would claim something that was not observed.
    if (told == 0) {
        GTEST_SKIP() << "the tools' runtime takes at its start all the memory the job needs (as static i686 builds do)";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, TabcraftAndTabgraftUnderAMemoryLimit, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "tabgraft" : "tabcraft"); });

// The words Windows programs take for help and the version, in any case, and "-?"; any other
// word of "/" and no further "/" or "\\" is an option there too, and unknown. On POSIX each of
// them is what it always was: "-?" an unknown option, the others paths, ignored, but for the
// root folder ("/", on POSIX "//" too), which like any folder given alone is where the job is
// done (and fails, finding no file there).
enum class answer { help, version, check, restore, inplace, unknown, ignored, root };

struct WindowsWord {
    bool graft;
    const char* word;
    // What is expected where launched() is true; onposix holds everywhere else. One table thus
    // serves both systems, and each run checks only its own column.
    answer onwindows;
    answer onposix;
};

void PrintTo(const WindowsWord& row, std::ostream* out) { *out << (row.graft ? "tabgraft " : "tabcraft ") << row.word; }

class TabcraftAndTabgraftWindowsWords : public FolderTest, public ::testing::WithParamInterface<WindowsWord> {};

TEST_P(TabcraftAndTabgraftWindowsWords, AreOptionsOnWindowsOnly)
{
    const WindowsWord& row = GetParam();
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    const answer expected = launched() ? row.onwindows : row.onposix;
    // Looked at before anything is run, because these rows send the tool to the machine's real
    // root folder and not to the test's own.
    if (expected == answer::root && (exists("/maps.dat") || exists("/Tarvolen"))) {
        GTEST_SKIP() << "the root folder holds a file of the tools, which the job there could change";
    }
    if (expected == answer::ignored && !launched() && exists(row.word)) {
        GTEST_SKIP() << row.word << " exists on this machine, so here it names a folder, not an option";
    }
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto before = snapshot(".");

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, {row.word});

    const std::string word = row.word;
    // Every value of answer has its case and there is no default, so a compiler that warns about
    // switches over enums can point out a value added later.
    switch (expected) {
    case answer::help:
        EXPECT_EQ(result.status, 0);
        // The space after the name is part of the match, so a longer name that merely begins with
        // the tool's is not accepted.
        EXPECT_EQ(result.out.rfind("Usage: " + tool + " ", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("  /?, -?, /h, /help, -h, --help "), std::string::npos)
            << "every word for help is listed";
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    case answer::version:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, tool + " " + buildversion() + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The folder is prepared but nothing has been inserted yet, so the check has to fail, and at
    // the first table. The text names tabgraft outright because only a tabgraft row expects this
    // answer.
    case answer::check:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("tabgraft: maps.dat.mac.0 is not in place in Tarvolen: ", 0), 0u) << result.err;
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // Nothing was inserted beforehand, so there is no kept original to go back to: the tool must
    // refuse and leave Tarvolen as it is.
    case answer::restore:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tabgraft: no original of Tarvolen is kept in .Tarvolen.original: nothing was written\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The one Windows option in the table that does the job. It must leave no .Tarvolen.original
    // beside the result.
    case answer::inplace:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Mapdata inserted.\n");
        EXPECT_TRUE(tabgraftdone());
        EXPECT_FALSE(exists(".Tarvolen.original"));
        break;
    case answer::unknown:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, tool + ": unknown option '" + word + "' (see " + tool + " --help)\n");
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The tool has to look in the root folder, find its file missing and name that folder in the
    // message. The unchanged snapshot shows that it did not fall back on the working folder, where
    // the job would have succeeded.
    case answer::root:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(tool + ": cannot open ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(" in " + pathfortool("/") + ": "), std::string::npos) << result.err;
        EXPECT_TRUE(samesnapshot(snapshot("."), before)) << "the folder changed";
        break;
    // The word changes nothing but the error stream: the usual job is done in the working folder
    // with status 0.
    case answer::ignored:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, tool + ": ignoring '" + word + "': " + tool + " works on " +
                                  (row.graft ? "Tarvolen" : "maps.dat") + " in the current folder\n");
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        break;
    }
}

// The mixed cases, "/HELP", "/V" and "/IN-PLACE", show that letter case does not count on Windows.
// "/maps/other.bin" and "/d/" have a second slash and so stay paths on both systems. "//" is
// ignored on Windows but is the root folder on POSIX. "/check" is unknown to tabcraft, since that
// option is tabgraft's.
INSTANTIATE_TEST_SUITE_P(Words, TabcraftAndTabgraftWindowsWords,
                         ::testing::Values(WindowsWord{false, "/?", answer::help, answer::ignored},
                                           WindowsWord{true, "/h", answer::help, answer::ignored},
                                           WindowsWord{true, "/HELP", answer::help, answer::ignored},
                                           WindowsWord{false, "/Help", answer::help, answer::ignored},
                                           WindowsWord{true, "-?", answer::help, answer::unknown},
                                           WindowsWord{true, "/version", answer::version, answer::ignored},
                                           WindowsWord{false, "/V", answer::version, answer::ignored},
                                           WindowsWord{true, "/n", answer::unknown, answer::ignored},
                                           WindowsWord{false, "/dry-run", answer::unknown, answer::ignored},
                                           WindowsWord{true, "/maps/other.bin", answer::ignored, answer::ignored},
                                           WindowsWord{true, "/", answer::root, answer::root},
                                           WindowsWord{false, "//", answer::ignored, answer::root},
                                           WindowsWord{true, "/d/", answer::ignored, answer::ignored},
                                           WindowsWord{true, "/Check", answer::check, answer::ignored},
                                           WindowsWord{false, "/check", answer::unknown, answer::ignored},
                                           WindowsWord{true, "/Restore", answer::restore, answer::ignored},
                                           WindowsWord{true, "/IN-PLACE", answer::inplace, answer::ignored}),
                         [](const ::testing::TestParamInfo<WindowsWord>& row) {
                             // The words hold "/" and "?", which test names may not, so a row is
                             // called by its place from 0: row0 is "/?".
                             return "row" + std::to_string(row.index);
                         });

// A file dropped onto a tool: its path is the one argument, and the working folder is another
// one with files of its own (Explorer's is often the user's profile folder). The tool's own file
// is worked on in its folder, which the result line names; any other path stays ignored, and
// the working folder is worked on.
struct Drop {
    bool graft;
    std::vector<std::string> arguments; // "{game}" stands for the dropped file's folder, absolute
    // What is expected on POSIX. It differs from ingameonwindows only for "game/MAPS.DAT", which
    // names maps.dat just where letter case is ignored.
    bool ingame;                        // the job is done in game/, not in the working folder
    bool ingameonwindows;               // the same on Windows, whose names fold case
};

void PrintTo(const Drop& row, std::ostream* out)
{
    *out << (row.graft ? "tabgraft" : "tabcraft");
    for (const std::string& word : row.arguments) {
        *out << " " << word;
    }
}

class TabcraftAndTabgraftDroppedOnto : public FolderTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(TabcraftAndTabgraftDroppedOnto, WorkInTheDroppedFilesFolder)
{
    const Drop& row = GetParam();
    const std::string tool = row.graft ? "tabgraft" : "tabcraft";
    std::filesystem::create_directory("game");
    // Kept as an absolute path, since the current folder belongs to the whole process and is
    // changed below; going back through a relative path would depend on where the test stands.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path("game");
    // game/ and the working folder both get a full set of files, so the job could succeed in
    // either. Only the result line and the comparisons afterwards tell which one the tool chose.
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto gamebefore = snapshot(".");
    std::filesystem::current_path(working);
    row.graft ? preparetabgraft() : preparetabcraft();
    const auto workingbefore = snapshot(".");
    std::vector<std::string> arguments;
    // A copy of each word, because the placeholder is replaced in it and the row is const.
    // "{game}" is 6 characters long, so substr(6) leaves "/maps.dat" to follow the folder's
    // absolute path, written as the tool expects it.
    for (std::string word : row.arguments) {
        if (word.rfind("{game}", 0) == 0) {
            word = pathfortool(working / "game") + word.substr(6);
        }
        arguments.push_back(word);
    }

    const programrun result = runtool(row.graft ? tabgraftprogram() : tabcraftprogram(), aside, arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string done = row.graft ? "Mapdata inserted." : "File converted.";
    // Either branch looks at both folders: the chosen one must hold the finished work and the
    // other must equal its snapshot. Doing the job in both places would therefore fail too.
    if (launched() ? row.ingameonwindows : row.ingame) {
        EXPECT_EQ(result.out, done + " (in " + pathfortool(working / "game") + ")\n");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(samesnapshot(snapshot("."), workingbefore)) << "the working folder changed";
        // The check of the finished work looks in the current folder, so the test steps into game/
        // for it and back out. A failed EXPECT does not leave the function, so the way back is
        // still taken.
        std::filesystem::current_path("game");
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        std::filesystem::current_path(working);
    } else {
        EXPECT_EQ(result.out, done + "\n");
        // Only the start of the message is matched, as the rows that come here name one argument
        // or two.
        EXPECT_NE(result.err.find(tool + ": ignoring '"), std::string::npos) << result.err;
        EXPECT_TRUE(row.graft ? tabgraftdone() : tabcraftdone());
        EXPECT_TRUE(samesnapshot(snapshot("game"), gamebefore)) << "the dropped file's folder changed";
    }
}

// The first rows give the dropped path absolute, the next ones relative to the working folder, and
// "--" in front does not stop the path from being recognised.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabcraftAndTabgraftDroppedOnto,
    ::testing::Values(Drop{false, {"{game}/maps.dat"}, true, true}, Drop{true, {"{game}/Tarvolen"}, true, true},
                      Drop{false, {"game/maps.dat"}, true, true}, Drop{true, {"--", "game/Tarvolen"}, true, true},
                      Drop{false, {"game/MAPS.DAT"}, false, true},
                      // Another tool's file where game/ holds none, a missing one, two files:
                      // ignored.
                      Drop{false, {"game/Tarvolen"}, false, false}, Drop{true, {"game/maps.dat"}, false, false},
                      Drop{false, {"game/none/maps.dat"}, false, false},
                      Drop{false, {"game/maps.dat", "game/maps.dat"}, false, false}),
    [](const ::testing::TestParamInfo<Drop>& row) { return "row" + std::to_string(row.index); });
