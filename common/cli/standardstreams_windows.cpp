#include "cli/standardstreams.hpp"

#include <cstdio>

#include <windows.h>

#include <tlhelp32.h>

// The lines are in UTF-8, as the arguments (cli/arguments.hpp) and the file layer's names are,
// whatever the ANSI code page. A console is written in UTF-16, which it shows rightly whatever
// its own code page; a file or a pipe gets the UTF-8 as it is, the one encoding its reader can
// rely on.

namespace {

enum class output { usable, closed, none };
output given = output::usable;

std::wstring fromutf8(const std::string& text)
{
    const int length =
        text.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 0, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

bool isconsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A process started with no console and no streams (DETACHED_PROCESS, or by a program without a
// console that gave it none) has no handle: nobody is there to read the line, and a job done is
// done. A handle that names nothing is a stream that was closed.
output describeoutput(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return output::none;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR ? output::closed : output::usable;
}

bool writeconsole(HANDLE console, const std::string& text)
{
    std::wstring wide;
    for (const wchar_t each : fromutf8(text)) {
        wide += each == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, each);
    }
    std::size_t done = 0;
    while (done < wide.size()) {
        constexpr std::size_t most = 4096;
        const std::size_t part = wide.size() - done < most ? wide.size() - done : most;
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(part), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// The C runtime's text mode gives a file or a pipe CR LF line ends, as Windows programs expect.
bool writestream(std::FILE* stream, DWORD which, const std::string& text)
{
    const HANDLE handle = GetStdHandle(which);
    if (isconsole(handle)) {
        return writeconsole(handle, text);
    }
    return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
}

bool findprocess(HANDLE snapshot, DWORD id, PROCESSENTRY32W& found)
{
    found = PROCESSENTRY32W{};
    found.dwSize = sizeof found;
    for (BOOL more = Process32FirstW(snapshot, &found); more != 0; more = Process32NextW(snapshot, &found)) {
        if (found.th32ProcessID == id) {
            return true;
        }
    }
    return false;
}

// The program the parent process runs, by its file name alone; empty where it cannot be told.
// A parent that has ended may have left its number to another process: Explorer, the one parent
// this is asked for, lives as long as the user's session.
std::wstring parentprogram()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring name;
    PROCESSENTRY32W self{};
    PROCESSENTRY32W parent{};
    if (findprocess(snapshot, GetCurrentProcessId(), self) && findprocess(snapshot, self.th32ParentProcessID, parent)) {
        name = parent.szExeFile;
    }
    CloseHandle(snapshot);
    return name;
}

bool isexplorer(const std::wstring& program)
{
    const std::size_t slash = program.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? program : program.substr(slash + 1);
    return CompareStringOrdinal(name.c_str(), -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}

// Whether whoever started this program asked for its window to be hidden (SW_HIDE), as a
// launcher may. The console window itself cannot tell: a console that Windows Terminal shows
// has a window that is never visible, since the terminal draws its text in a window of its own.
bool starthidden()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
}

} // namespace

// The C runtime keeps descriptors 0 to 2 taken whether or not their handles exist, so no file
// opened later can take their place; only a closed standard output needs remembering.
void takestandardstreams() { given = describeoutput(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool writeoutput(const std::string& text)
{
    return given == output::none || (given == output::usable && writestream(stdout, STD_OUTPUT_HANDLE, text));
}

void writeerror(const std::string& text) { static_cast<void>(writestream(stderr, STD_ERROR_HANDLE, text)); }

consolestate describeconsole()
{
    consolestate console;
    DWORD processes[4] = {};
    const DWORD count = GetConsoleProcessList(processes, 4);
    console.hasconsole = count > 0;
    console.processes = count;
    console.inputisconsole = isconsole(GetStdHandle(STD_INPUT_HANDLE));
    console.outputisconsole = isconsole(GetStdHandle(STD_OUTPUT_HANDLE));
    console.errorisconsole = isconsole(GetStdHandle(STD_ERROR_HANDLE));
    console.starthidden = starthidden();
    console.fromexplorer = isexplorer(parentprogram());
    return console;
}

void waitforenter(const std::string& prompt)
{
    static_cast<void>(writeconsole(GetStdHandle(STD_OUTPUT_HANDLE), prompt));
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t typed[64] = {};
    DWORD got = 0;
    while (ReadConsoleW(input, typed, 64, &got, nullptr) != 0 && got > 0) {
        for (DWORD at = 0; at < got; ++at) {
            if (typed[at] == L'\r' || typed[at] == L'\n') {
                return;
            }
        }
    }
}
