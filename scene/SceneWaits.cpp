// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::Stop(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::OnStepEnd(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AllWaitMilSec(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::WaitMilSec(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AddMainWaitMilSec(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::EndWaitMain(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetCallProcessTimerMil(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CreateTimer(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetCurStep(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::GetCurStep(lua_State*) { return 0; }  // SB_PENDING
void LuaSceneScript::UpdateAllWait(int, const uint32_t&) {}  // SB_PENDING
bool LuaSceneScript::SendAwardTip(bool) { return false; }  // SB_PENDING
