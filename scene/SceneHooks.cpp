// Host extension hooks: script methods whose answers only the client has.
// The library's bodies push nothing and answer with no results; a client
// class derived from LuaSceneScript overrides the ones it supports. Each
// method-table row calls its hook through the virtual table.
#include "scene/LuaSceneScript.h"

int LuaSceneScript::WndMgrQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::LuaFunctionQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::ItemSetQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::ItemPackageMgrQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::TimeManagerQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::SendLuaMsg(lua_State*) {
    return 0;
}
int LuaSceneScript::SubWndChangerQuery(lua_State*) {
    return 0;
}
int LuaSceneScript::GetFormatImg(lua_State*) {
    return 0;
}
int LuaSceneScript::TechnologyNumber(lua_State*) {
    return 0;
}
int LuaSceneScript::GetFormatNumberText(lua_State*) {
    return 0;
}
int LuaSceneScript::GetRechargePlatform(lua_State*) {
    return 0;
}
int LuaSceneScript::BuyMonthCard(lua_State*) {
    return 0;
}
int LuaSceneScript::CheckLawlessWord(lua_State*) {
    return 0;
}
int LuaSceneScript::SaveDataToFile(lua_State*) {
    return 0;
}
int LuaSceneScript::ReadDataFromFile(lua_State*) {
    return 0;
}
int LuaSceneScript::OpenInnerWebView(lua_State*) {
    return 0;
}
int LuaSceneScript::QueryQRCodeShopInfoByActivityCenterID(lua_State*) {
    return 0;
}
int LuaSceneScript::GetGetRealUrl(lua_State*) {
    return 0;
}
int LuaSceneScript::GetTotemLuaData(lua_State*) {
    return 0;
}
int LuaSceneScript::SaveImg(lua_State*) {
    return 0;
}
int LuaSceneScript::GuideTipsCall(lua_State*) {
    return 0;
}
int LuaSceneScript::PlayUiSound(lua_State*) {
    return 0;
}
int LuaSceneScript::IsInCrossServer(lua_State*) {
    return 0;
}
int LuaSceneScript::WorldToScreen(lua_State*) {
    return 0;
}
int LuaSceneScript::ScreenToWorld(lua_State*) {
    return 0;
}
int LuaSceneScript::CellToScreen(lua_State*) {
    return 0;
}
int LuaSceneScript::InitResourceLoading_L(lua_State*) {
    return 0;
}
int LuaSceneScript::UpdateWebShare_L(lua_State*) {
    return 0;
}

// Not a hook: always answers with no results and cannot be overridden.
int LuaSceneScript::LuaNetMsgQuery(lua_State*) {
    return 0;
}
