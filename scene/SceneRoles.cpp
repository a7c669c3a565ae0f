// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::RoleSetQuery(lua_State*) { return 0; }  // SB_PENDING
LuaRoleSet* LuaSceneScript::GetRoleSet() { return nullptr; }  // SB_PENDING
void LuaSceneScript::ReleaseRoleSet() {}  // SB_PENDING
void LuaSceneScript::DeleteRoleSet() {}  // SB_PENDING
