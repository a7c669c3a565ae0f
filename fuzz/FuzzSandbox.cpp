// Fuzz target (f): the input is a scene script, run in the host's sandbox
// on a few frames of the simulated engine, under a small instruction
// budget, time limit and memory limit. Whatever the script does with the
// standard library and the bound classes must end in a result or a reported
// error: a crash, a sanitizer report or a hang is the finding.
//
// Oracles besides the sanitizers: the script finds no file it could write
// (a canary file in the game folder keeps its bytes, no new file appears)
// and the host still runs a plain scene afterwards.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/sim/Sim.h"
#include "fuzz/FuzzSupport.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/Sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCanary[] = "script/canary.txt";
constexpr char kCanaryText[] = "canary\n";

bool WriteFile(const char* path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

std::string ReadFile(const char* path) {
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[256];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

size_t EntriesOf(const fs::path& folder) {
    size_t count = 0;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

size_t entriesBefore = 0;

}  // namespace

// The host lives for the whole run in a private folder; the "debug" log
// folder is a file, so the many reports never fill the disk.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::EnterWorkFolder(argc, argv);
    sim::ResetWorld();
    sim::SetManualClock(true);
    fs::create_directories("script");
    WriteFile("debug", "", 0);
    WriteFile(kCanary, kCanaryText, sizeof kCanaryText - 1);
    const char plain[] = "GetScene():WaitMilSec(10)\n";
    WriteFile("script/plain.lua", plain, std::strlen(plain));
    WriteFile("script/fuzz.lua", "", 0);
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->SetDebugEnabled(true);
    host->SetInstructionBudget(200000);
    host->SetTimeLimit(500);
    host->SetMemoryLimit(size_t{32} << 20);
    sandbox::SetOutputSink([](void*, lua_State*, std::string_view) {}, nullptr);
    if (host->GetLuaState() == nullptr) fuzz::Fail("no host state");
    entriesBefore = EntriesOf(".");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    if (!WriteFile("script/fuzz.lua", data, size)) fuzz::Fail("cannot write the script");
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->RunScript("fuzz.lua", 0, 0, nullptr);
    for (int frame = 0; frame < 4; ++frame) {
        sim::Advance(50);
        host->Update();
        host->ShowScenes();
    }
    host->ClearScenes(false);
    if (ReadFile(kCanary) != kCanaryText) fuzz::Fail("a script changed a file");
    if (EntriesOf(".") != entriesBefore) fuzz::Fail("a script made or removed a file");
    // A state the script broke for good (the globals are the scripts' to
    // change) is made anew; then a plain scene must start.
    if (!host->RunScript("plain.lua", 0, 0, nullptr)) {
        host->ClearScenes(true);
        if (!host->RunScript("plain.lua", 0, 0, nullptr)) fuzz::Fail("the host runs no scene");
    }
    return 0;
}
