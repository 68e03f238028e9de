// A Windows test helper, built with the tools and never installed: a program without a console
// (Windows subsystem) that starts a command the way other programs start the tools. Built twice:
// as launch.exe, which stands in for a launcher or a mod manager, and as explorer.exe in a folder
// of its own, which starts a program as a double-click in Explorer does (no flags, nothing
// inherited, from a process of that name). Exits with the command's status, or with 124 after
// ending a command that was still running when the given time was up.
//
// usage: launch [--no-window | --new-console | --detached | --hidden] SECONDS COMMAND [ARGUMENT...]
//   With no flag CreateProcessW is given none, and the command, a console program started by a
//   program without a console, gets a console of its own with a window; --no-window gives
//   CREATE_NO_WINDOW (a console without a window), --new-console CREATE_NEW_CONSOLE, and
//   --detached DETACHED_PROCESS (no console at all, so no standard streams either); --hidden
//   gives no flag but asks for the new window to be hidden (SW_HIDE), as a launcher may.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

constexpr int unfinished = 124;

std::wstring quoted(const wchar_t* word)
{
    std::wstring text = L"\"";
    for (const wchar_t* at = word; *at != L'\0'; ++at) {
        text += *at == L'"' ? std::wstring(L"\\\"") : std::wstring(1, *at);
    }
    return text + L"\"";
}

int launch(int argc, wchar_t** argv)
{
    struct flag {
        const wchar_t* word;
        DWORD value;
    };
    constexpr flag known[] = {{L"--no-window", CREATE_NO_WINDOW},
                              {L"--new-console", CREATE_NEW_CONSOLE},
                              {L"--detached", DETACHED_PROCESS},
                              {L"--hidden", 0}};
    int at = 1;
    DWORD flags = 0;
    bool hidden = false;
    for (const flag& each : known) {
        if (argc > at && std::wcscmp(argv[at], each.word) == 0) {
            flags = each.value;
            hidden = std::wcscmp(each.word, L"--hidden") == 0;
            ++at;
            break;
        }
    }
    if (argc - at < 2) {
        return 2;
    }
    const DWORD seconds = static_cast<DWORD>(std::wcstoul(argv[at], nullptr, 10));
    std::wstring command;
    for (int word = at + 1; word < argc; ++word) {
        command += (command.empty() ? L"" : L" ") + quoted(argv[word]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION child{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &child) ==
        0) {
        return 3;
    }
    DWORD status = unfinished;
    if (WaitForSingleObject(child.hProcess, seconds * 1000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child.hProcess, &status);
    } else {
        TerminateProcess(child.hProcess, unfinished);
        WaitForSingleObject(child.hProcess, INFINITE);
        status = unfinished;
    }
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return static_cast<int>(status);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    const int status = launch(argc, argv);
    LocalFree(argv);
    return status;
}
