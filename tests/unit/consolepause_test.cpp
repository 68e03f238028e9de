// Whether a tool holds its console window open: only when Explorer started it, alone on a
// console of its own that all three standard streams use, not asked to hide its window, as a
// double-click does (whether a classic console window or Windows Terminal shows it).

#include "cli/consolepause.hpp"

#include <gtest/gtest.h>

namespace {

struct Console {
    const char* name;
    consolestate state;
    bool pauses;
};

void PrintTo(const Console& row, std::ostream* out) { *out << row.name; }

class ConsolePause : public ::testing::TestWithParam<Console> {};

TEST_P(ConsolePause, OnlyWhenStartedByADoubleClick) { EXPECT_EQ(pausesforenter(GetParam().state), GetParam().pauses); }

// The fields: has a console, processes on it, whether input, output and error are it, whether
// its starter asked for the window to be hidden, and whether Explorer started the tool.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePause,
    ::testing::Values(Console{"StartedFromExplorer", {true, 1, true, true, true, false, true}, true},
                      Console{"SharedWithCmd", {true, 2, true, true, true, false, true}, false},
                      Console{"SharedWithAScriptAndItsShell", {true, 3, true, true, true, false, true}, false},
                      Console{"InputRedirected", {true, 1, false, true, true, false, true}, false},
                      Console{"OutputRedirected", {true, 1, true, false, true, false, true}, false},
                      Console{"ErrorRedirected", {true, 1, true, true, false, false, true}, false},
                      Console{"NoConsole", {false, 0, false, false, false, false, true}, false},
                      Console{"ProcessListUnknown", {true, 0, true, true, true, false, true}, false},
                      Console{"ByALauncherInAWindowOfItsOwn", {true, 1, true, true, true, false, false}, false},
                      Console{"ByExplorerWithTheWindowHidden", {true, 1, true, true, true, true, true}, false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
