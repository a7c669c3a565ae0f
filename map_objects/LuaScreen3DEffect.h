// LuaScreen3DEffect: the engine's screen-space effect as a Lua class. A scene
// owns its screen effects (AddScreenEffect) and draws them every frame.
#pragma once

#include <lua.hpp>

#include "binding/ClassBinder.h"
#include "engine/GameBase.h"

class LuaScreen3DEffect : public CScreen3DEffect {
public:
    LuaScreen3DEffect() = default;
    ~LuaScreen3DEffect() override;

    LuaScreen3DEffect(const LuaScreen3DEffect&) = delete;
    LuaScreen3DEffect& operator=(const LuaScreen3DEffect&) = delete;

    static const char className[];
    static const MethodEntry<LuaScreen3DEffect> methods[];

    // Script methods; no results.
    // Exactly a text and two integers: the engine's SetFrameByPercent with the
    // text, the first integer, the low 16 bits of the second, and 100.
    int SetFrameByPercent(lua_State* L);
    // Any arguments: the effect's Clear.
    int Clear(lua_State* L);

    using CScreen3DEffect::Clear;
};
