// Puppet methods that move a puppet, play its actions, mount it, shake it and
// run double actions with a partner.
#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/ScriptNumbers.h"
#include "map_objects/LuaMapObjAction.h"
#include "roles/LuaPlayer.h"
#include "roles/RoleArgs.h"

namespace {

// A walk (3) or run (4) command to a cell.
void MoveTo(CRole& role, int kind, int x, int y) {
    // The puppet is not moved here: the command only names the kind of move and the target cell,
    // and SetCommand takes it from there. The target is passed on as the script gave it, with no
    // range check.
    RoleCommand command;
    command.kind = kind;
    command.kindHigh = 0;
    command.targetX = x;
    command.targetY = y;
    role.SetCommand(command);
}

// The partner of a double action; null when it is not present.
CRole* FindPartner(uint32_t partnerId) {
    PlayerSet* players = role::GetPlayerSet();
    // A missing player set and an unknown id both give null, so callers need a single test before
    // they use the partner.
    return players != nullptr ? players->QueryRole(partnerId, false) : nullptr;
}

// Stages 3 and 4 of a double action, each told to a fresh game interface.
void StartDoubleAction(uint32_t roleId, const CRole& partner, int kind, uint16_t value) {
    // The partner's direction is read again for the second call, so a turn made during stage 3
    // would show in stage 4.
    role::GetGameInterface()->StartDoubleAction(roleId, partner.GetID(), kind, 3, value,
                                                partner.GetDir());
    role::GetGameInterface()->StartDoubleAction(roleId, partner.GetID(), kind, 4, value,
                                                partner.GetDir());
}

}  // namespace

// ---- position and direction -----------------------------------------------------

int LuaPlayer::SetPos(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int x = method_arg::IntegerArg32(L, 1);
    int y = method_arg::IntegerArg32(L, 2);
    SetRolePos(x, y);
    return 1;
}

int LuaPlayer::GetPos(lua_State* L) {
    int x = 0;
    int y = 0;
    GetCellPos(x, y);
    // x is pushed first, so a script reads them in the order x, y: a puppet on cell (12, 30)
    // returns 12, then 30.
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    return 2;
}

int LuaPlayer::RunTo(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int x = method_arg::IntegerArg32(L, 1);
    int y = method_arg::IntegerArg32(L, 2);
    MoveTo(*this, 4, x, y);
    return 1;
}

int LuaPlayer::WalkTo(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int x = method_arg::IntegerArg32(L, 1);
    int y = method_arg::IntegerArg32(L, 2);
    MoveTo(*this, 3, x, y);
    return 1;
}

int LuaPlayer::SetDirection(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    SetDir(method_arg::IntegerArg32(L, 1), 0);
    return 1;
}

// ---- actions ------------------------------------------------------------------------

int LuaPlayer::SetAction(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    RoleCommand command;
    command.kind = 6;
    command.kindHigh = 0;
    command.action = method_arg::IntegerArg32(L, 1);
    command.direction = GetDir();
    SetCommand(command);
    return 1;
}

int LuaPlayer::SetImmediatelyAction(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int actionNumber = method_arg::IntegerArg32(L, 1);
    ResetAction(0, 0);
    PlayAction(actionNumber, -1, 0, 0, 0, -1);
    return 1;
}

// ---- shaking ------------------------------------------------------------------------

int LuaPlayer::BeginShake(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int amplitude = method_arg::IntegerArg32(L, 1);
    if (LuaMapObjAction* shake = EnsureAction()) shake->StartShake(this, 1, amplitude);
    return 1;
}

int LuaPlayer::EndShake(lua_State*) {
    // EnsureAction is not used here, since a puppet without an action has nothing to stop. The
    // object itself is kept for the next shake or fade.
    if (action != nullptr) action->StopShake();
    return 0;
}

// ---- mounts and double actions -------------------------------------------------------

int LuaPlayer::SetMount(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole::SetMount(method_arg::IntegerArg32(L, 1), true);
    return 0;
}

int LuaPlayer::SetDoubleMount(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    uint32_t partnerId = script_num::NumberArgU32(L, 1);
    auto value = static_cast<uint16_t>(script_num::NumberArg64(L, 2));
    int mount = method_arg::IntegerArg32(L, 3);
    CRole* partner = FindPartner(partnerId);
    if (partner == nullptr) return 0;
    CRole::SetMount(mount, true);
    StartDoubleAction(GetID(), *partner, 1, value);
    return 0;
}

int LuaPlayer::StopDoubleMount(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    CRole* partner = FindPartner(script_num::NumberArgU32(L, 1));
    // With the partner gone the method ends here and the puppet keeps its mount; SetMount with 0
    // takes it off without needing a partner.
    if (partner == nullptr) return 0;
    role::GetGameInterface()->StopDoubleAction(GetID(), partner->GetID(), 1, partner->GetDir());
    CRole::SetMount(0, true);
    return 0;
}

int LuaPlayer::SetDoubleAction(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    uint32_t partnerId = script_num::NumberArgU32(L, 1);
    int kind = script_num::NumberArg32(L, 2);
    auto value = static_cast<uint16_t>(method_arg::IntegerArg32(L, 3));
    CRole* partner = FindPartner(partnerId);
    if (partner == nullptr) return 0;
    StartDoubleAction(GetID(), *partner, kind, value);
    return 0;
}

int LuaPlayer::StopDoubleAction(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    uint32_t partnerId = script_num::NumberArgU32(L, 1);
    int kind = script_num::NumberArg32(L, 2);
    CRole* partner = FindPartner(partnerId);
    if (partner == nullptr) return 0;
    // One call ends what took two stages to start. The puppet does not remember the kind, so the
    // script has to pass the one it gave to SetDoubleAction.
    role::GetGameInterface()->StopDoubleAction(GetID(), partner->GetID(), kind, partner->GetDir());
    return 0;
}
