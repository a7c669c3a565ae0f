// ChildProcess on Windows: CreateProcess with the standard handles on pipes.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "tools/scene_player/ChildProcess.h"

namespace player {

namespace {

void CloseHandleOnce(void*& handle) {
    if (handle != nullptr) ::CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

// Only the handles made inheritable while this is held reach a child: two
// threads starting children at once would otherwise hand each other's pipe
// ends to the wrong child, which then holds that pipe open.
std::mutex& StartLock() {
    static std::mutex lock;
    return lock;
}

// One argument as the C run time's command-line parser reads it back:
// quoted, with a quote escaped and the backslashes before a quote (or before
// the closing quote) doubled.
void AppendQuoted(std::string& line, const std::string& arg) {
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

std::string LastErrorText() {
    char* text = nullptr;
    const DWORD error = ::GetLastError();
    ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text ? text : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

// Everything up to the end of the pipe.
void ReadAll(HANDLE pipe, std::string& text) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseHandleOnce(outPipe);
    CloseHandleOnce(errPipe);
    if (process != nullptr) {
        ::WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
        CloseHandleOnce(process);
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDir, std::string& error) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        AppendQuoted(line, arg);
    }
    std::lock_guard<std::mutex> held(StartLock());
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    HANDLE input = INVALID_HANDLE_VALUE;
    bool ok = ::CreatePipe(&outRead, &outWrite, &inherited, 0) &&
              ::CreatePipe(&errRead, &errWrite, &inherited, 0) &&
              ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0) &&
              ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (ok) {
        input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr);
        ok = input != INVALID_HANDLE_VALUE;
    }
    if (!ok) error = "cannot make a pipe: " + LastErrorText();
    PROCESS_INFORMATION info{};
    if (ok) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        ok = ::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info);
        if (!ok) error = "cannot start " + program + ": " + LastErrorText();
    }
    for (HANDLE handle : {outWrite, errWrite, input}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    if (!ok) {
        for (HANDLE handle : {outRead, errRead}) {
            if (handle != nullptr) ::CloseHandle(handle);
        }
        return false;
    }
    ::CloseHandle(info.hThread);
    process = info.hProcess;
    outPipe = outRead;
    errPipe = errRead;
    return true;
}

ChildResult ChildProcess::Wait() {
    ChildResult result;
    // Both pipes are read as they fill (standard error on a thread of its
    // own): a child that writes much to one while the other is not read
    // would otherwise block for ever.
    HANDLE errRead = static_cast<HANDLE>(errPipe);
    std::thread errors([&result, errRead] { ReadAll(errRead, result.err); });
    ReadAll(static_cast<HANDLE>(outPipe), result.out);
    errors.join();
    CloseHandleOnce(outPipe);
    CloseHandleOnce(errPipe);
    DWORD code = 0;
    if (::WaitForSingleObject(static_cast<HANDLE>(process), INFINITE) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(static_cast<HANDLE>(process), &code)) {
        result.exitStatus = static_cast<int>(code);
    }
    std::lock_guard<std::mutex> lock(mutex);
    CloseHandleOnce(process);
    return result;
}

void ChildProcess::Kill() {
    std::lock_guard<std::mutex> lock(mutex);
    if (process != nullptr) ::TerminateProcess(static_cast<HANDLE>(process), 1);
}

std::string SelfExecutable(const char* argv0) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) break;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
    return argv0 ? std::string(argv0) : std::string();
}

}  // namespace player
