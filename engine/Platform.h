// Operating-system calls the library makes: every one of them goes through
// here, so that a port to another system replaces only the implementation.
// On the client these are the Windows API and its C runtime; here they are
// thin wrappers the simulated engine provides (the tick count reads the engine
// clock so that tests and the scene-player can run on virtual time; the rest
// are the real POSIX calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

// Milliseconds since some start point; wraps in 32 bits.
uint32_t GetTickCount();

// Milliseconds of real (wall) time since some start point, never going
// back; for limits on how long work may take, which the virtual clock of
// GetTickCount cannot serve.
uint64_t MonotonicMs();

// Id of the running process (written into log lines).
uint32_t GetCurrentProcessId();

// Deletes a file. Returns false when it could not be deleted.
bool DeleteFileA(const char* path);

// Opens a file with a reading mode ("r", "rb", "r+b", ...) only when the path
// names a regular file (symbolic links followed). A FIFO, device or folder is
// refused at once: opening a FIFO for reading would wait for a writer, and
// this never waits. Null when the path cannot be opened, is no regular file
// or the mode does not start with 'r'. The caller closes the file (fclose).
std::FILE* OpenRegularFile(const char* path, const char* mode);

// The absolute path the path names, with every symbolic link, "." and ".."
// resolved, in the system's own spelling. Empty when the path names nothing
// or cannot be resolved.
std::string CanonicalPath(const char* path);

// Creates a folder. Returns 0 on success, -1 when it failed or already exists.
int MakeDir(const char* path);

// Opens a file for appending and reading ("a+"), creating it when absent.
// Null when it cannot be opened. The caller closes the file (fclose).
std::FILE* OpenForAppend(const char* path);

// What names the path (symbolic links followed).
enum class FileKind {
    Absent,   // nothing has the name (a missing folder on the way included)
    Regular,  // a regular file
    Other,    // a folder, FIFO, device, ...
    Unknown,  // it could not be examined (no permission, a file on the way, ...)
};
struct FileInfo {
    FileKind kind = FileKind::Unknown;
    uint64_t size = 0;  // bytes, for a regular file; 0 otherwise
};
// Examines the path. Absent or Unknown (size 0) when it cannot be examined.
FileInfo GetFileInfo(const char* path);

// Result of WriteNewFileDurably.
enum class WriteResult {
    Written,     // the file holds the bytes, on the disk
    NotCreated,  // the name exists already or the file could not be created
    Failed,      // created, but writing failed: the caller removes the file
};
// Creates the file `path`, which must not exist yet, writes `size` bytes to
// it and has the system put them on the disk before returning (so that a
// crash after a later rename leaves the whole file).
WriteResult WriteNewFileDurably(const char* path, const void* data, size_t size);

// Renames `from` to `to`, replacing a file of that name in one step. False
// when it failed (both names are then as before).
bool RenameFile(const char* from, const char* to);

// Result of LinkFile.
enum class LinkResult {
    Linked,     // `to` now names the file `from` names
    NameTaken,  // `to` exists already (left as it was)
    Failed,     // any other failure, links not supported by the file system included
};
// Gives the file `from` the second name `to`, never replacing an existing
// `to`: the way to put a file in place only when the name is free.
LinkResult LinkFile(const char* from, const char* to);

// The local date and time now. All fields zero when the system cannot tell.
std::tm LocalTimeNow();

// The UTC date and time of `time` into `out`. False (all fields zero) when
// the system cannot tell.
bool UtcTime(std::time_t time, std::tm* out);

// The value of the environment variable `name`; null when it is not set.
// The pointer stays valid until the environment changes.
const char* GetEnvironmentValue(const char* name);
// Removes the variable `name` from the environment after overwriting its value
// with zero bytes where it lies (in every entry of that name): removal alone
// would leave the bytes in the process's memory, where the system's view of
// the environment and a core dump show them. Nothing happens when it is not
// set. Needs the environment's strings writable, as those given at the start
// of the process and by setenv are.
void EraseEnvironmentValue(const char* name);

// The C library's pseudo-random generator: SeedRand starts the sequence that
// Rand then continues (the same seed gives the same sequence). Rand returns
// a value in [0, RAND_MAX]; it cannot fail.
int Rand();
void SeedRand(unsigned seed);

}  // namespace platform
