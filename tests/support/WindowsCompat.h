// The few POSIX calls the tests make, in their Windows forms. Included ahead
// of every test source of the Windows build (tests/CMakeLists.txt), so that
// the tests stay as they are written for POSIX.
#pragma once

#ifdef _WIN32

#include <direct.h>
#include <io.h>

#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Replaces the trailing XXXXXX of `pattern` and makes that folder (0700 has
// no meaning here). Null when no free name was found.
inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        static unsigned counter = 0;
        const unsigned value = (static_cast<unsigned>(_getpid()) * 7919u) ^ (++counter * 104729u);
        char digits[7];
        snprintf(digits, sizeof digits, "%06x", value & 0xffffffu);
        memcpy(pattern + length - 6, digits, 6);
        if (_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}

// The C run time's environment (which getenv reads) and the process's.
// An empty value removes the variable, as it does on Windows.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// The process's peak memory, in kilobytes as on Linux (its peak working set).
struct rusage {
    long ru_maxrss = 0;
};
#define RUSAGE_SELF 0
int getrusage(int who, struct rusage* usage);  // WindowsCompat.cpp

// No root on Windows.
inline unsigned geteuid() {
    return 1000;
}

// Runs a command line through cmd.exe with standard input from NUL and both
// output streams into `output`; cmd.exe's exit status, or -1 when it could
// not be run (WindowsCompat.cpp).
#ifdef __cplusplus
#include <string>
int RunCommandLine(const char* line, std::string* output);
#endif
// Whether the process's environment block (not the C run time's copy, which
// getenv reads) has the variable.
#ifdef __cplusplus
bool ProcessEnvironmentHas(const char* name);
#endif

#define popen _popen
#define pclose _pclose

// _pclose gives the command's exit code itself.
#ifndef WIFEXITED
#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
#endif

#endif  // _WIN32
