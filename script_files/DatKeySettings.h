// The AES key and initialisation vector of ".dat" scripts. They are settings,
// never source:
//
//   SCRIPTBRIDGE_DAT_KEY  16 printable ASCII characters (0x20..0x7E), used
//                         directly as the 16 key bytes;
//   SCRIPTBRIDGE_DAT_IV   32 hexadecimal digits, the 16 bytes of the vector.
//
// Each can come from three places, the first present one winning:
//   1. SetDatKeySettings, called by the client (sets both at once);
//   2. the environment variable of that name (the deployment setting);
//   3. the CMake cache variable of that name (the build setting).
// An empty environment or build value counts as not set. A malformed value is
// an error, not a reason to fall back to the next source. The values are never
// logged or printed.
//
// The environment variables are taken out of the environment the first time
// the settings are read, and before any script file is loaded: the library
// copies both values, overwrites them with zero bytes where they lie in the
// environment (so /proc/self/environ and a core dump hold no second copy)
// and removes both variables. Scripts (os.getenv) and child processes then
// see neither; the copies taken stay in force for the process. A variable set
// again later is taken again and replaces the value taken before. The
// environment strings must be writable, as those given at the start of the
// process and by setenv or putenv of a writable buffer are.
#pragma once

#include <cstdint>
#include <string>

#include "binding/Export.h"
#include "script_files/DatFormat.h"

// Sets both values for this process; they win over the environment and the
// build. Returns false and changes nothing when either is null or malformed.
SCRIPTBRIDGE_API bool SetDatKeySettings(const char* key, const char* ivHex);

// Forgets the values set with SetDatKeySettings and those taken from the
// environment (tests).
void ClearDatKeySettings();

namespace dat {

// The key material of one read or write. Wiped when destroyed.
struct DatKey {
    uint8_t key[kKeySize] = {};
    uint8_t iv[kIvSize] = {};

    DatKey() = default;
    DatKey(const DatKey& other) = default;
    DatKey& operator=(const DatKey& other) = default;
    ~DatKey();
};

// Parses a key text and an IV text. Returns false (out untouched) when either
// is null or malformed; `problem` then names the setting at fault.
bool ParseDatKey(const char* key, const char* ivHex, DatKey& out, std::string* problem = nullptr);

// The candidate values of each source; null means "not set" (so does "").
struct DatSettingSources {
    const DatKey* explicitKey = nullptr;  // from SetDatKeySettings
    const char* envKey = nullptr;
    const char* envIv = nullptr;
    const char* buildKey = nullptr;
    const char* buildIv = nullptr;
};

// Picks each setting by precedence (see above). Returns false when a setting
// is missing or malformed; `problem` then holds one line naming every setting
// at fault (never a value).
bool ResolveDatKeyFrom(const DatSettingSources& sources, DatKey& out, std::string& problem);

// Takes the environment settings, when present, out of the environment (see
// above). Called by ResolveDatKey and by the script loader before every load,
// so that no script runs while the environment holds them.
void TakeDatKeyEnvironment();

// Resolves the settings of this process (taking the environment's first).
// Returns false when they are missing or malformed; `problem` then says which.
bool ResolveDatKey(DatKey& out, std::string& problem);

// Writes one "error" line to the host's debug log, if a host is registered.
void LogDatError(const std::string& line);

}  // namespace dat
