#include "binding/ClassBinder.h"
#include "roles/LuaPlayer.h"
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "timers/LuaMyTimer.h"

void RegisterBoundClasses(lua_State* L) {
    ClassBinder<LuaSceneScript>::Register(L);
    // LuaProgress
    // Lua3DMapEffect
    ClassBinder<LuaMyTimer>::Register(L);
    // LuaScreen3DEffect
    // Lua3DMapMergeObj
    // Lua3DMapSingleObj
    ClassBinder<LuaRoleSet>::Register(L);
    ClassBinder<LuaPlayer>::Register(L);
}
