// Operating-system calls, on POSIX. The tick count reads the engine clock.
#include "engine/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::FILE* OpenRegularFile(const char* path, const char* mode) {
    if (!path || !mode || mode[0] != 'r') {
        errno = EINVAL;
        return nullptr;
    }
    // The name is tested first, so nothing but a regular file is opened. The
    // open does not wait either (O_NONBLOCK) should the name stand for a FIFO
    // by now; on a regular file the flag changes nothing, so it stays set.
    struct stat info;
    if (::stat(path, &info) != 0) return nullptr;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        return nullptr;
    }
    const int access = std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    const int fd = ::open(path, access | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

int MakeDir(const char* path) {
    sim::Record("MakeDir", "", {path});
    if (!path) return -1;
    return ::mkdir(path, 0755) == 0 ? 0 : -1;
}

}  // namespace platform
