// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

bool LuaScriptMgr::IsHideRole(const char*) { return false; }  // SB_PENDING
bool LuaScriptMgr::IsCtrlMapViewRole(const char*) { return false; }  // SB_PENDING
