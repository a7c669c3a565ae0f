#include "script_files/DatKeySettings.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "engine/Platform.h"
#include "engine/RoleModule.h"

// The build setting arrives as the hexadecimal spelling of the CMake cache
// value, so that no character of it needs quoting on a compiler command line.
#ifndef SCRIPTBRIDGE_DAT_KEY_BUILD_HEX
#define SCRIPTBRIDGE_DAT_KEY_BUILD_HEX ""
#endif
#ifndef SCRIPTBRIDGE_DAT_IV_BUILD_HEX
#define SCRIPTBRIDGE_DAT_IV_BUILD_HEX ""
#endif

namespace dat {
namespace {

constexpr const char kKeyName[] = "SCRIPTBRIDGE_DAT_KEY";
constexpr const char kIvName[] = "SCRIPTBRIDGE_DAT_IV";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseKeyText(const char* text, uint8_t (&out)[kKeySize]) {
    if (std::strlen(text) != kKeySize) return false;
    for (size_t i = 0; i < kKeySize; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
        out[i] = c;
    }
    return true;
}

bool ParseIvText(const char* text, uint8_t (&out)[kIvSize]) {
    if (std::strlen(text) != 2 * kIvSize) return false;
    for (size_t i = 0; i < kIvSize; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool IsSet(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The text whose hexadecimal spelling is `hex` (the build setting's form).
std::string FromHex(const char* hex) {
    std::string text;
    const size_t n = std::strlen(hex) / 2;
    text.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::string(1, '\x01');  // never well formed
        text.push_back(static_cast<char>(high * 16 + low));
    }
    return text;
}

void AddProblem(std::string& problem, const char* name, const char* what) {
    if (!problem.empty()) problem += "; ";
    problem += "dat key setting ";
    problem += name;
    problem += what;
}

// One setting from the environment or the build, environment first.
template <size_t N>
bool ResolveOne(const char* name, const char* env, const char* build,
                bool (*parse)(const char*, uint8_t (&)[N]), const char* form, uint8_t (&out)[N],
                std::string& problem) {
    const char* source = nullptr;
    const char* text = nullptr;
    if (IsSet(env)) {
        source = " (environment)";
        text = env;
    } else if (IsSet(build)) {
        source = " (build)";
        text = build;
    } else {
        AddProblem(problem, name, " is not set");
        return false;
    }
    if (parse(text, out)) return true;
    std::string what = source;
    what += " is malformed: expected ";
    what += form;
    AddProblem(problem, name, what.c_str());
    return false;
}

// The values given by SetDatKeySettings.
bool explicitSet = false;
DatKey explicitKey;

// A value taken out of the environment: from then on the one copy in the
// process. `present` tells "set" (even to "") from "never seen".
struct TakenSetting {
    bool present = false;
    std::string text;

    void Forget() {
        OPENSSL_cleanse(text.data(), text.size());
        text.clear();
        present = false;
    }
};

std::mutex takenMutex;  // guards the two below and the environment moves
TakenSetting takenKey;
TakenSetting takenIv;

// Moves the variable `name`, when the environment has it, into `slot`: its
// value is copied, then overwritten with zero bytes where it lies (in every
// entry of that name), and the variable is removed. Removing alone would
// leave the bytes in the environment block, which /proc/self/environ and a
// core dump show. REQUIRES: takenMutex held.
void TakeFromEnvironment(const char* name, TakenSetting& slot) {
    const char* value = platform::GetEnvironmentValue(name);
    if (value == nullptr) return;
    slot.Forget();
    slot.text.assign(value);
    slot.present = true;
    platform::EraseEnvironmentValue(name);
}

}  // namespace

DatKey::~DatKey() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
}

bool ParseDatKey(const char* key, const char* ivHex, DatKey& out, std::string* problem) {
    DatKey parsed;
    std::string found;
    if (key == nullptr || !ParseKeyText(key, parsed.key))
        AddProblem(found, kKeyName, " is malformed: expected 16 printable ASCII characters");
    if (ivHex == nullptr || !ParseIvText(ivHex, parsed.iv))
        AddProblem(found, kIvName, " is malformed: expected 32 hexadecimal digits");
    if (!found.empty()) {
        if (problem != nullptr) *problem = std::move(found);
        return false;
    }
    out = parsed;
    return true;
}

bool ResolveDatKeyFrom(const DatSettingSources& sources, DatKey& out, std::string& problem) {
    problem.clear();
    if (sources.explicitKey != nullptr) {
        out = *sources.explicitKey;
        return true;
    }
    DatKey resolved;
    const bool keyOk = ResolveOne(kKeyName, sources.envKey, sources.buildKey, ParseKeyText,
                                  "16 printable ASCII characters", resolved.key, problem);
    const bool ivOk = ResolveOne(kIvName, sources.envIv, sources.buildIv, ParseIvText,
                                 "32 hexadecimal digits", resolved.iv, problem);
    if (!keyOk || !ivOk) return false;
    out = resolved;
    return true;
}

void TakeDatKeyEnvironment() {
    const std::lock_guard<std::mutex> lock(takenMutex);
    TakeFromEnvironment(kKeyName, takenKey);
    TakeFromEnvironment(kIvName, takenIv);
}

bool ResolveDatKey(DatKey& out, std::string& problem) {
    // Decoded on every call; the text is wiped again before returning.
    std::string buildKey = FromHex(SCRIPTBRIDGE_DAT_KEY_BUILD_HEX);
    std::string buildIv = FromHex(SCRIPTBRIDGE_DAT_IV_BUILD_HEX);
    const std::lock_guard<std::mutex> lock(takenMutex);
    TakeFromEnvironment(kKeyName, takenKey);
    TakeFromEnvironment(kIvName, takenIv);
    DatSettingSources sources;
    sources.explicitKey = explicitSet ? &explicitKey : nullptr;
    sources.envKey = takenKey.present ? takenKey.text.c_str() : nullptr;
    sources.envIv = takenIv.present ? takenIv.text.c_str() : nullptr;
    sources.buildKey = buildKey.c_str();
    sources.buildIv = buildIv.c_str();
    const bool ok = ResolveDatKeyFrom(sources, out, problem);
    OPENSSL_cleanse(buildKey.data(), buildKey.size());
    OPENSSL_cleanse(buildIv.data(), buildIv.size());
    return ok;
}

void LogDatError(const std::string& line) {
    // The line goes in as an argument, never as the format: paths may hold '%'.
    if (role::ScriptMgrSlot != nullptr) role::ScriptMgrSlot->LogError("%s", line.c_str());
}

}  // namespace dat

bool SetDatKeySettings(const char* key, const char* ivHex) {
    try {
        dat::DatKey parsed;
        std::string problem;
        if (!dat::ParseDatKey(key, ivHex, parsed, &problem)) {
            dat::LogDatError("SetDatKeySettings refused: " + problem);
            return false;
        }
        dat::explicitKey = parsed;
        dat::explicitSet = true;
        return true;
    } catch (const std::exception&) {
        // Only allocation can fail here; nothing has changed then.
        return false;
    }
}

void ClearDatKeySettings() {
    dat::explicitKey = dat::DatKey();
    dat::explicitSet = false;
    const std::lock_guard<std::mutex> lock(dat::takenMutex);
    dat::takenKey.Forget();
    dat::takenIv.Forget();
}
