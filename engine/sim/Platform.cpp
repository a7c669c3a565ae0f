// Operating-system calls, on POSIX. The tick count reads the engine clock.
#include "engine/Platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/sim/Sim.h"

namespace platform {

uint32_t GetTickCount() {
    return sim::NowMs();
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool DeleteFileA(const char* path) {
    sim::Record("DeleteFileA", "", {path});
    if (!path) return false;
    return ::unlink(path) == 0;
}

int MakeDir(const char* path) {
    sim::Record("MakeDir", "", {path});
    if (!path) return -1;
    return ::mkdir(path, 0755) == 0 ? 0 : -1;
}

}  // namespace platform
