// A fresh simulated world for one benchmark: the engine reset, the manual
// clock, a temporary working folder (so "script/" is the benchmark's own) and
// the host with its Lua state and the time limit on. Everything is undone at destruction: scenes
// deleted, the host's state closed, the folder removed.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

class LuaScriptMgr;

// The time limit the benchmarks' host runs with: the scene-player's default.
inline constexpr uint32_t kBenchTimeLimitMs = 5000;

class BenchWorld {
public:
    // The clock starts (and stays, until moved) at startMs.
    explicit BenchWorld(uint32_t startMs = 1000);
    ~BenchWorld();

    BenchWorld(const BenchWorld&) = delete;
    BenchWorld& operator=(const BenchWorld&) = delete;

    // Writes script/<name>.
    void WriteScript(const std::string& name, const std::string& text) const;
    // Runs code in the host state; false (with the message) on an error.
    bool Run(const std::string& code, std::string* error = nullptr) const;
    // A global number of the host state (0 when it is not a number).
    double GlobalNumber(const char* name) const;
    void SetGlobalNumber(const char* name, double value) const;

    LuaScriptMgr* host = nullptr;
    lua_State* L = nullptr;
    std::filesystem::path folder;

private:
    std::filesystem::path previous;
};
