/*
 * Exposes rotation and scaling of a map effect to Lua and builds such effects for C++ callers. The
 * script methods check the argument count, convert the numbers to float and pass them to the
 * engine base class. CreateMapEffect returns an effect that is not yet on a layer.
 */
#include "map_objects/Lua3DMapEffect.h"

#include <new>

#include "binding/ArgCount.h"
#include "binding/Ownership.h"
#include "engine/BaseServices.h"

const char Lua3DMapEffect::className[] = "Lua3DMapEffect";

const MethodEntry<Lua3DMapEffect> Lua3DMapEffect::methods[] = {
    {"RotateEffect", &Lua3DMapEffect::RotateEffect},
    {"ScaleEffect", &Lua3DMapEffect::ScaleEffect},
    {nullptr, nullptr},
};

Lua3DMapEffect::~Lua3DMapEffect() {
    ClassBinder<Lua3DMapEffect>::Invalidate(this);
}

int Lua3DMapEffect::RotateEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    Rotate(static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2)));
    return 0;
}

int Lua3DMapEffect::ScaleEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    SetScale(static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2)),
             static_cast<float>(lua_tonumber(L, 3)));
    return 0;
}

Lua3DMapEffect* CreateMapEffect(C3_POS worldPos, const char* name, bool playOnce, bool second,
                                bool stateFlag, int extra) {
    Lua3DMapEffect* effect = new (std::nothrow) Lua3DMapEffect();
    if (effect == nullptr) return nullptr;
    // Create reports failure with 0. The object exists by then, so it has to be deleted before
    // null is returned.
    if (effect->Create(&worldPos, name, playOnce, second, extra, 0, false) == 0) {
        binding::DeleteOwned(effect);
        return nullptr;
    }
    CGameMap* map = map::GetActiveMap();
    // With no active map the effect is still returned, but no cell is set here.
    if (map != nullptr) {
        int cx = 0;
        int cy = 0;
        map->World2Cell(worldPos.x, worldPos.y, cx, cy);
        effect->SetCellPos(cx, cy);
    }
    effect->SetStateFlag(stateFlag);
    return effect;
}
