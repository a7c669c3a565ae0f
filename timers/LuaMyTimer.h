// Scripted timers and the server clock.
#pragma once

#include <lua.hpp>

#include "binding/ClassBinder.h"
#include "binding/Export.h"
#include "engine/BaseServices.h"

// A script-visible millisecond timer. Made by a scene's CreateTimer (owned by
// the scene), by a script's "new" (owned by Lua), or by the client.
class SCRIPTBRIDGE_API LuaMyTimer : public CMyTimer {
public:
    LuaMyTimer() = default;
    LuaMyTimer(const LuaMyTimer&) = default;
    LuaMyTimer& operator=(const LuaMyTimer&) = default;
    virtual ~LuaMyTimer();

    static const char className[];
    static const MethodEntry<LuaMyTimer> methods[];
    static const char* GetClassName() { return className; }
    static void RegisterMethods(lua_State* L, int tableIndex,
                                lua_CFunction dispatcher = ClassBinder<LuaMyTimer>::CallMethod);

    // Script methods; each answers with the number of results pushed.
    int Update(lua_State* L);
    int IsTimeOut(lua_State* L);
    int ToNextTime(lua_State* L);
    int Startup(lua_State* L);
    int Clear(lua_State* L);
    int IsActive(lua_State* L);
    int GetInterval(lua_State* L);
    int GetLeaveTime(lua_State* L);
    int GetPassTime(lua_State* L);
};

// The game server's clock for scripts. The library never creates or registers
// one; the client does.
class SCRIPTBRIDGE_API CLuaTimeManager {
public:
    CLuaTimeManager() = default;
    CLuaTimeManager(const CLuaTimeManager&) {}
    CLuaTimeManager& operator=(const CLuaTimeManager&) { return *this; }
    virtual ~CLuaTimeManager();

    static const char className[];
    static const MethodEntry<CLuaTimeManager> methods[];
    static const char* GetClassName() { return className; }
    static void RegisterMethods(
        lua_State* L, int tableIndex,
        lua_CFunction dispatcher = ClassBinder<CLuaTimeManager>::CallMethod);

    // The server time in seconds.
    int GetCurServerSec(lua_State* L);
    // Year, month, day, hour, minute, second; nothing when the date is unknown.
    int GetCurServerData(lua_State* L);
};
