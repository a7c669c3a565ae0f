// How the host fills a new Lua state; internal to the library.
#pragma once

#include <lua.hpp>

// The five global functions, in order: "RunScript", "StopScript", "GetScene",
// "Random", "GET_STR_LUA".
void RegisterGlobalFunctions(lua_State* L);

// The bound classes, in order: LuaSceneScript, LuaProgress, Lua3DMapEffect,
// LuaMyTimer, LuaScreen3DEffect, Lua3DMapMergeObj, Lua3DMapSingleObj,
// LuaRoleSet, LuaPlayer.
void RegisterBoundClasses(lua_State* L);
