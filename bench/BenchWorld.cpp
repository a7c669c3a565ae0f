#include "BenchWorld.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "engine/sim/Sim.h"
#include "script_host/LuaScriptMgr.h"

BenchWorld::BenchWorld(uint32_t startMs) {
    sim::ResetWorld();
    sim::SetManualClock(true);
    sim::SetTime(startMs);
    previous = std::filesystem::current_path();
    folder = std::filesystem::temp_directory_path() /
             ("scriptbridge-bench-" + std::to_string(static_cast<long>(::getpid())));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder / "script");
    std::filesystem::current_path(folder);
    host = LuaScriptMgr::GetInstance();
    // As the scene-player runs scenes: every run's real time is watched, so
    // the figures include what the time limit costs.
    host->SetTimeLimit(kBenchTimeLimitMs);
    L = host->GetLuaState();
}

BenchWorld::~BenchWorld() {
    host->ClearScenes(true);
    host->SetTimeLimit(0);
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    sim::ResetWorld();
}

void BenchWorld::WriteScript(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so a script can be loaded
    // immediately; a failed write goes unreported.
    std::ofstream(folder / "script" / name, std::ios::binary) << text;
}

bool BenchWorld::Run(const std::string& code, std::string* error) const {
    int top = lua_gettop(L);
    int status = luaL_loadbuffer(L, code.data(), code.size(), "=bench");
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status != 0 && error != nullptr) {
        // Null for an error value such as a table: error({}) yields "(error)". The text is copied
        // before lua_settop drops it.
        const char* text = lua_tostring(L, -1);
        *error = text ? text : "(error)";
    }
    lua_settop(L, top);
    return status == 0;
}

double BenchWorld::GlobalNumber(const char* name) const {
    lua_getglobal(L, name);
    // Numeric strings count too: "12" gives 12.
    double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    return value;
}

void BenchWorld::SetGlobalNumber(const char* name, double value) const {
    lua_pushnumber(L, value);
    lua_setglobal(L, name);
}
