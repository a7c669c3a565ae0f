/*
 * Binds nine classes to one Lua state by calling ClassBinder's Register for each in turn, from
 * LuaSceneScript to LuaPlayer. A further class needs its header included above and its own line in
 * RegisterBoundClasses, since nothing here discovers classes by itself.
 */
#include "binding/ClassBinder.h"
#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "roles/LuaPlayer.h"
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "timers/LuaMyTimer.h"

void RegisterBoundClasses(lua_State* L) {
    ClassBinder<LuaSceneScript>::Register(L);
    ClassBinder<LuaProgress>::Register(L);
    ClassBinder<Lua3DMapEffect>::Register(L);
    ClassBinder<LuaMyTimer>::Register(L);
    ClassBinder<LuaScreen3DEffect>::Register(L);
    ClassBinder<Lua3DMapMergeObj>::Register(L);
    ClassBinder<Lua3DMapSingleObj>::Register(L);
    ClassBinder<LuaRoleSet>::Register(L);
    ClassBinder<LuaPlayer>::Register(L);
}
