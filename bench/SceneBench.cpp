// Scene loading and the per-frame update, each beside its baseline:
//
//   P3  LoadSceneFile of a ~100 KB scene from ".dat" (find, read, decrypt,
//       compile) against the same scene from ".lua", timed in pairs;
//   P5  LuaScriptMgr::Update with 1000 scenes whose main lines wait in
//       WaitMilSec, a tenth of them due on every frame, against a scheduler
//       written in Lua (coroutines and a table of wake times) doing the same
//       resumes; for reference also against a leaner Lua scheduler that keeps
//       its coroutines and wake times in two arrays;
//   P6  Update with 1000 idle scenes against a loop that, for 1000 records,
//       reads the clock and compares two integers;
//   P5s, P6s  P5's and P6's Update with ten times the scenes (10,000, of
//       which 1,000 are due a frame for P5s), against P5's and P6's own: the
//       cost per due resume and per scene must not grow with the list.
//
// The P5f and P6f benchmarks repeat P5's and P6's Update with one fast path
// off (binding/FastPaths.h), to show what each buys.
//
// The clock is the simulated engine's manual clock, which like the client's
// tick count costs a memory read. Every benchmark checks its own result.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "PairedTiming.h"
#include "binding/FastPaths.h"
#include "engine/BaseServices.h"
#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"
#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"
#include "script_host/LuaScriptMgr.h"

