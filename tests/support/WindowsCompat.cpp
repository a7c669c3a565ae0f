// The POSIX calls of WindowsCompat.h that need the Windows API itself (kept
// out of the header, which every test includes: <windows.h> defines macros
// such as Yield that clash with the library's names).
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

int getrusage(int, struct rusage* usage) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    usage->ru_maxrss = static_cast<long>(counters.PeakWorkingSetSize / 1024);
    return 0;
}
