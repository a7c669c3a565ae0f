// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::GetMapIDDoc(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::ChangeSceneColor(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetViewPosition(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetViewPosByCell(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetCtrlView(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetShowNpc(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetShowNpcType(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::GetMarryLines(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::OpenQRCodeShop(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetMapMark(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetPosById(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetCameraScale(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::SetHeroShow(lua_State*) { return 0; }  // SB_PENDING
void LuaSceneScript::GiveViewBack() {}  // SB_PENDING