namespace {

// ---- P3: loading a scene ------------------------------------------------------

// A fixture key; the benchmark's files are made with it and nothing else.
constexpr char kBenchDatKey[] = "benchmark-key-16";
constexpr char kBenchDatIv[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr int kSceneFunctions = 1800;  // about 100 KB of source

// A scene of about 100 KB: many small functions in a table, and a check value
// that only a faithful compilation of every byte reproduces.
std::string LargeSceneSource() {
    std::string source = "local t = {}\n";
    for (int i = 1; i <= kSceneFunctions; ++i) {
        source += "t[" + std::to_string(i) + "] = function(a, b) return a * " + std::to_string(i) +
                  " + b - " + std::to_string(i % 97) + " end\n";
    }
    source +=
        "local sum = 0\n"
        "for i = 1, #t do sum = sum + t[i](2, i) end\n"
        "P3_CHECK = sum\n";
    return source;
}

double ExpectedCheck() {
    double sum = 0;
    for (int i = 1; i <= kSceneFunctions; ++i)
        sum += 2.0 * i + i - (i % 97);
    return sum;
}

// A scene bound to the host state (not in the host's list) that loads the
// plain and the encrypted copy of the same file.
class LoadFixture {
public:
    LoadFixture() {
        source = LargeSceneSource();
        world.WriteScript("plain.lua", source);
        world.WriteScript("sealed.lua", source);
        ok = SetDatKeySettings(kBenchDatKey, kBenchDatIv) && LuaToDatFile("script/sealed.lua");
        std::filesystem::remove(world.folder / "script" / "sealed.lua");  // only the .dat stays
        scene = std::make_unique<LuaSceneScript>();
        scene->InitThread(world.L);
    }
    ~LoadFixture() {
        scene->Cleanup(world.L);
        scene.reset();
        ClearDatKeySettings();
    }

    // Loads the file, runs the chunk once and checks what it computed.
    bool Verify(const char* name, std::string& problem) {
        if (!scene->LoadSceneFile(name, 0, 0, nullptr, false)) {
            problem = std::string("LoadSceneFile failed for ") + name;
            return false;
        }
        lua_State* thread = scene->GetMainThread();
        world.SetGlobalNumber("P3_CHECK", 0);
        if (lua_pcall(thread, 0, 0, 0) != 0) {
            problem = lua_tostring(thread, -1);
            lua_settop(thread, 0);
            return false;
        }
        if (world.GlobalNumber("P3_CHECK") != ExpectedCheck()) {
            problem = std::string(name) + " compiled to a different program";
            return false;
        }
        return true;
    }

    // The decrypted bytes of the .dat file equal the source.
    bool DecryptsToSource() const {
        int32_t length = 0;
        std::unique_ptr<char[]> plain = DecryptDatFile("script/sealed.dat", length);
        return plain != nullptr && length == static_cast<int32_t>(source.size()) &&
               source.compare(0, source.size(), plain.get(), static_cast<size_t>(length)) == 0;
    }

    BenchWorld world;
    std::string source;
    std::unique_ptr<LuaSceneScript> scene;
    bool ok = false;
};

// The scene from .dat against the same scene from .lua (top: .dat, bottom:
// .lua), timed in pairs. Each load's chunk is dropped and collected outside
// the timed part: every load then starts from the same collector state
// instead of paying a varying share of earlier loads' garbage.
void BM_P3_LoadDatVsLua(benchmark::State& state) {
    LoadFixture fixture;
    std::string problem;
    if (!fixture.ok) {
        state.SkipWithError("cannot write the encrypted scene");
        return;
    }
    if (!fixture.DecryptsToSource()) {
        state.SkipWithError("the .dat file does not decrypt to the scene's source");
        return;
    }
    // Only sealed.dat exists: the lookup of sealed.lua falls back to it.
    if (!fixture.Verify("sealed.lua", problem) || !fixture.Verify("plain.lua", problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    lua_State* thread = fixture.scene->GetMainThread();
    bench::TimePaired(
        state, [&] { return fixture.scene->LoadSceneFile("sealed.lua", 0, 0, nullptr, false); },
        [&] { return fixture.scene->LoadSceneFile("plain.lua", 0, 0, nullptr, false); },
        "a load failed during the run",
        [&] {
            lua_settop(thread, 0);
            lua_gc(fixture.world.L, LUA_GCCOLLECT, 0);
        });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fixture.source.size()));
}
BENCHMARK(BM_P3_LoadDatVsLua);

// ---- P5: resuming waiting scenes --------------------------------------------

constexpr int kScenes = 1000;
constexpr int kManyScenes = 10000;   // P5s, P6s
constexpr int kPhases = 10;          // a tenth of the scenes is due on each frame
constexpr uint32_t kInterval = 10;   // ms; one frame is 1 ms of the manual clock
constexpr uint32_t kStartMs = 1000;  // scene i starts at kStartMs + i % kPhases

constexpr char kWaitingScene[] =
    "local scene = GetScene()\n"
    "while true do\n"
    "  resumes = resumes + 1\n"
    "  scene:WaitMilSec(10)\n"
    "end\n";

// What both Lua schedulers share: their arguments and the coroutines' body,
// which counts (in a global of its own, so that scenes and coroutines can be
// counted apart in one state) and yields its wait.
constexpr char kSchedulerPrelude[] =
    "local n, phases, interval, start = ...\n"
    "local create, resume, yield = coroutine.create, coroutine.resume, coroutine.yield\n"
    "local function body()\n"
    "  while true do\n"
    "    schedulerResumes = schedulerResumes + 1\n"
    "    yield(interval)\n"
    "  end\n"
    "end\n";

// The same work, scheduled by Lua with the coroutines and their wake times in
// two arrays indexed alike; the frame function resumes every coroutine whose
// wake time has come.
constexpr char kLuaArrayScheduler[] =
    "local threads, wake = {}, {}\n"
    "for i = 1, n do\n"
    "  local co = create(body)\n"
    "  local _, ms = resume(co)\n"
    "  threads[i] = co\n"
    "  wake[i] = start + (i - 1) % phases + ms\n"
    "end\n"
    "return function(now)\n"
    "  for i = 1, n do\n"
    "    if now >= wake[i] then\n"
    "      local _, ms = resume(threads[i])\n"
    "      wake[i] = now + ms\n"
    "    end\n"
    "  end\n"
    "end\n";

// The common form of such a scheduler: one table maps each waiting coroutine
// to its wake time; a frame collects the due coroutines with pairs, then
// resumes them and records their next wake time.
constexpr char kLuaKeyedScheduler[] =
    "local waiting, due = {}, {}\n"
    "for i = 1, n do\n"
    "  local co = create(body)\n"
    "  local _, ms = resume(co)\n"
    "  waiting[co] = start + (i - 1) % phases + ms\n"
    "end\n"
    "return function(now)\n"
    "  local count = 0\n"
    "  for co, wake in pairs(waiting) do\n"
    "    if now >= wake then\n"
    "      count = count + 1\n"
    "      due[count] = co\n"
    "    end\n"
    "  end\n"
    "  for i = 1, count do\n"
    "    local co = due[i]\n"
    "    due[i] = nil\n"
    "    local _, ms = resume(co)\n"
    "    waiting[co] = now + ms\n"
    "  end\n"
    "end\n";

// Resumes expected after `frames` frames: a tenth of the scenes per frame.
double ExpectedResumes(int64_t frames, int scenes = kScenes) {
    return static_cast<double>(frames) * (scenes / kPhases);
}

// Starts the waiting scenes, a tenth of them at each of kPhases milliseconds,
// so that a tenth comes due on every frame. False (and the benchmark marked
// failed) when one does not start.
bool StartWaitingScenes(BenchWorld& world, benchmark::State& state, int scenes = kScenes) {
    world.WriteScript("waiting.lua", kWaitingScene);
    world.SetGlobalNumber("resumes", 0);
    for (int i = 0; i < scenes; ++i) {
        sim::SetTime(kStartMs + static_cast<uint32_t>(i % kPhases));
        if (!world.host->RunScript("waiting.lua", 0, 0, nullptr)) {
            state.SkipWithError("a waiting scene did not start");
            return false;
        }
    }
    return true;
}

// Sets the fast-path switches for one benchmark and puts the previous ones
// back at its end.
class FastPathsFor {
public:
    explicit FastPathsFor(const binding::FastPaths& paths) : saved(binding::fastPaths) {
        binding::fastPaths = paths;
    }
    ~FastPathsFor() { binding::fastPaths = saved; }
    FastPathsFor(const FastPathsFor&) = delete;
    FastPathsFor& operator=(const FastPathsFor&) = delete;

private:
    binding::FastPaths saved;
};

constexpr binding::FastPaths kNoQuietTime{false, true, true};
constexpr binding::FastPaths kNoPrefetch{true, false, true};
constexpr binding::FastPaths kNoQuietFrames{true, true, true, true, false};

void UpdateWaitingScenes(benchmark::State& state, const binding::FastPaths& paths,
                         int scenes = kScenes) {
    BenchWorld world(kStartMs);
    FastPathsFor switches(paths);
    if (!StartWaitingScenes(world, state, scenes)) return;
    sim::SetTime(kStartMs + kPhases - 1);  // nothing due yet
    world.SetGlobalNumber("resumes", 0);
    for (auto _ : state) {
        sim::Advance(1);
        world.host->Update();
    }
    if (world.GlobalNumber("resumes") != ExpectedResumes(state.iterations(), scenes) ||
        world.host->scenes.size() != static_cast<size_t>(scenes)) {
        state.SkipWithError("Update did not resume a tenth of the scenes per frame");
        return;
    }
    state.SetItemsProcessed(state.iterations() * (scenes / kPhases));
}

void BM_P5_UpdateWaitingScenes(benchmark::State& state) {
    UpdateWaitingScenes(state, binding::FastPaths{});
}
BENCHMARK(BM_P5_UpdateWaitingScenes);

// What the fast paths buy: the same Update with one switched off.
void BM_P5f_UpdateWaitingScenesNoQuietTime(benchmark::State& state) {
    UpdateWaitingScenes(state, kNoQuietTime);
}
BENCHMARK(BM_P5f_UpdateWaitingScenesNoQuietTime);

void BM_P5f_UpdateWaitingScenesNoPrefetch(benchmark::State& state) {
    UpdateWaitingScenes(state, kNoPrefetch);
}
BENCHMARK(BM_P5f_UpdateWaitingScenesNoPrefetch);

void BM_P5f_UpdateWaitingScenesNoQuietFrames(benchmark::State& state) {
    UpdateWaitingScenes(state, kNoQuietFrames);
}
BENCHMARK(BM_P5f_UpdateWaitingScenesNoQuietFrames);

// P5s: ten times the scenes, a tenth of them due a frame (1,000 resumes).
void BM_P5s_UpdateWaiting10000Scenes(benchmark::State& state) {
    UpdateWaitingScenes(state, binding::FastPaths{}, kManyScenes);
}
BENCHMARK(BM_P5s_UpdateWaiting10000Scenes);

// Sets up one of the Lua schedulers in the world's state: its chunk makes the
// coroutines and returns the frame function, called once per frame with the
// time. The function's registry reference, or LUA_NOREF with the problem.
int LoadLuaScheduler(BenchWorld& world, const char* scheduler, std::string& problem) {
    lua_State* L = world.L;
    world.SetGlobalNumber("schedulerResumes", 0);
    const std::string chunk = std::string(kSchedulerPrelude) + scheduler;
    if (luaL_loadstring(L, chunk.c_str()) != 0) {
        problem = "the Lua scheduler does not compile";
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    lua_pushinteger(L, kScenes);
    lua_pushinteger(L, kPhases);
    lua_pushinteger(L, kInterval);
    lua_pushinteger(L, kStartMs);
    if (lua_pcall(L, 4, 1, 0) != 0) {  // Stack: frame
        problem = lua_tostring(L, -1);
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    world.SetGlobalNumber("schedulerResumes", 0);
    return luaL_ref(L, LUA_REGISTRYINDEX);  // Stack: (empty)
}

// One frame of a Lua scheduler at time `now`; false (with the error left
// for the caller to read) when it raised.
bool RunSchedulerFrame(lua_State* L, int frame, double now) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
    lua_pushnumber(L, now);
    return lua_pcall(L, 1, 0, 0) == 0;
}

void RunLuaScheduler(benchmark::State& state, const char* scheduler) {
    BenchWorld world(kStartMs);
    std::string problem;
    int frame = LoadLuaScheduler(world, scheduler, problem);
    if (frame == LUA_NOREF) {
        state.SkipWithError(problem.c_str());
        return;
    }
    sim::SetTime(kStartMs + kPhases - 1);
    for (auto _ : state) {
        sim::Advance(1);
        if (!RunSchedulerFrame(world.L, frame, base::GetTimeMs())) {
            state.SkipWithError(lua_tostring(world.L, -1));
            return;
        }
    }
    if (world.GlobalNumber("schedulerResumes") != ExpectedResumes(state.iterations())) {
        state.SkipWithError("the Lua scheduler did not resume a tenth of its coroutines per frame");
        return;
    }
    state.SetItemsProcessed(state.iterations() * (kScenes / kPhases));
}

void BM_P5_LuaScheduler(benchmark::State& state) {
    RunLuaScheduler(state, kLuaKeyedScheduler);
}
BENCHMARK(BM_P5_LuaScheduler);

void BM_P5x_LuaArrayScheduler(benchmark::State& state) {
    RunLuaScheduler(state, kLuaArrayScheduler);
}
BENCHMARK(BM_P5x_LuaArrayScheduler);

// The floor of P5: the same scenes, but each frame resumes exactly its due
// main lines (known by their phase) without visiting the others. Their
// WaitMilSec restarts the timer already in `waits`.
void ResumeDueScenesOnly(benchmark::State& state, int count) {
    BenchWorld world(kStartMs);
    if (!StartWaitingScenes(world, state, count)) return;
    sim::SetTime(kStartMs + kPhases - 1);
    world.SetGlobalNumber("resumes", 0);
    std::vector<LuaSceneScript*> scenes = world.host->scenes;
    int phase = 0;
    for (auto _ : state) {
        sim::Advance(1);
        for (size_t i = static_cast<size_t>(phase); i < scenes.size(); i += kPhases)
            scenes[i]->ResumeMain();
        phase = (phase + 1) % kPhases;
    }
    if (world.GlobalNumber("resumes") != ExpectedResumes(state.iterations(), count)) {
        state.SkipWithError("the due scenes were not resumed once per frame");
        return;
    }
    state.SetItemsProcessed(state.iterations() * (count / kPhases));
}

void BM_P5x_ResumeDueScenesOnly(benchmark::State& state) {
    ResumeDueScenesOnly(state, kScenes);
}
BENCHMARK(BM_P5x_ResumeDueScenesOnly);

// The same floor at 10,000 scenes (1,000 due a frame): P5s's reference row,
// how the resumes alone grow when the scenes no longer fit the caches.
void BM_P5x_ResumeDue10000ScenesOnly(benchmark::State& state) {
    ResumeDueScenesOnly(state, kManyScenes);
}
BENCHMARK(BM_P5x_ResumeDue10000ScenesOnly);

// ---- P6: nothing due ----------------------------------------------------------

constexpr uint32_t kLongWait = 2000000000;

void UpdateIdleScenes(benchmark::State& state, const binding::FastPaths& paths,
                      int scenes = kScenes) {
    BenchWorld world(kStartMs);
    FastPathsFor switches(paths);
    world.WriteScript("idle.lua",
                      "GetScene():WaitMilSec(2000000000)\n"
                      "resumes = resumes + 1\n");
    world.SetGlobalNumber("resumes", 0);
    for (int i = 0; i < scenes; ++i) {
        if (!world.host->RunScript("idle.lua", 0, 0, nullptr)) {
            state.SkipWithError("an idle scene did not start");
            return;
        }
    }
    for (auto _ : state) {
        world.host->Update();
    }
    if (world.GlobalNumber("resumes") != 0 ||
        world.host->scenes.size() != static_cast<size_t>(scenes)) {
        state.SkipWithError("an idle scene was resumed or lost");
        return;
    }
    state.SetItemsProcessed(state.iterations() * scenes);
}

void BM_P6_UpdateIdleScenes(benchmark::State& state) {
    UpdateIdleScenes(state, binding::FastPaths{});
}
BENCHMARK(BM_P6_UpdateIdleScenes);

void BM_P6f_UpdateIdleScenesNoQuietTime(benchmark::State& state) {
    UpdateIdleScenes(state, kNoQuietTime);
}
BENCHMARK(BM_P6f_UpdateIdleScenesNoQuietTime);

void BM_P6f_UpdateIdleScenesNoPrefetch(benchmark::State& state) {
    UpdateIdleScenes(state, kNoPrefetch);
}
BENCHMARK(BM_P6f_UpdateIdleScenesNoPrefetch);

// Without the quiet frames every Update visits the list: one look at each
// scene's state and quiet time.
void BM_P6f_UpdateIdleScenesNoQuietFrames(benchmark::State& state) {
    UpdateIdleScenes(state, kNoQuietFrames);
}
BENCHMARK(BM_P6f_UpdateIdleScenesNoQuietFrames);

// P6s: ten times the idle scenes; and the same visit of every scene as
// above (quiet frames off) at 10,000, to show how that visit grows.
void BM_P6s_UpdateIdle10000Scenes(benchmark::State& state) {
    UpdateIdleScenes(state, binding::FastPaths{}, kManyScenes);
}
BENCHMARK(BM_P6s_UpdateIdle10000Scenes);

void BM_P6x_UpdateIdle10000ScenesNoQuietFrames(benchmark::State& state) {
    UpdateIdleScenes(state, kNoQuietFrames, kManyScenes);
}
BENCHMARK(BM_P6x_UpdateIdle10000ScenesNoQuietFrames);

struct WaitRecord {
    uint32_t start;
    uint32_t interval;
};

void BM_P6_ClockCompareLoop(benchmark::State& state) {
    BenchWorld world(kStartMs);
    std::vector<WaitRecord> records(kScenes, WaitRecord{base::GetTimeMs(), kLongWait});
    int64_t due = 0;
    for (auto _ : state) {
        for (const WaitRecord& record : records) {
            if (base::GetTimeMs() - record.start >= record.interval) ++due;
        }
        benchmark::DoNotOptimize(due);
    }
    if (due != 0) {
        state.SkipWithError("a record came due");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kScenes);
}
BENCHMARK(BM_P6_ClockCompareLoop);

}  // namespace
