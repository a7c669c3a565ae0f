// The POSIX calls of WindowsCompat.h that need the Windows API itself (kept
// out of the header, which every test includes: <windows.h> defines macros
// such as Yield that clash with the library's names).
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <string>

int getrusage(int, struct rusage* usage) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    usage->ru_maxrss = static_cast<long>(counters.PeakWorkingSetSize / 1024);
    return 0;
}

int RunCommandLine(const char* line, std::string* output) {
    // The command goes to cmd.exe whole (/s: the outer quotes are taken off
    // and nothing else), with standard input from NUL and both output
    // streams on one pipe: redirections after a parenthesised group are
    // something Wine's cmd.exe does not parse.
    std::string commandLine = std::string("cmd.exe /d /s /c \"") + line + "\"";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &info);
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        output->append(buffer, n);
    CloseHandle(readEnd);
    DWORD code = 0;
    WaitForSingleObject(info.hProcess, INFINITE);
    const bool exited = GetExitCodeProcess(info.hProcess, &code) != 0;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return exited ? static_cast<int>(code) : -1;
}

bool ProcessEnvironmentHas(const char* name) {
    char value[2];
    return GetEnvironmentVariableA(name, value, sizeof value) != 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}
