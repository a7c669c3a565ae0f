// The role module's questions about the puppets of running scenes.
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"

// One running scene that hides the name settles the answer; a null name gives false.
bool LuaScriptMgr::IsHideRole(const char* roleName) {
    if (roleName == nullptr) return false;
    for (LuaSceneScript* scene : scenes) {
        // A finished scene can stay listed until Update deletes it; this test keeps its roles from
        // counting.
        if (scene->GetState() != LuaSceneScript::kRunning) continue;
        LuaRoleSet* roles = scene->GetRoleSet();
        if (roles != nullptr && roles->HasHiddenRole(roleName)) return true;
    }
    return false;
}

bool LuaScriptMgr::IsCtrlMapViewRole(const char* roleName) {
    if (roleName == nullptr) return false;
    for (LuaSceneScript* scene : scenes) {
        if (scene->GetState() != LuaSceneScript::kRunning) continue;
        LuaRoleSet* roles = scene->GetRoleSet();
        // A scene without a role set is passed over and the search goes on.
        if (roles != nullptr && roles->HasCtrlMapViewRole(roleName)) return true;
    }
    return false;
}
