// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::InitProgress(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::DeleteProgress(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AddScreenEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::DeleteScreenEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AddEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CleanEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CreateObject(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::GetObject(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CleanObject(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CallAddLuaEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CallDelLuaEffect(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CallCompleteLuaEffect(lua_State*) { return 0; }  // SB_PENDING
void LuaSceneScript::CleanEffects() {}  // SB_PENDING
void LuaSceneScript::CleanObjects() {}  // SB_PENDING
void LuaSceneScript::DeleteScreenEffects() {}  // SB_PENDING
void LuaSceneScript::DeleteProgressBar() {}  // SB_PENDING
int LuaSceneScript::IsKeptEffect(Lua3DMapEffect*) const { return -1; }  // SB_PENDING
