// Lua3DMapEffect: the engine's map effect as a Lua class, and the function
// that creates one and places it at the cell of a world position.
#pragma once

#include <lua.hpp>

#include "binding/ClassBinder.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"

class Lua3DMapEffect : public C3DMapEffect {
public:
    Lua3DMapEffect() = default;
    ~Lua3DMapEffect() override;

    Lua3DMapEffect(const Lua3DMapEffect&) = delete;
    Lua3DMapEffect& operator=(const Lua3DMapEffect&) = delete;

    static const char className[];
    static const MethodEntry<Lua3DMapEffect> methods[];

    // Script methods: exactly three numbers each; no results.
    // Rotate with the first two (the third is required but not read).
    int RotateEffect(lua_State* L);
    // SetScale with the three numbers as they are (no percent conversion).
    int ScaleEffect(lua_State* L);
};

// Creates an effect at worldPos and places it on the cell of that position.
// Returns null when it cannot be allocated or the engine refuses to create it
// (the failed effect is destroyed). Adding it to the map layer is the
// caller's step; from then on the layer owns it.
Lua3DMapEffect* CreateMapEffect(C3_POS worldPos, const char* name, bool playOnce, bool second,
                                bool stateFlag, int extra);
