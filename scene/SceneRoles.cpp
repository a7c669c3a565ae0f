// The scene's role set: made on first use, its puppets removed at clean-up,
// deleted with the scene.
#include <new>

#include "binding/Ownership.h"
#include "engine/BaseServices.h"
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"

int LuaSceneScript::RoleSetQuery(lua_State* L) {
    ClassBinder<LuaRoleSet>::Push(L, GetRoleSet(), false);  // nil when it cannot be made
    return 1;
}

LuaRoleSet* LuaSceneScript::GetRoleSet() {
    if (roleSet == nullptr) roleSet = new (std::nothrow) LuaRoleSet();
    return roleSet;
}

void LuaSceneScript::ReleaseRoleSet() {
    if (roleSet != nullptr) roleSet->ReleasePuppets();
}

void LuaSceneScript::DeleteRoleSet() {
    binding::DeleteOwned(roleSet);
    roleSet = nullptr;
}
