// Operating-system calls, on POSIX. The tick count reads the engine clock;
// the file writes can be made to fail on demand (sim::FailOperation with the
// function's name), the rest are the system's own calls.
#include "engine/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/sim/Sim.h"

extern char** environ;  // POSIX: the process environment, declared by its user

namespace platform {

uint32_t GetTickCount() {
    return sim::NowMs();
}

uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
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

std::string CanonicalPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return std::string();
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

int MakeDir(const char* path) {
    sim::Record("MakeDir", "", {path});
    if (!path) return -1;
    return ::mkdir(path, 0755) == 0 ? 0 : -1;
}

std::FILE* OpenForAppend(const char* path) {
    if (!path) return nullptr;
    return std::fopen(path, "a+");
}

FileInfo GetFileInfo(const char* path) {
    FileInfo result;
    struct stat info;
    if (!path || ::stat(path, &info) != 0) {
        result.kind = path && errno == ENOENT ? FileKind::Absent : FileKind::Unknown;
        return result;
    }
    if (S_ISREG(info.st_mode)) {
        result.kind = FileKind::Regular;
        result.size = static_cast<uint64_t>(info.st_size);
    } else {
        result.kind = FileKind::Other;
    }
    return result;
}

WriteResult WriteNewFileDurably(const char* path, const void* data, size_t size) {
    if (!path || (!data && size != 0) || sim::ShouldFail("WriteNewFileDurably"))
        return WriteResult::NotCreated;
    std::FILE* file = std::fopen(path, "wbx");
    if (file == nullptr) return WriteResult::NotCreated;
    bool ok = std::fwrite(data, 1, size, file) == size;
    ok = ok && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    return ok ? WriteResult::Written : WriteResult::Failed;
}

bool RenameFile(const char* from, const char* to) {
    if (!from || !to || sim::ShouldFail("RenameFile")) return false;
    return std::rename(from, to) == 0;
}

LinkResult LinkFile(const char* from, const char* to) {
    if (!from || !to || sim::ShouldFail("LinkFile")) return LinkResult::Failed;
    if (::link(from, to) == 0) return LinkResult::Linked;
    return errno == EEXIST ? LinkResult::NameTaken : LinkResult::Failed;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::tm{};
    return local;
}

bool UtcTime(std::time_t time, std::tm* out) {
    if (!out) return false;
    if (gmtime_r(&time, out) == nullptr) {
        *out = std::tm{};
        return false;
    }
    return true;
}

const char* GetEnvironmentValue(const char* name) {
    if (!name) return nullptr;
    return std::getenv(name);
}

void EraseEnvironmentValue(const char* name) {
    if (!name || std::getenv(name) == nullptr) return;
    const size_t nameLength = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=') {
            char* bytes = *entry + nameLength + 1;
            // explicit_bzero: a plain memset of memory never read again may be
            // left out by the compiler.
            ::explicit_bzero(bytes, std::strlen(bytes));
        }
    }
    ::unsetenv(name);
}

int Rand() {
    return std::rand();
}

void SeedRand(unsigned seed) {
    std::srand(seed);
}

}  // namespace platform
