// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

int LuaSceneScript::DoFileNew(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::DoFileEx(lua_State*) { return 0; }  // SB_PENDING
int LuaSceneScript::GetRootPath(lua_State*) { return 0; }  // SB_PENDING
bool LuaSceneScript::LoadSceneFile(const std::string&, unsigned, unsigned, IScriptListener*, bool) { return false; }  // SB_PENDING
int LuaSceneScript::LoadScriptChunk(const char*) { return 0; }  // SB_PENDING
const char* LuaSceneScript::ResolveScriptPath(const char*) { return nullptr; }  // SB_PENDING
