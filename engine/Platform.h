// Operating-system calls the library makes. On the client these are the
// Windows API and its C runtime; here they are thin wrappers the simulated
// engine provides (the tick count reads the engine clock so that tests and the
// scene-player can run on virtual time).
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Milliseconds since some start point; wraps in 32 bits.
uint32_t GetTickCount();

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

// Creates a folder. Returns 0 on success, -1 when it failed or already exists.
int MakeDir(const char* path);

}  // namespace platform
