// A Windows test helper, built with the tools and never installed: starts a command with an
// argument that holds half of a UTF-16 surrogate pair alone, as a Windows file name may but no
// command line that Wine makes from a Unix one can. Exits with the command's status.
//
// usage: unpaired COMMAND WORD   (each "?" in WORD is given to COMMAND as U+D800 alone; "?" is
//   in no Windows file name, so nothing else is meant by it)

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

int start(const wchar_t* program, const wchar_t* word)
{
    std::wstring argument = word;
    for (wchar_t& each : argument) {
        each = each == L'?' ? static_cast<wchar_t>(0xD800) : each;
    }
    std::wstring command = L"\"" + std::wstring(program) + L"\" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // The streams are inherited, so that the command's lines reach whoever started this one.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0) {
        return 3;
    }
    DWORD status = 3;
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return static_cast<int>(status);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        return 2;
    }
    const int status = start(argv[1], argv[2]);
    LocalFree(argv);
    return status;
}
