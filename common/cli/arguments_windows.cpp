#include "cli/arguments.hpp"

#include <windows.h>

#include <shellapi.h>

namespace {

// The UTF-8 form of one argument, or false where a UTF-16 code unit in it is no character: the
// system's conversion would put U+FFFD in its place, and the name would be another one.
bool toutf8(const wchar_t* wide, std::string& text)
{
    const int widelength = lstrlenW(wide);
    text.clear();
    if (widelength == 0) {
        return true;
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, widelength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return false;
    }
    text.resize(static_cast<std::size_t>(length));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, widelength, text.data(), length, nullptr,
                               nullptr) == length;
}

} // namespace

// main's own arguments are not used: they were made in the ANSI code page. (wmain would give
// UTF-16 ones, but not every toolchain that builds the tools links it.)
arguments readarguments(int /*argc*/, char** /*argv*/)
{
    arguments given;
    int count = 0;
    wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        given.unreadable = "the command line cannot be read (Windows error " + std::to_string(GetLastError()) + ")";
        return given;
    }
    for (int at = 1; at < count && given.unreadable.empty(); ++at) {
        std::string word;
        if (toutf8(words[at], word)) {
            given.words.push_back(std::move(word));
        } else {
            given.unreadable = "cannot read argument " + std::to_string(at) +
                               ": it holds half of a UTF-16 surrogate pair alone, which has no UTF-8 form, so "
                               "nothing was done";
        }
    }
    LocalFree(words);
    return given;
}
