// The Lua states the player runs its own input files in (the world file, a
// client file, a case file): each has a memory cap and an instruction budget,
// so that a file which allocates without end or loops for ever gets a clear
// error instead of taking the player down.
//
// The state's allocator data is its StateLimits (or a struct derived from
// it), so every C function of the state finds it with LimitsOf.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "script_host/PatternMatcher.h"

namespace player {

struct StateLimits {
    StateLimits(size_t memoryLimit, long instructionLimit)
        : memoryLimit(memoryLimit), instructionLimit(instructionLimit) {}

    size_t memoryLimit;
    long instructionLimit;
    size_t used = 0;        // bytes the state holds
    long instructions = 0;  // counted by CountedPastLimit
    // For a file read once (the world file, a case file): when its reading
    // must have ended, so that work the instruction count hardly sees (a
    // string table full of collisions) ends too. The default: no deadline.
    std::chrono::steady_clock::time_point deadline{};

    void SetDeadlineFromNow(std::chrono::milliseconds time) {
        deadline = std::chrono::steady_clock::now() + time;
    }
    bool PastDeadline() const {
        return deadline != std::chrono::steady_clock::time_point{} &&
               std::chrono::steady_clock::now() > deadline;
    }
};

// The real time a file read once may take.
inline constexpr std::chrono::milliseconds kReadingTimeLimit{5000};

// Instructions between two calls of the state's count hook.
inline constexpr int kHookEvery = 10'000;

// The state's allocator: refuses growth past the cap (Lua then raises its
// memory error), frees and shrinks as usual.
inline void* CappedAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize) {
    auto* limits = static_cast<StateLimits*>(ud);
    if (newSize == 0) {
        limits->used -= oldSize;
        std::free(ptr);
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > limits->memoryLimit - limits->used) return nullptr;
    void* grown = std::realloc(ptr, newSize);
    if (grown != nullptr) limits->used = limits->used - oldSize + newSize;
    return grown;
}

inline StateLimits* LimitsOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<StateLimits*>(ud);
}

// For the count hook (lua_sethook with LUA_MASKCOUNT and kHookEvery): counts
// one hook's worth of instructions; true once the budget is spent.
inline bool CountedPastLimit(lua_State* L) {
    StateLimits* limits = LimitsOf(L);
    limits->instructions += kHookEvery;
    return limits->instructions > limits->instructionLimit || limits->PastDeadline();
}

// The charge of the library's string and table functions in an input state:
// their steps (a character tried, an element moved) count as instructions,
// one for one, since the count hook never fires inside one C call. Past the
// limit it raises what the state's count hook raises, so a file reports the
// same "runs too long" however its time ran out.
inline void ChargeInputSteps(lua_State* L, void*, uint64_t steps) {
    StateLimits* limits = LimitsOf(L);
    limits->instructions += static_cast<long>(steps);
    if (limits->instructions <= limits->instructionLimit && !limits->PastDeadline()) return;
    if (lua_Hook hook = lua_gethook(L)) hook(L, nullptr);
    luaL_error(L, "the file runs too long (an endless loop?)");
}

inline constexpr sandbox::StepCharge kInputStepCharge{&ChargeInputSteps, nullptr};

// Opens the libraries an input file may use (base, table, string, math) and
// takes away every way to load code or make bytecode (load, loadstring,
// loadfile, dofile, string.dump). The pattern functions, string.rep and
// table.insert/remove are the library's own, which cannot overflow the C
// stack and are charged to the instruction limit. Runs in the state,
// protected; leaves the stack empty.
inline void OpenInputLibraries(lua_State* L) {
    lua_settop(L, 0);
    for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_string, luaopen_math}) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
    }
    lua_settop(L, 0);
    for (const char* name : {"load", "loadstring", "loadfile", "dofile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "string");  // Stack: string
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    sandbox::InstallSafeStringFunctions(L, -1, &kInputStepCharge);
    lua_getglobal(L, "table");  // Stack: string, table
    sandbox::InstallSafeTableFunctions(L, -1, &kInputStepCharge);
    lua_settop(L, 0);
}

}  // namespace player
