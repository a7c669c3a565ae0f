// Placeholder bodies until this group of operations is built; every line
// marked SB_PENDING is replaced by the real operation.
#include "scene/LuaSceneScript.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"

void LuaSceneScript::ShowEscInfo() {}  // SB_PENDING
void LuaSceneScript::ShowEffects() {}  // SB_PENDING
void LuaSceneScript::ShowTalkWnd() {}  // SB_PENDING
void LuaScriptMgr::ShowScenes() {}  // SB_PENDING
