// P7: memory. Figures come from two counters:
//   - a counting lua_Alloc installed on the host state (bytes Lua holds);
//   - this binary's replacement of the global operator new and delete
//     (bytes C++ code holds, the library's and the simulated engine's).
// Both count usable block sizes (malloc_usable_size), so they add up. The
// engine's role allocator takes its blocks with malloc directly; puppets
// count one such block each, from the allocator's live count. (The C
// allocator's own statistics are no help here: glibc counts the blocks in
// its per-thread cache as in use, which moves them by up to ~200 KiB.)
// Lua figures are read after two full collections.
//
// BM_P7_SceneMemory   bytes per running idle scene beyond a bare suspended
//                     Lua thread (the thread's own cost is reported too);
// BM_P7_SceneCycles   growth over 100,000 scene start/finish cycles;
// BM_P7_PuppetMemory  bytes per puppet made with the role set's AddPlayer.
//
// The figures are benchmark counters; the time these benchmarks report is
// the time of the whole measurement and no target.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"
#include "roles/LuaPlayer.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"

// ---- counting operator new and delete ----------------------------------------
//
// The benchmarks run on one thread; plain counters keep the replacement cheap
// for the timing benchmarks that share this binary.

namespace {

int64_t newLiveBytes = 0;

void* CountedAlloc(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) newLiveBytes += static_cast<int64_t>(malloc_usable_size(p));
    return p;
}

void* CountedAlignedAlloc(size_t size, std::align_val_t align) {
    size_t alignment = static_cast<size_t>(align);
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p != nullptr) newLiveBytes += static_cast<int64_t>(malloc_usable_size(p));
    return p;
}

