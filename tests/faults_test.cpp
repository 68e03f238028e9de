// Faults injected into the tools' own system calls with strace: writes that fail with a full
// disk or an I/O error, and a run killed between two writes. Skipped where strace is missing or
// cannot trace here (a container without ptrace, say), and for tools run through a launcher.

#include "convertmapdata.hpp"
#include "runprogram.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

std::string whystraceisunusable(const std::filesystem::path& aside)
{
    if (launched()) {
        return "the tools run through a launcher, whose system calls are not theirs";
    }
    try {
        const programrun probe = runprogram({"strace", "-o", "/dev/null", "true"}, aside);
        if (probe.status != 0) {
            return "strace cannot trace here: " + probe.err;
        }
    } catch (const std::runtime_error&) {
        return "strace is not installed";
    }
    return {};
}

programrun runinjected(const std::string& program, const std::string& injection, const std::filesystem::path& aside)
{
    // LeakSanitizer cannot work under ptrace; in a sanitized build the untraced runs check leaks.
    return runprogram({"strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                       "trace=write", "-e", "inject=write:" + injection, "--", program},
                      aside);
}

struct Fault {
    const char* name;
    const char* injection; // what strace does to the tool's writes, numbered from 1
    int status;            // -1: killed
    const char* message;
};

void PrintTo(const Fault& row, std::ostream* out) { *out << row.injection; }

std::string nameof(const ::testing::TestParamInfo<Fault>& row) { return row.param.name; }

} // namespace

class InjectedFault : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        const std::string why = whystraceisunusable(aside);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// tabgraft writes Tarvolen back in one write per table, then its line: write 1 is the first
// table's, 2 the second's, 3 the line.
class TabgraftFault : public InjectedFault, public ::testing::WithParamInterface<Fault> {};

TEST_P(TabgraftFault, LeavesTarvolenItsLengthAndEveryByteOutsideTheStretches)
{
    const bytes variant0 = buildmactable(nullptr, 0, false);
    const bytes variant1(18715, 0x5c);
    const bytes target = maketarget(1400000);
    writebytes("maps.dat.mac.0", variant0);
    writebytes("maps.dat.mac.1", variant1);
    writebytes("Tarvolen", target);

    const programrun result = runinjected(tabgraftprogram(), GetParam().injection, aside);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().message);
    const bytes after = readbytes("Tarvolen");
    ASSERT_EQ(after.size(), target.size());
    // Blank out the two stretches; what is left must be the old file exactly.
    bytes outside = after;
    bytes expectedoutside = target;
    for (const std::size_t start : {std::size_t{654656}, std::size_t{1337248}}) {
        std::fill_n(outside.begin() + static_cast<std::ptrdiff_t>(start), 18715, 0);
        std::fill_n(expectedoutside.begin() + static_cast<std::ptrdiff_t>(start), 18715, 0);
    }
    EXPECT_TRUE(outside == expectedoutside);

    // A second run, undisturbed, completes the job.
    const programrun rerun = runtool(tabgraftprogram(), aside);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_TRUE(readbytes("Tarvolen") == withtables(target, variant0, variant1));
}

INSTANTIATE_TEST_SUITE_P(Writes, TabgraftFault,
                         ::testing::Values(Fault{"FullDiskInTheFirstTable", "error=ENOSPC:when=1", 1,
                                                 "tabgraft: cannot write Tarvolen: No space left on device\n"},
                                           Fault{"IoErrorInTheSecondTable", "error=EIO:when=2", 1,
                                                 "tabgraft: cannot write Tarvolen: Input/output error\n"},
                                           Fault{"KilledAtTheSecondTable", "signal=SIGKILL:when=2", -1, ""},
                                           Fault{"StandardOutputFails", "error=EIO:when=3", 1,
                                                 "tabgraft: cannot write to standard output\n"}),
                         nameof);

// tabcraft writes each table in one write, variant 0 first, then its line.
class TabcraftFault : public InjectedFault, public ::testing::WithParamInterface<Fault> {};

TEST_P(TabcraftFault, FailsWithoutClaimingSuccess)
{
    writebytes("maps.dat", makesource(95 * 200));
    writebytes("maps.dat.mac.1", bytes{9, 8, 7});

    const programrun result = runinjected(tabcraftprogram(), GetParam().injection, aside);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().message);
    if (std::string(GetParam().name).find("FirstTable") != std::string::npos) {
        EXPECT_EQ(readbytes("maps.dat.mac.1"), (bytes{9, 8, 7})) << "the second table was attempted";
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, TabcraftFault,
                         ::testing::Values(Fault{"FullDiskInTheFirstTable", "error=ENOSPC:when=1", 1,
                                                 "tabcraft: cannot write maps.dat.mac.0: No space left on device\n"},
                                           Fault{"KilledAtTheFirstTable", "signal=SIGKILL:when=1", -1, ""},
                                           Fault{"IoErrorInTheSecondTable", "error=EIO:when=2", 1,
                                                 "tabcraft: cannot write maps.dat.mac.1: Input/output error\n"},
                                           Fault{"StandardOutputFails", "error=EIO:when=3", 1,
                                                 "tabcraft: cannot write to standard output\n"}),
                         nameof);
