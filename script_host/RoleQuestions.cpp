// The role module's questions about the puppets of running scenes.
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "script_host/HostEntry.h"
#include "script_host/LuaScriptMgr.h"

bool LuaScriptMgr::IsHideRole(const char* roleName) {
    SB_HOST_ENTRY(IsHideRole(roleName));
    return host_entry::Guarded("IsHideRole", false, [&]() -> bool {
        if (roleName == nullptr) return false;
        for (LuaSceneScript* scene : scenes) {
            if (scene->GetState() != LuaSceneScript::kRunning) continue;
            LuaRoleSet* roles = scene->GetRoleSet();
            if (roles != nullptr && roles->HasHiddenRole(roleName)) return true;
        }
        return false;
    });
}

bool LuaScriptMgr::IsCtrlMapViewRole(const char* roleName) {
    SB_HOST_ENTRY(IsCtrlMapViewRole(roleName));
    return host_entry::Guarded("IsCtrlMapViewRole", false, [&]() -> bool {
        if (roleName == nullptr) return false;
        for (LuaSceneScript* scene : scenes) {
            if (scene->GetState() != LuaSceneScript::kRunning) continue;
            LuaRoleSet* roles = scene->GetRoleSet();
            if (roles != nullptr && roles->HasCtrlMapViewRole(roleName)) return true;
        }
        return false;
    });
}
