// The per-frame cost of a scene: Process with a number of waiting coroutines
// none of which is due (after the first frame the scene's quiet time answers
// with one clock read), and a frame on which one side coroutine is resumed
// and waits again (a walk of the waits, one resume).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"

namespace {

// A host scene whose script keeps `waiting` callbacks waiting for a long
// time, and one callback that waits 0 ms over and over.
class SceneFixture {
public:
    explicit SceneFixture(int waiting) {
        sim::ResetWorld();
        sim::SetManualClock(true);
        folder = std::filesystem::temp_directory_path() / "scriptbridge-bench";
        std::filesystem::create_directories(folder / "script");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::ofstream(folder / "script" / "bench.lua")
            << "local scene = GetScene()\n"
               "function OnClickLuaButton(value, index)\n"
               "  if index == 1 then\n"
               "    while true do scene:WaitMilSec(0) end\n"
               "  end\n"
               "  scene:WaitMilSec(100000000)\n"
               "end\n"
               "scene:WaitMilSec(100000000)\n";
        host = LuaScriptMgr::GetInstance();
        host->RunScript("bench.lua", 0, 0, nullptr);
        scene = host->scenes.back();
        for (int i = 0; i < waiting; ++i)
            scene->OnClickLuaButton(0);
    }
    ~SceneFixture() {
        host->ClearScenes(true);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }

    LuaScriptMgr* host = nullptr;
    LuaSceneScript* scene = nullptr;
    std::filesystem::path folder;
    std::filesystem::path previous;
};

void BM_ProcessNothingDue(benchmark::State& state) {
    SceneFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.scene->Process();
    }
    state.counters["waits"] = static_cast<double>(fixture.scene->waits.size());
}
BENCHMARK(BM_ProcessNothingDue)->Arg(1)->Arg(16)->Arg(256);

void BM_ProcessOneResume(benchmark::State& state) {
    SceneFixture fixture(static_cast<int>(state.range(0)));
    fixture.scene->OnClickLuaButton(1);  // waits 0 ms on every frame
    for (auto _ : state) {
        fixture.scene->Process();
    }
    if (fixture.scene->GetState() != 0) state.SkipWithError("the scene ended");
}
BENCHMARK(BM_ProcessOneResume)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
