#include "timers/LuaMyTimer.h"

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"

const char LuaMyTimer::className[] = "LuaMyTimer";

// The null pair closes the table, so new entries go above it.
const MethodEntry<LuaMyTimer> LuaMyTimer::methods[] = {
    {"Update", &LuaMyTimer::Update},
    {"IsTimeOut", &LuaMyTimer::IsTimeOut},
    {"ToNextTime", &LuaMyTimer::ToNextTime},
    {"Startup", &LuaMyTimer::Startup},
    {"Clear", &LuaMyTimer::Clear},
    {"IsActive", &LuaMyTimer::IsActive},
    {"GetInterval", &LuaMyTimer::GetInterval},
    {"GetLeaveTime", &LuaMyTimer::GetLeaveTime},
    {"GetPassTime", &LuaMyTimer::GetPassTime},
    {nullptr, nullptr},
};

// Tells the binder while the CMyTimer part still exists, since base classes are destroyed after
// this body.
LuaMyTimer::~LuaMyTimer() {
    ClassBinder<LuaMyTimer>::Invalidate(this);
}

void LuaMyTimer::RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
    ClassBinder<LuaMyTimer>::RegisterMethods(L, tableIndex, dispatcher);
}

int LuaMyTimer::Update(lua_State*) {
    // The qualifier is needed: a plain Update() would find this class's own one, which hides the
    // base's.
    CMyTimer::Update();
    return 0;
}

// The tests answer with the integers 1 and 0, not booleans: scripts compare
// them with 1.
int LuaMyTimer::IsTimeOut(lua_State* L) {
    lua_pushinteger(L, CMyTimer::IsTimeOut() ? 1 : 0);
    return 1;
}

int LuaMyTimer::ToNextTime(lua_State* L) {
    lua_pushinteger(L, CMyTimer::ToNextTime() ? 1 : 0);
    return 1;
}

int LuaMyTimer::Startup(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CMyTimer::Startup(method_arg::IntegerArgU32(L, 1));
    return 0;
}

int LuaMyTimer::Clear(lua_State*) {
    CMyTimer::Clear();
    return 0;
}

int LuaMyTimer::IsActive(lua_State* L) {
    // A startTime of zero counts as not running.
    lua_pushinteger(L, startTime != 0 ? 1 : 0);
    return 1;
}

int LuaMyTimer::GetInterval(lua_State* L) {
    // The cast makes the value a signed 32-bit one: 4294967295 would reach the script as -1.
    lua_pushinteger(L, static_cast<int32_t>(CMyTimer::GetInterval()));
    return 1;
}

int LuaMyTimer::GetLeaveTime(lua_State* L) {
    lua_pushinteger(L, static_cast<int32_t>(CMyTimer::GetLeaveTime()));
    return 1;
}

int LuaMyTimer::GetPassTime(lua_State* L) {
    lua_pushinteger(L, static_cast<int32_t>(CMyTimer::GetPassTime()));
    return 1;
}

// ---------------------------------------------------------------------------

const char CLuaTimeManager::className[] = "CLuaTimeManager";

const MethodEntry<CLuaTimeManager> CLuaTimeManager::methods[] = {
    {"GetCurServerSec", &CLuaTimeManager::GetCurServerSec},
    {"GetCurServerData", &CLuaTimeManager::GetCurServerData},
    {nullptr, nullptr},
};

CLuaTimeManager::~CLuaTimeManager() {
    ClassBinder<CLuaTimeManager>::Invalidate(this);
}

void CLuaTimeManager::RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
    ClassBinder<CLuaTimeManager>::RegisterMethods(L, tableIndex, dispatcher);
}

// The optional first argument must be an integer; it is not otherwise used.
int CLuaTimeManager::GetCurServerSec(lua_State* L) {
    if (lua_gettop(L) >= 1) method_arg::IntegerArg32(L, 1);
    lua_pushnumber(L, static_cast<lua_Number>(base::GetServerTime()));
    return 1;
}

int CLuaTimeManager::GetCurServerData(lua_State* L) {
    if (lua_gettop(L) >= 1) method_arg::IntegerArg32(L, 1);
    const std::tm* date = base::GetServerDate();
    if (date == nullptr) return 0;
    lua_pushinteger(L, date->tm_year + 1900);
    lua_pushinteger(L, date->tm_mon + 1);
    lua_pushinteger(L, date->tm_mday);
    lua_pushinteger(L, date->tm_hour);
    lua_pushinteger(L, date->tm_min);
    lua_pushinteger(L, date->tm_sec);
    return 6;
}
