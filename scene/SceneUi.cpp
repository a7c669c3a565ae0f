// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::OpenTalkWnd(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::OpenTalkWndOff_L(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SendMsgLua(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetControlMouse(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetHideCtrl(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetCanUseEsc(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AwardTip(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AftSecCanUseEsc(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SoundPostEvent(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetShakeScreen(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AddButton(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::DelButton(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetDarkScreen(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetLightScreen(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetQutMode(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::OpenInnerWeb(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::CloseInnerWeb(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::LogMyMsg(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::DebugMsg(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::AddMsg(lua_State*) { return 0; }  // SB_PENDING
void LuaSceneScript::DeleteTalkWnd() {}  // SB_PENDING
