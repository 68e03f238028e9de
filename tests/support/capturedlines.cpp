#include "capturedlines.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string capturefolder()
{
    const char* const folder = std::getenv("TABTOOLS_CAPTURED");
    return folder != nullptr ? folder : "";
}

// One write per text, with O_APPEND, so that the lines of tests run at once never interleave.
void append(const char* name, const std::string& text)
{
    const std::string folder = capturefolder();
    if (folder.empty() || text.empty()) {
        return;
    }
    const int file = open((folder + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        return;
    }
    static_cast<void>(write(file, text.data(), text.size()));
    close(file);
}

std::string oneline(std::string text)
{
    for (char& each : text) {
        each = each == '\n' || each == '\t' ? ' ' : each;
    }
    return text;
}

// Each test that ended, as Suite.Name, and after a tab the reason where it skipped.
class testrecorder : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& /*info*/) override { skipped.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.skipped()) {
            skipped = oneline(result.message());
        }
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        append("tests.txt", std::string(info.test_suite_name()) + "." + info.name() +
                                (info.result()->Skipped() ? "\tskipped: " + skipped : "") + "\n");
    }

private:
    std::string skipped;
};

// GoogleTest deletes the listeners it is given when the program ends.
[[maybe_unused]] const bool recording = [] {
    if (capturefolder().empty()) {
        return false;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new testrecorder);
    return true;
}();

} // namespace

void capturelines(const std::string& text)
{
    if (!text.empty()) {
        append("lines.txt", text.back() == '\n' ? text : text + "\n");
    }
}

std::string capturedfailure(const std::exception& failure)
{
    capturelines(failure.what());
    return failure.what();
}
