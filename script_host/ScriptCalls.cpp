// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaScriptMgr::GetInt(const char*) { return 0; }  // SB_PENDING
unsigned int LuaScriptMgr::GetUInt(const char*) { return 0; }  // SB_PENDING
std::string LuaScriptMgr::GetStr(const char*) { return {}; }  // SB_PENDING
void LuaScriptMgr::SetGlobalInt(const char*, int) {}  // SB_PENDING
void LuaScriptMgr::SetActionType(int) {}  // SB_PENDING
bool LuaScriptMgr::OnKeyUp(uint32_t, int) { return false; }  // SB_PENDING
bool LuaScriptMgr::NotifyCreatePlayer() { return false; }  // SB_PENDING
void LuaScriptMgr::OnClickLuaButton(int) {}  // SB_PENDING
