// Operating-system calls, on Windows: the calls the client itself makes
// (DeleteFileA, _mkdir, GetCurrentProcessId, MoveFileExA, ...). As on POSIX,
// the tick count reads the engine clock (so that tests and the scene-player
// run on virtual time) and the file writes can be made to fail on demand
// (sim::FailOperation with the function's name).
#include "engine/Platform.h"

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/sim/Sim.h"

namespace platform {

namespace {

// What `path` names, or false (errno set) when it cannot be examined.
bool StatPath(const char* path, struct _stat64* info) {
    return ::_stat64(path, info) == 0;
}

}  // namespace

uint32_t GetTickCount() {
    return sim::NowMs();
}

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(::GetTickCount64());
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(::GetCurrentProcessId());
}

bool DeleteFileA(const char* path) {
    sim::Record("DeleteFileA", "", {path});
    if (!path) return false;
    return ::DeleteFileA(path) != 0;
}

std::FILE* OpenRegularFile(const char* path, const char* mode) {
    if (!path || !mode || mode[0] != 'r') {
        errno = EINVAL;
        return nullptr;
    }
    // The name is tested first, so nothing but a file on the disk is opened
    // (devices such as CON or NUL, and folders, are refused); the handle is
    // tested again once open, should the name stand for something else by now.
    struct _stat64 info;
    if (!StatPath(path, &info)) return nullptr;
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        errno = (info.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : ENXIO;
        return nullptr;
    }
    std::FILE* file = std::fopen(path, mode);
    if (file == nullptr) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        errno = ENXIO;
        return nullptr;
    }
    return file;
}

int MakeDir(const char* path) {
    sim::Record("MakeDir", "", {path});
    if (!path) return -1;
    return ::_mkdir(path) == 0 ? 0 : -1;
}

std::FILE* OpenForAppend(const char* path) {
    if (!path) return nullptr;
    return std::fopen(path, "a+");
}

// The final path of the file or folder the name opens, links resolved
// (without the \\?\ prefix the system puts before it).
std::string CanonicalPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return std::string();
    HANDLE handle = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    char buffer[MAX_PATH * 4];
    const DWORD length = ::GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, 0);
    ::CloseHandle(handle);
    if (length == 0 || length >= sizeof buffer) return std::string();
    std::string result(buffer, length);
    if (result.rfind("\\\\?\\", 0) == 0) result.erase(0, 4);
    return result;
}

FileInfo GetFileInfo(const char* path) {
    FileInfo result;
    struct _stat64 info;
    if (!path || !StatPath(path, &info)) {
        result.kind = path && errno == ENOENT ? FileKind::Absent : FileKind::Unknown;
        return result;
    }
    if ((info.st_mode & _S_IFMT) == _S_IFREG) {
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
    const HANDLE file =
        ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WriteResult::NotCreated;
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        // WriteFile takes at most 4 GiB - 1 at a time.
        const DWORD chunk =
            static_cast<DWORD>(size - done < size_t{0x40000000} ? size - done : size_t{0x40000000});
        DWORD written = 0;
        ok = ::WriteFile(file, bytes + done, chunk, &written, nullptr) != 0 && written == chunk;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(file) != 0;
    ok = ::CloseHandle(file) != 0 && ok;
    return ok ? WriteResult::Written : WriteResult::Failed;
}

bool RenameFile(const char* from, const char* to) {
    if (!from || !to || sim::ShouldFail("RenameFile")) return false;
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

LinkResult LinkFile(const char* from, const char* to) {
    if (!from || !to || sim::ShouldFail("LinkFile")) return LinkResult::Failed;
    if (::CreateHardLinkA(to, from, nullptr) != 0) return LinkResult::Linked;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? LinkResult::NameTaken
                                                                       : LinkResult::Failed;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_s(&local, &now) != 0) return std::tm{};
    return local;
}

bool UtcTime(std::time_t time, std::tm* out) {
    if (!out) return false;
    if (::gmtime_s(out, &time) != 0) {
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
    // The C run time's copy of the environment (the one getenv reads): the
    // value is overwritten where it lies. SecureZeroMemory: a plain memset of
    // memory never read again may be left out by the compiler.
    for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (_strnicmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=') {
            char* bytes = *entry + nameLength + 1;
            ::SecureZeroMemory(bytes, std::strlen(bytes));
        }
    }
    // The process's own environment block: the value is replaced by zero
    // digits of the same length first, so the block keeps no copy of it,
    // then the variable goes from both.
    const DWORD length = ::GetEnvironmentVariableA(name, nullptr, 0);
    if (length > 1) {
        std::string zeros(length - 1, '0');
        ::SetEnvironmentVariableA(name, zeros.c_str());
    }
    ::_putenv_s(name, "");
    ::SetEnvironmentVariableA(name, nullptr);
}

int Rand() {
    return std::rand();
}

void SeedRand(unsigned seed) {
    std::srand(seed);
}

}  // namespace platform
