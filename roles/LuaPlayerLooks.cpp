// Puppet methods that change how a puppet looks and how it is shown: body,
// face and hair, equipment, effects, zoom, visibility and fading.
#include <string>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "map_objects/LuaMapObjAction.h"
#include "roles/LuaPlayer.h"
#include "roles/RoleArgs.h"

namespace {

// The body parts "AddPartEffect" accepts; no other number is a part.
const char* PartName(int part) {
    switch (part) {
        case 1:
            return "armet";
        case 3:
            return "body";
        case 5:
            return "r_weapon";
        case 6:
            return "l_weapon";
        case 7:
            return "mount";
        case 35:
            return "misc";
        default:
            return nullptr;
    }
}

}  // namespace

// ---- visibility -----------------------------------------------------------------------

// With a nonzero second argument the target is the game's role that bears the
// puppet's name, not the puppet.
int LuaPlayer::SetShow(lua_State* L) {
    int count = lua_gettop(L);
    if (count != 1 && count != 2) return 0;
    bool show = method_arg::IntegerArg32(L, 1) != 0;
    CRole* target = this;
    if (count == 2 && method_arg::IntegerArg32(L, 2) != 0) {
        PlayerSet* players = role::GetPlayerSet();
        target =
            players != nullptr ? players->QueryRoleByName(CRole::GetName(), false, false) : nullptr;
        if (target == nullptr) return 0;
    }
    target->SetShow(show);
    return 1;
}

int LuaPlayer::SetAlaph(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int duration = method_arg::IntegerArg32(L, 1);
    bool fadeOut = method_arg::IntegerArg32(L, 2) != 0;
    if (LuaMapObjAction* fade = EnsureAction()) fade->StartFade(this, 2, duration, fadeOut);
    fadeFlag = fadeOut ? 1 : 0;
    return 0;
}

int LuaPlayer::SetZoomPercent(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetZoomPercent(method_arg::IntegerArg32(L, 1), 0, 0);
    return 1;
}

// ---- body, face and hair ----------------------------------------------------------

int LuaPlayer::GetSex(lua_State* L) {
    lua_pushinteger(L, sex);
    return 1;
}

int LuaPlayer::SetLook(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetLook(method_arg::IntegerArg32(L, 1), 0);
    return 0;
}

int LuaPlayer::GetLook(lua_State* L) {
    lua_pushinteger(L, look);
    return 1;
}

int LuaPlayer::SetHair(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetHair(static_cast<uint16_t>(method_arg::IntegerArg32(L, 1)));
    return 0;
}

// The model face is set again so that the model shows it with the new face.
int LuaPlayer::SetFace(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetFace(static_cast<uint16_t>(method_arg::IntegerArg32(L, 1)));
    CRole::SetModelFace(CRole::GetModelFace());
    return 0;
}

int LuaPlayer::GetFace(lua_State* L) {
    lua_pushinteger(L, face);
    return 1;
}

int LuaPlayer::SetModelFace(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetModelFace(static_cast<uint16_t>(method_arg::IntegerArg32(L, 1)));
    return 0;
}

int LuaPlayer::GetModelFace(lua_State* L) {
    lua_pushinteger(L, CRole::GetModelFace());
    return 1;
}

// ---- equipment ------------------------------------------------------------------------

int LuaPlayer::SetArmor(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetArmor(method_arg::IntegerArgU32(L, 1));
    return 1;
}

int LuaPlayer::GetArmor(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(armorType));
    return 1;
}

int LuaPlayer::SetRWeapon(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetRWeapon(method_arg::IntegerArgU32(L, 1));
    return 1;
}

int LuaPlayer::SetInstrument(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetInstrument(method_arg::IntegerArg32(L, 1));
    return 1;
}

int LuaPlayer::SetMiscShow(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    ShowMisc(method_arg::IntegerArg32(L, 1) != 0 ? miscType : 0);
    return 1;
}

// ---- effects ----------------------------------------------------------------------------

int LuaPlayer::AddEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    size_t length = 0;
    const char* name = method_arg::CheckLString(L, 1, &length);
    AddRoleEffect(std::string(name, length), GetDir(), 0);
    return 0;
}

// Pushes the part's handle as a light userdata (possibly null); scripts only
// hold it.
int LuaPlayer::AddPartEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const char* effect = roles::TextArg(L, 1);
    int part = method_arg::IntegerArg32(L, 2);
    const char* partName = PartName(part);
    if (body == nullptr || partName == nullptr) return 0;
    body->AddPartEffect(part, effect);
    CRolePartSet* parts = body->GetPartSet();
    lua_pushlightuserdata(L, parts != nullptr ? parts->FindPart(partName) : nullptr);
    return 1;
}
