// Operating-system calls the library makes. On the client these are the
// Windows API and its C runtime; here they are thin wrappers the simulated
// engine provides (the tick count reads the engine clock so that tests and the
// scene-player can run on virtual time).
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since some start point; wraps in 32 bits.
uint32_t GetTickCount();

// Id of the running process (written into log lines).
uint32_t GetCurrentProcessId();

// Deletes a file. Returns false when it could not be deleted.
bool DeleteFileA(const char* path);

// Creates a folder. Returns 0 on success, -1 when it failed or already exists.
int MakeDir(const char* path);

}  // namespace platform
