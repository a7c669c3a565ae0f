// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

bool LuaScriptMgr::RunScript(const std::string&, unsigned, unsigned, IScriptListener*) { return false; }  // SB_PENDING
void LuaScriptMgr::AddPendingStart(PendingStart&) {}  // SB_PENDING
void LuaScriptMgr::StopScript(const std::string&, bool) {}  // SB_PENDING
void LuaScriptMgr::EndAllMainWaits() {}  // SB_PENDING
void LuaScriptMgr::Update() {}  // SB_PENDING
void LuaScriptMgr::UpdatePendingStarts() {}  // SB_PENDING
bool LuaScriptMgr::RunScriptFunc(const std::string&, const char*, const char*, IScriptListener*, bool) { return false; }  // SB_PENDING
bool LuaScriptMgr::RunScriptFunc2(const std::string&, const char*, int, int, IScriptListener*, bool) { return false; }  // SB_PENDING
void LuaScriptMgr::SetSingleScene(LuaSceneScript*) {}  // SB_PENDING
