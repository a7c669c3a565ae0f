// The five global functions of the host's Lua state: "RunScript",
// "StopScript", "GetScene", "Random" and "GET_STR_LUA". Each reaches the host
// through its process-wide instance.
#include <string>

#include "binding/ArgCount.h"
#include "binding/LuaBoundary.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "engine/GameData.h"
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/MistakeObserver.h"

namespace {

std::string CheckText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// RunScript(file, repeatCount, repeatInterval): starts a new scene without a
// listener; its first run happens inside this call. The outcome is not
// returned. One result, nothing pushed.
int GlobalRunScript(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    std::string fileName = CheckText(L, 1);
    unsigned repeatCount = script_num::IntegerArgU32(L, 2);
    unsigned repeatInterval = script_num::IntegerArgU32(L, 3);
    host::RunScriptCaller caller(L);  // a file it cannot find names this call
    LuaScriptMgr::GetInstance()->RunScript(fileName, repeatCount, repeatInterval, nullptr);
    return 1;
}

// StopScript(file): finishes every scene of that file; the next Update
// deletes them. When that finishes the caller's own scene, the caller runs
// on to its next wait, as it does after the scene's Stop. One result, nothing
// pushed.
int GlobalStopScript(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    std::string fileName = CheckText(L, 1);
    // remove false: no scene is deleted here, the caller's own included
    LuaScriptMgr::GetInstance()->StopScript(fileName, false);
    return 1;
}

// GetScene(): the scene that owns the calling thread, as a library-owned
// object. From a thread of no scene: one result, nothing pushed.
int GlobalGetScene(lua_State* L) {
    LuaSceneScript* scene = LuaScriptMgr::GetInstance()->FindSceneByState(L);
    if (scene != nullptr) ClassBinder<LuaSceneScript>::Push(L, scene, false);
    return 1;
}

int GlobalRandom(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int low = script_num::IntegerArg32(L, 1);
    int high = script_num::IntegerArg32(L, 2);
    lua_pushinteger(L, static_cast<int32_t>(base::RandomBetween(low, high)));
    return 1;
}

// GET_STR_LUA(id): the localised text, nil when the table has none.
int GlobalGetStrLua(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int id = script_num::IntegerArg32(L, 1);
    const char* text = gamedata::GetStringTableText(id, __FILE__, __LINE__);
    if (text != nullptr) {
        lua_pushstring(L, text);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

}  // namespace

// Each function turns a standard C++ exception into a Lua error at its
// boundary (a scene started by RunScript allocates, and so do the texts).
void RegisterGlobalFunctions(lua_State* L) {
    lua_register(L, "RunScript", binding::Guarded<GlobalRunScript>);
    lua_register(L, "StopScript", binding::Guarded<GlobalStopScript>);
    lua_register(L, "GetScene", binding::Guarded<GlobalGetScene>);
    lua_register(L, "Random", binding::Guarded<GlobalRandom>);
    lua_register(L, "GET_STR_LUA", binding::Guarded<GlobalGetStrLua>);
}
