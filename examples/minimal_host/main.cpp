// The smallest client of the library: checks the library's version against
// the headers', installs an error handler, starts the host, runs the scene
// script/hello.lua of its game folder (the working folder, the simulated
// engine's root) frame by frame, calls two of its functions (one raises, and
// the handler hears of it), reads the globals the scene set and shuts the
// host down.
//   cd examples/minimal_host/game && minimal_host
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "script_host/LuaScriptMgr.h"
#include "script_host/Version.h"

namespace {

int errorsHeard = 0;

// Every script error reaches the handler, whatever the debug switch says.
void OnScriptError(void*, const ScriptErrorInfo& error) {
    ++errorsHeard;
    std::printf("script error in %s, line %d: %s\n", error.fileName, error.line, error.message);
}

}  // namespace

int main() {
    const int library = scriptbridge_version();
    std::printf("headers %s (%d), library %d\n", SCRIPTBRIDGE_VERSION_STRING, SCRIPTBRIDGE_VERSION,
                library);
    if (library / 10000 != SCRIPTBRIDGE_VERSION_MAJOR || library < SCRIPTBRIDGE_VERSION) {
        std::fprintf(stderr, "the library is older than the headers or of another major version\n");
        return 1;
    }

    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->SetScriptErrorHandler(OnScriptError, nullptr);
    host->SetInstructionBudget(100000000);  // a scene that never waits fails instead of hanging
    host->SetTimeLimit(5000);               // as does a run that takes 5 s of real time
    if (!host->Init()) {
        std::fprintf(stderr, "Init failed\n");
        return 1;
    }
    if (!host->RunScript("hello.lua", 0, 0, nullptr)) {
        std::fprintf(stderr, "the scene did not start\n");
        return 1;
    }
    // Calls into the running scene: the first function runs, the second
    // raises (reported to the handler, the host goes on).
    host->RunScriptFunc("hello.lua", "Greet", "engine team", nullptr, false);
    const bool greeted = host->GetLastCallResult() == ScriptCallResult::kCalled;
    host->RunScriptFunc("hello.lua", "Fail", "", nullptr, false);
    const bool raised = host->GetLastCallResult() == ScriptCallResult::kRaised;
    // The client's frame loop: one Update a frame until the scene is over
    // (at most five seconds of frames).
    int frames = 0;
    while (host->IsSceneRunning("hello.lua") && frames < 500) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host->Update();
        ++frames;
    }
    const std::string greeting = host->GetStr("greeting");
    const int steps = host->GetInt("steps");
    std::printf("greeting: %s\nsteps: %d\n", greeting.c_str(), steps);
    host->ClearScenes(true);
    if (!greeted || !raised || errorsHeard != 1) {
        std::fprintf(stderr, "the calls into the scene did not answer as they should\n");
        return 1;
    }
    if (greeting != "hello, engine team" || steps != 3) {
        std::fprintf(stderr, "the scene did not run to its end\n");
        return 1;
    }
    return 0;
}
