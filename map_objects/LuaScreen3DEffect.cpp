#include "map_objects/LuaScreen3DEffect.h"

#include <cstdint>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"

const char LuaScreen3DEffect::className[] = "LuaScreen3DEffect";

const MethodEntry<LuaScreen3DEffect> LuaScreen3DEffect::methods[] = {
    {"SetFrameByPercent", &LuaScreen3DEffect::SetFrameByPercent},
    {"Clear", &LuaScreen3DEffect::Clear},
    {nullptr, nullptr},
};

LuaScreen3DEffect::~LuaScreen3DEffect() {
    ClassBinder<LuaScreen3DEffect>::Invalidate(this);
}

int LuaScreen3DEffect::SetFrameByPercent(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    const char* part = method_arg::CheckLString(L, 1, nullptr);
    int32_t frame = method_arg::IntegerArg32(L, 2);
    // The low 16 bits, as a signed value.
    int16_t percent = static_cast<int16_t>(static_cast<uint16_t>(method_arg::IntegerArgU32(L, 3)));
    CMyGame3DEffectEx::SetFrameByPercent(part, frame, percent, 100);
    return 0;
}

int LuaScreen3DEffect::Clear(lua_State*) {
    // Through the virtual call, as the engine's own callers do.
    CScreen3DEffect* self = this;
    self->Clear();
    return 0;
}
