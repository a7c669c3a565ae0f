// scriptbridge_soak: the long run of the script-API soak.
//
//   scriptbridge_soak [--calls N] [--seed N] [--memory-limit KIB] [--trace] [--trace-from N]
//
// --memory-limit holds the scripts' state to KIB KiB (LuaScriptMgr::
// SetMemoryLimit): with a limit near what the state takes, scene runs meet it
// all the time, and the host's paths after a refused allocation get soaked.
//
// Runs in a fresh temporary folder, prints the figures and exits 0 when every
// call ended in a result or a Lua error and the host still runs a scene
// afterwards. A crash or a sanitizer report is the finding; rerun it with the
// same seed under `setarch -R` (so that heap addresses, which order a
// scene's waits, repeat) and --trace-from a little before the crash to see
// the call.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "script_host/LuaScriptMgr.h"
#include "soak/ScriptSoak.h"

namespace {

bool ParseCount(const char* text, uint64_t& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') return false;
    out = value;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: scriptbridge_soak [--calls N] [--seed N] [--memory-limit KIB] [--trace] "
                 "[--trace-from N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    soak::SoakOptions options;
    options.calls = 1000000;
    options.progressEvery = 100000;
    uint64_t memoryLimitKiB = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--calls") == 0 && ParseCount(value, options.calls)) {
            ++i;
        } else if (std::strcmp(arg, "--seed") == 0 && ParseCount(value, options.seed)) {
            ++i;
        } else if (std::strcmp(arg, "--memory-limit") == 0 && ParseCount(value, memoryLimitKiB) &&
                   memoryLimitKiB <= (uint64_t{1} << 30)) {
            ++i;
        } else if (std::strcmp(arg, "--trace-from") == 0 && ParseCount(value, options.traceFrom)) {
            options.trace = true;
            ++i;
        } else if (std::strcmp(arg, "--trace") == 0) {
            options.trace = true;
        } else {
            return Usage();
        }
    }

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "scriptbridge-soak-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("scriptbridge_soak: mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path previous = fs::current_path();
    fs::create_directories(work / "script");
    fs::current_path(work);

    sim::ResetWorld();
    sim::SetManualClock(true);
    sim::SetTime(0);
    soak::SetUpSoakWorld();

    LuaScriptMgr::GetInstance()->SetMemoryLimit(static_cast<size_t>(memoryLimitKiB) << 10);
    auto started = std::chrono::steady_clock::now();
    soak::SoakStats stats = soak::RunSoak(options);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int rolesLeft = role::GetPlayerSet()->GetRoleAmount();
    std::string problem = soak::CheckHostStillWorks();
    LuaScriptMgr::GetInstance()->ClearScenes(true);

    size_t missed = 0;
    for (const std::string& name : stats.found) {
        if (stats.perMethod[name] == 0) {
            std::printf("never called: %s\n", name.c_str());
            ++missed;
        }
    }
    std::printf(
        "seed %llu: %llu calls (%llu from the host state, %llu from scene coroutines) in %.1f s; "
        "%llu host calls ended in a Lua error (%llu on deleted objects); %llu events, %llu state "
        "rebuilds; %zu callables, %zu never called; %d roles in the role container\n",
        static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(stats.calls),
        static_cast<unsigned long long>(stats.hostCalls),
        static_cast<unsigned long long>(stats.coroutineCalls), seconds,
        static_cast<unsigned long long>(stats.hostErrors),
        static_cast<unsigned long long>(stats.staleErrors),
        static_cast<unsigned long long>(stats.events),
        static_cast<unsigned long long>(stats.stateRebuilds), stats.found.size(), missed,
        rolesLeft);

    // A leak report at exit aborts the process: the figures must be out first.
    std::fflush(stdout);
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    sim::ResetWorld();
    if (!problem.empty()) {
        std::printf("after the soak the host failed a scene: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}