void CountedFree(void* p) noexcept {
    if (p == nullptr) return;
    newLiveBytes -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size);
}
void* operator new(size_t size, std::align_val_t align) {
    if (void* p = CountedAlignedAlloc(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) {
    if (void* p = CountedAlignedAlloc(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return CountedAlignedAlloc(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return CountedAlignedAlloc(size, align);
}
void operator delete(void* p) noexcept {
    CountedFree(p);
}
void operator delete[](void* p) noexcept {
    CountedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    CountedFree(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    CountedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    CountedFree(p);
}

namespace {

// ---- counting lua_Alloc ------------------------------------------------------

struct LuaCounter {
    lua_Alloc original = nullptr;
    void* originalData = nullptr;
    int64_t liveBytes = 0;
};
LuaCounter luaCounter;

void* CountingLuaAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* counter = static_cast<LuaCounter*>(ud);
    int64_t before = ptr != nullptr ? static_cast<int64_t>(malloc_usable_size(ptr)) : 0;
    void* result = counter->original(counter->originalData, ptr, osize, nsize);
    if (nsize == 0) {
        counter->liveBytes -= before;  // freed
    } else if (result != nullptr) {
        counter->liveBytes += static_cast<int64_t>(malloc_usable_size(result)) - before;
    }
    return result;
}

// Routes every allocation of L through the counter from now on. The host
// state uses the stock allocator (realloc and free), so blocks allocated
// before are freed alike.
void CountLuaAllocations(lua_State* L) {
    luaCounter.original = lua_getallocf(L, &luaCounter.originalData);
    luaCounter.liveBytes = 0;
    lua_setallocf(L, CountingLuaAlloc, &luaCounter);
}

struct Usage {
    int64_t lua = 0;  // held by Lua
    int64_t cxx = 0;  // held through operator new

    int64_t Total() const { return lua + cxx; }
    Usage operator-(const Usage& o) const { return {lua - o.lua, cxx - o.cxx}; }
};

Usage Measure(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);  // the second pass frees what finalizers released
    return {luaCounter.liveBytes, newLiveBytes};
}

// A world whose host state counts its allocations.
class MemoryWorld : public BenchWorld {
public:
    MemoryWorld() { CountLuaAllocations(L); }
};

constexpr int kSceneCount = 1000;

// ---- bytes per idle scene ------------------------------------------------------

// Suspends `count` bare threads the way a waiting scene's main thread is
// suspended (a Lua function inside a call of a C function that yielded),
// each anchored in the registry. Returns their references.
std::vector<int> SuspendBareThreads(lua_State* L, int count) {
    std::vector<int> refs;
    luaL_loadstring(L, "coroutine.yield()");  // Stack: body (shared by all threads)
    for (int i = 0; i < count; ++i) {
        lua_State* thread = lua_newthread(L);  // Stack: body, thread
        refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
        lua_pushvalue(L, -1);
        lua_xmove(L, thread, 1);  // Stack(thread): body
        lua_resume(thread, 0);    // yields
    }
    lua_pop(L, 1);  // Stack: (empty)
    return refs;
}

void ReleaseThreads(lua_State* L, const std::vector<int>& refs) {
    for (int ref : refs)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

bool StartIdleScenes(BenchWorld& world, int count) {
    for (int i = 0; i < count; ++i) {
        if (!world.host->RunScript("idle.lua", 0, 0, nullptr)) return false;
    }
    return true;
}

void BM_P7_SceneMemory(benchmark::State& state) {
    for (auto _ : state) {
        MemoryWorld world;
        lua_State* L = world.L;
        world.WriteScript("idle.lua", "GetScene():WaitMilSec(2000000000)\n");

        // Grow the registry, the host's scene list and the binder's maps
        // once, so that the figures are those of one more thread and one
        // more scene, the same in every repetition.
        ReleaseThreads(L, SuspendBareThreads(L, kSceneCount));
        if (!StartIdleScenes(world, kSceneCount)) {
            state.SkipWithError("an idle scene did not start");
            return;
        }
        world.host->ClearScenes(false);

        // The simulated engine's journal (a record of every engine call, the
        // file opens of the loads among them) is not the scenes' memory: it
        // is emptied before each reading, keeping its capacity, as the other
        // memory benchmarks do. What it held is reported on its own.
        sim::ClearJournal();
        Usage before = Measure(L);
        std::vector<int> threads = SuspendBareThreads(L, kSceneCount);
        Usage bare = Measure(L) - before;
        ReleaseThreads(L, threads);

        before = Measure(L);
        if (!StartIdleScenes(world, kSceneCount)) {
            state.SkipWithError("an idle scene did not start");
            return;
        }
        Usage withJournal = Measure(L) - before;
        sim::ClearJournal();
        Usage scenes = Measure(L) - before;
        size_t running = 0;
        for (LuaSceneScript* scene : world.host->scenes) {
            if (scene->GetState() == 0 && scene->waits.size() == 1) ++running;
        }
        if (running != static_cast<size_t>(kSceneCount)) {
            state.SkipWithError("not every scene is running and waiting");
            return;
        }

        double n = kSceneCount;
        double threadBytes = bare.Total() / n;
        double sceneBytes = scenes.Total() / n;
        state.counters["thread_bytes"] = threadBytes;
        state.counters["scene_bytes"] = sceneBytes;
        state.counters["scene_lua_bytes"] = scenes.lua / n;
        state.counters["scene_cxx_bytes"] = scenes.cxx / n;
        state.counters["bytes_per_idle_scene"] = sceneBytes - threadBytes;
        state.counters["engine_journal_bytes"] = (withJournal.Total() - scenes.Total()) / n;
    }
}
BENCHMARK(BM_P7_SceneMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- growth over start/finish cycles -------------------------------------------

constexpr int kCycleBatch = 1000;
constexpr int kCycleBatches = 100;  // 100,000 cycles
constexpr int kEdgeBatches = 10;    // batches at either end that are compared

// One scene's life: started, resumed once, finished, deleted.
void RunCycles(BenchWorld& world, int count) {
    for (int i = 0; i < count; ++i) {
        world.host->RunScript("cycle.lua", 0, 0, nullptr);
        world.host->Update();  // resumes: the chunk returns, the scene finishes
        world.host->Update();  // deletes it
    }
}

// The simulated engine keeps a journal and a list of every NotifyDelete; a
// fresh world between batches keeps them from counting as the library's.
void ForgetEngineRecords() {
    sim::ResetWorld();
    sim::SetManualClock(true);
    sim::SetTime(1000);
}

// Growth: the highest reading of live bytes after the last batches minus the
// highest after the first ones. Single readings move by a few KiB without any
// growth (the collector shrinks thread stacks and Lua's buffers depending on
// its phase, so a reading sometimes catches them small); the highest reading
// of a window is the steady size. A Lua table whose dead entries go only when
// it is re-sized (the binder's weak caches are such tables) may also settle
// one size step higher once, depending on how many not yet collected entries
// it held at that moment: tens of bytes, once (80 have been seen). A leak of
// one byte per cycle would show as 90,000 bytes.
void BM_P7_SceneCycles(benchmark::State& state) {
    for (auto _ : state) {
        MemoryWorld world;
        lua_State* L = world.L;
        world.WriteScript("cycle.lua",
                          "GetScene():WaitMilSec(0)\n"
                          "cycles = cycles + 1\n");
        world.SetGlobalNumber("cycles", 0);
        RunCycles(world, kCycleBatch);  // warm-up: tables and caches reach their size
        ForgetEngineRecords();
        std::vector<int64_t> live;    // Lua + C++ after each batch
        live.reserve(kCycleBatches);  // (its own growth would count)
        for (int batch = 0; batch < kCycleBatches; ++batch) {
            RunCycles(world, kCycleBatch);
            ForgetEngineRecords();
            live.push_back(Measure(L).Total());
        }
        if (world.GlobalNumber("cycles") != kCycleBatch * (kCycleBatches + 1) ||
            !world.host->scenes.empty()) {
            state.SkipWithError("not every cycle started, resumed and removed its scene");
            return;
        }
        int64_t first = *std::max_element(live.begin(), live.begin() + kEdgeBatches);
        int64_t last = *std::max_element(live.end() - kEdgeBatches, live.end());
        auto [low, high] = std::minmax_element(live.begin(), live.end());
        state.counters["cycles"] = kCycleBatch * kCycleBatches;
        state.counters["growth_bytes"] = static_cast<double>(last - first);
        state.counters["fluctuation_bytes"] = static_cast<double>(*high - *low);
    }
}
BENCHMARK(BM_P7_SceneCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- bytes per puppet ----------------------------------------------------------------

constexpr int kPuppetCount = 200;

// The usable size of one block of the role allocator (malloc of a LuaPlayer).
double RoleBlockBytes() {
    void* block = std::malloc(sizeof(LuaPlayer));
    double bytes = block ? static_cast<double>(malloc_usable_size(block)) : 0;
    std::free(block);
    return bytes;
}

constexpr char kMakePuppets[] =
    "local rs = GetScene():RoleSetQuery()\n"
    "puppets = {}\n"
    "for i = 1, 200 do puppets[i] = rs:AddPlayer(1, 10 + i, 20, 'puppet') end\n"
    "GetScene():WaitMilSec(2000000000)\n";

void BM_P7_PuppetMemory(benchmark::State& state) {
    for (auto _ : state) {
        MemoryWorld world;
        lua_State* L = world.L;
        world.WriteScript("warm.lua", kMakePuppets);
        world.WriteScript("idle.lua",
                          "GetScene():RoleSetQuery()\nGetScene():WaitMilSec(2000000000)\n");
        world.WriteScript("puppets.lua", kMakePuppets);

        // Warm-up: the role container and the journal reach their size, then
        // the scene's clean-up removes its puppets again.
        world.host->RunScript("warm.lua", 0, 0, nullptr);
        world.host->StopScript("warm.lua", true);
        world.Run("puppets = nil");

        // The same scene without puppets, then with them: the difference is
        // the puppets'.
        world.host->RunScript("idle.lua", 0, 0, nullptr);
        sim::ClearJournal();
        Usage before = Measure(L);
        world.host->StopScript("idle.lua", true);
        size_t rolesBefore = sim::LiveRoleAllocations();
        if (!world.host->RunScript("puppets.lua", 0, 0, nullptr)) {
            state.SkipWithError("the puppet scene did not start");
            return;
        }
        sim::ClearJournal();
        Usage puppets = Measure(L) - before;
        std::string error;
        bool allMade = world.Run(
            "for i = 1, 200 do assert(puppets[i] ~= nil, 'puppet ' .. i .. ' missing') end",
            &error);
        if (!allMade || sim::LiveRoleAllocations() != rolesBefore + kPuppetCount) {
            state.SkipWithError(allMade ? "the role module holds the wrong number of roles"
                                        : error.c_str());
            return;
        }
        double n = kPuppetCount;
        double roleBlock = RoleBlockBytes();
        state.counters["bytes_per_puppet"] = puppets.Total() / n + roleBlock;
        state.counters["puppet_lua_bytes"] = puppets.lua / n;
        state.counters["puppet_cxx_bytes"] = puppets.cxx / n;
        state.counters["puppet_role_block_bytes"] = roleBlock;
    }
}
BENCHMARK(BM_P7_PuppetMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
