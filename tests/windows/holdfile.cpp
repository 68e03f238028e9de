// A Windows test helper, built with the tools and never installed: holds a file open the way a
// virus scanner or an indexer does, runs a command meanwhile, and lets the file go after the
// given time. Exits with the command's status.
//
// usage: holdfile [--exclusive | --lock] MILLISECONDS PATH COMMAND [ARGUMENT...]
//   The file is opened for reading with read and write shared but not delete, so that it cannot
//   be replaced or removed meanwhile; with --exclusive nothing is shared at all; with --lock it is
//   also locked as a run of tabgraft locks Tarvolen while it writes.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string quoted(const char* word)
{
    std::string text = "\"";
    for (const char* at = word; *at != '\0'; ++at) {
        text += *at == '"' ? "\\\"" : std::string(1, *at);
    }
    return text + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    int at = 1;
    const bool exclusive = argc > at && std::string(argv[at]) == "--exclusive";
    const bool lock = argc > at && std::string(argv[at]) == "--lock";
    at += exclusive || lock ? 1 : 0;
    if (argc - at < 3) {
        std::fprintf(stderr, "usage: holdfile [--exclusive | --lock] MILLISECONDS PATH COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const DWORD milliseconds = static_cast<DWORD>(std::strtoul(argv[at], nullptr, 10));
    const DWORD sharing = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE held = CreateFileA(argv[at + 1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdfile: cannot open %s: error %lu\n", argv[at + 1], GetLastError());
        return 2;
    }
    // The one byte far beyond any file's end that tabgraft locks (platformfile_windows.cpp).
    OVERLAPPED lockedbyte{};
    lockedbyte.Offset = 0xfffffffe;
    lockedbyte.OffsetHigh = 0x7fffffff;
    if (lock && LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockedbyte) == 0) {
        std::fprintf(stderr, "holdfile: cannot lock %s: error %lu\n", argv[at + 1], GetLastError());
        return 2;
    }
    std::string command;
    for (int word = at + 2; word < argc; ++word) {
        command += (command.empty() ? "" : " ") + quoted(argv[word]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0) {
        std::fprintf(stderr, "holdfile: cannot start %s: error %lu\n", command.c_str(), GetLastError());
        return 2;
    }
    Sleep(milliseconds);
    CloseHandle(held);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return static_cast<int>(status);
}
