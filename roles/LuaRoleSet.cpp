#include "roles/LuaRoleSet.h"

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/HostServices.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "engine/MapModule.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "roles/LuaPlayer.h"
#include "roles/RoleArgs.h"

const char LuaRoleSet::className[] = "LuaRoleSet";

const MethodEntry<LuaRoleSet> LuaRoleSet::methods[] = {
    {"QueryHero", &LuaRoleSet::QueryHero},
    {"QueryHeroMate", &LuaRoleSet::QueryHeroMate},
    {"QueryTeamMember", &LuaRoleSet::QueryTeamMember},
    {"AddPlayer", &LuaRoleSet::AddPlayer},
    {"GetPlayer", &LuaRoleSet::GetPlayer},
    {"QueryGroomPlayer", &LuaRoleSet::QueryGroomPlayer},
    {"QueryBridePlayer", &LuaRoleSet::QueryBridePlayer},
    {"CreateViewOtherPlayer", &LuaRoleSet::CreateViewOtherPlayer},
    {"SetViewPlayerPosExceptGroomAndBride", &LuaRoleSet::SetViewPlayerPosExceptGroomAndBride},
    {"GetLuaCreatePlayerAmount", &LuaRoleSet::GetLuaCreatePlayerAmount},
    {"CreatPlayerById", &LuaRoleSet::CreatPlayerById},
    {"RealPlayerSay", &LuaRoleSet::RealPlayerSay},
    {nullptr, nullptr},
};

namespace {

// Puppets are always pushed library-owned: PlayerSet owns them.
int PushPuppet(lua_State* L, LuaPlayer* puppet) {
    ClassBinder<LuaPlayer>::Push(L, puppet, false);
    return 1;
}

// The random offset on one axis. The generator is drawn from even for a
// range of 0 (which has no remainder; its offset is 0), so the other axis and
// the other puppets scatter as they would otherwise.
int ScatterOffset(int range, bool negate) {
    int drawn = platform::Rand();
    int offset = range != 0 ? drawn % range : 0;
    return negate ? -offset : offset;
}

}  // namespace

LuaRoleSet::~LuaRoleSet() {
    ClassBinder<LuaRoleSet>::Invalidate(this);
    if (!createdIds.empty()) ReleasePuppets();
}

// The hero and the player set are null while no map is loaded
// (engine/RoleModule.h): every method then answers as for a role that is not
// there (nothing, nil, a count of 0) and makes no puppet, which would have no
// set to live in.

// Only puppets are handed to scripts as LuaPlayer: a remembered id that now
// names some other role (a script chose the id) counts as gone.
LuaPlayer* LuaRoleSet::FindPuppet(uint32_t id) {
    PlayerSet* players = role::GetPlayerSet();
    if (players == nullptr) return nullptr;
    return dynamic_cast<LuaPlayer*>(players->QueryRole(id, false));
}

LuaPlayer* LuaRoleSet::MakeCopy(CRole* source, uint32_t id) {
    PlayerSet* players = role::GetPlayerSet();
    if (source == nullptr || players == nullptr) return nullptr;
    LuaPlayer* puppet = LuaPlayer::Create();
    if (puppet == nullptr) return nullptr;
    puppet->CopyFromRole(source);
    puppet->SetID(id);
    createdIds.push_back(id);
    players->AddRole(puppet);
    return puppet;
}

// ---- the hero and the people around the hero --------------------------------------

int LuaRoleSet::QueryHero(lua_State* L) {
    if (heroPuppetId != 0) {
        LuaPlayer* puppet = FindPuppet(heroPuppetId);
        return puppet != nullptr ? PushPuppet(L, puppet) : 0;
    }
    Hero* hero = role::GetHero();
    if (hero == nullptr || role::GetPlayerSet() == nullptr) return 0;
    // The id is remembered before the copy is made: a failed allocation loses it.
    heroPuppetId = host::NewPlayerId();
    LuaPlayer* puppet = MakeCopy(hero, heroPuppetId);
    return puppet != nullptr ? PushPuppet(L, puppet) : 0;
}

int LuaRoleSet::QueryHeroMate(lua_State* L) {
    if (matePuppetId != 0) {
        LuaPlayer* puppet = FindPuppet(matePuppetId);
        return puppet != nullptr ? PushPuppet(L, puppet) : 0;
    }
    Hero* hero = role::GetHero();
    PlayerSet* players = role::GetPlayerSet();
    if (hero == nullptr || players == nullptr) return 0;
    CRole* mate = players->QueryRoleByName(hero->mateName.c_str(), false, false);
    if (mate == nullptr) return 0;
    matePuppetId = host::NewPlayerId();
    LuaPlayer* puppet = MakeCopy(mate, matePuppetId);
    return puppet != nullptr ? PushPuppet(L, puppet) : 0;
}

// Copies the first of the first two team entries that is not the hero, when
// that member's role is present on the client.
int LuaRoleSet::QueryTeamMember(lua_State* L) {
    if (teamPuppetId != 0) {
        LuaPlayer* puppet = FindPuppet(teamPuppetId);
        return puppet != nullptr ? PushPuppet(L, puppet) : 0;
    }
    Hero* hero = role::GetHero();
    PlayerSet* players = role::GetPlayerSet();
    if (hero == nullptr || players == nullptr) return 0;
    int amount = hero->GetTeamMemberAmount();
    if (amount < 2) {
        host::FileReport("error TeamMember", {report::Int("amount", amount)}, __FILE__, __LINE__);
        return 0;
    }
    const TeamMemberRecord* member = hero->GetTeamMember(0);
    if (member == nullptr) return 0;
    if (member->roleId == hero->GetID()) {
        member = hero->GetTeamMember(1);
        if (member == nullptr) return 0;
    }
    CRole* mate = players->QueryRole(member->roleId, false);
    if (mate == nullptr) return 0;
    teamPuppetId = host::NewPlayerId();
    LuaPlayer* puppet = MakeCopy(mate, teamPuppetId);
    return puppet != nullptr ? PushPuppet(L, puppet) : 0;
}

// ---- new roles and roles by id -----------------------------------------------------

// (look, x, y, name [, id]). The arguments are read before the puppet is
// allocated, so an argument error leaves nothing behind.
int LuaRoleSet::AddPlayer(lua_State* L) {
    int count = lua_gettop(L);
    int look = method_arg::IntegerArg32(L, 1);
    int x = method_arg::IntegerArg32(L, 2);
    int y = method_arg::IntegerArg32(L, 3);
    const char* name = roles::TextArg(L, 4);
    PlayerSet* players = role::GetPlayerSet();
    if (players == nullptr) return 0;

    LuaPlayer* puppet = LuaPlayer::Create();
    if (puppet == nullptr) return 0;
    puppet->CreateByLook(look, true, 0, 0);
    // The basic looks 0 to 9 carry the sex in their parity (the remainder
    // keeps the sign of the look).
    if (look < 10) puppet->sex = look % 2;
    puppet->CRole::SetModelFace(0);
    puppet->roleKind = 1000;
    puppet->SetRolePos(x, y);
    puppet->SetName(name);

    // Another count leaves the id 0.
    uint32_t id = 0;
    if (binding::AcceptArgsEither(L, 4, 5))
        id = count == 5 ? script_num::NumberArgU32(L, 5) : host::NewPlayerId();
    puppet->SetID(id);
    createdIds.push_back(id);
    players->AddRole(puppet);
    return PushPuppet(L, puppet);
}

// Pushes nil for a role scripts may not reach, and for a role that is not a
// puppet (only puppets carry what the LuaPlayer methods use).
int LuaRoleSet::GetPlayer(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const uint32_t id = script_num::NumberArgU32(L, 1);
    PlayerSet* players = role::GetPlayerSet();
    CRole* found = players != nullptr ? players->QueryRole(id, false) : nullptr;
    LuaPlayer* puppet = nullptr;
    if (found != nullptr && found->IsScriptAccessible()) puppet = dynamic_cast<LuaPlayer*>(found);
    return PushPuppet(L, puppet);
}

int LuaRoleSet::CreatPlayerById(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const uint32_t id = script_num::NumberArgU32(L, 1);
    PlayerSet* players = role::GetPlayerSet();
    CRole* source = players != nullptr ? players->QueryRole(id, false) : nullptr;
    if (source == nullptr) return 0;
    LuaPlayer* puppet = MakeCopy(source, host::NewPlayerId());
    return puppet != nullptr ? PushPuppet(L, puppet) : 0;
}

// ---- the wedding couple ---------------------------------------------------------------

int LuaRoleSet::QueryPartner(lua_State* L, uint32_t& partnerPuppetId, bool heroIsPartner,
                             uint32_t partnerId) {
    if (partnerPuppetId != 0) return PushPuppet(L, FindPuppet(partnerPuppetId));
    // The hero's copy stands for the hero's own part of the couple.
    if (heroIsPartner && heroPuppetId != 0) {
        PushPuppet(L, FindPuppet(heroPuppetId));
        partnerPuppetId = heroPuppetId;
        return 1;
    }
    PlayerSet* players = role::GetPlayerSet();
    CRole* partner = players != nullptr ? players->QueryRole(partnerId, true) : nullptr;
    if (partner == nullptr) return 0;
    uint32_t id = host::NewPlayerId();
    LuaPlayer* puppet = MakeCopy(partner, id);
    if (puppet == nullptr) return 0;
    PushPuppet(L, puppet);
    partnerPuppetId = id;
    return 1;
}

int LuaRoleSet::QueryGroomPlayer(lua_State* L) {
    Hero* hero = role::GetHero();
    if (hero == nullptr) return 0;
    return QueryPartner(L, groomPuppetId, hero->IsGroom(), hero->GetGroomId());
}

int LuaRoleSet::QueryBridePlayer(lua_State* L) {
    Hero* hero = role::GetHero();
    if (hero == nullptr) return 0;
    return QueryPartner(L, bridePuppetId, hero->IsBride(), hero->GetBrideId());
}

// ---- the players around the hero ----------------------------------------------------------

// Copies every other player's role present (kind 11) except the hero and the
// couple. Copies have kind 1000, so those made during the walk are not copied
// again.
int LuaRoleSet::CreateViewOtherPlayer(lua_State* L) {
    PlayerSet* players = role::GetPlayerSet();
    int amount = players != nullptr ? players->GetRoleAmount() : 0;
    int count = 0;
    for (int i = 0; i < amount; ++i) {
        CRole* other = players->GetRoleByIndex(i);
        if (other == nullptr || other->roleKind != 11) continue;
        Hero* hero = role::GetHero();
        uint32_t id = other->GetID();
        if (hero != nullptr &&
            (id == hero->GetID() || id == hero->GetGroomId() || id == hero->GetBrideId()))
            continue;
        if (MakeCopy(other, host::NewPlayerId()) == nullptr) return 0;
        ++count;
    }
    lua_pushinteger(L, count);
    return 1;
}

// (ignored, x range, y range, first index): moves the puppets from the first
// index on, except the couple's, to random world points around the origin.
int LuaRoleSet::SetViewPlayerPosExceptGroomAndBride(lua_State* L) {
    if (!binding::ExpectArgs(L, 4)) return 0;
    int xRange = script_num::NumberArg32(L, 2);
    int yRange = script_num::NumberArg32(L, 3);
    int first = script_num::NumberArg32(L, 4);
    if (first < 0 || static_cast<size_t>(first) >= createdIds.size()) return 0;

    PlayerSet* players = role::GetPlayerSet();
    CGameMap* map = map::GetActiveMap();
    if (players == nullptr || map == nullptr) {
        lua_pushinteger(L, 0);
        return 1;
    }
    platform::SeedRand(base::GetTimeMs());
    int count = 0;
    for (size_t i = static_cast<size_t>(first); i < createdIds.size(); ++i) {
        uint32_t id = createdIds[i];
        CRole* puppet = players->QueryRole(id, false);
        if (puppet == nullptr || puppet->roleKind != 1000) continue;
        if (id == groomPuppetId || id == bridePuppetId) continue;
        bool negateX = platform::Rand() % 2 == 1;
        bool negateY = platform::Rand() % 2 == 1;
        int dx = ScatterOffset(xRange, negateX);
        int dy = ScatterOffset(yRange, negateY);
        int cx = 0;
        int cy = 0;
        map->World2Cell(dx, dy, cx, cy);
        puppet->SetCellPos(cx, cy);
        ++count;
    }
    lua_pushinteger(L, count);
    return 1;
}

int LuaRoleSet::GetLuaCreatePlayerAmount(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(createdIds.size()));
    return 1;
}

// ---- speech through a real role ----------------------------------------------------------

// (role id, text, value, x, y [, extra]); extra has no effect.
int LuaRoleSet::RealPlayerSay(lua_State* L) {
    int count = lua_gettop(L);
    if (count != 5 && count != 6) return 1;
    auto roleId = method_arg::IntegerArgU32(L, 1);
    const char* text = roles::TextArg(L, 2);
    int value = method_arg::IntegerArg32(L, 3);
    int x = method_arg::IntegerArg32(L, 4);
    int y = method_arg::IntegerArg32(L, 5);
    if (count == 6) method_arg::IntegerArg32(L, 6);
    PlayerSet* players = role::GetPlayerSet();
    CRole* speaker = players != nullptr ? players->QueryRole(roleId, false) : nullptr;
    if (speaker == nullptr) return 0;
    speaker->SetSayPos(x, y);
    speaker->Say(text, value, 1.0f, false, false, 0, 0);
    return 1;
}

// ---- clean-up and the host's questions ----------------------------------------------------

// Without a player set (no map loaded) the puppets went with the map's
// roles: only the ids are forgotten.
void LuaRoleSet::ReleasePuppets() {
    PlayerSet* players = role::GetPlayerSet();
    if (players != nullptr) {
        for (uint32_t id : createdIds)
            players->DelRole(id, true);
    }
    createdIds.clear();
}

bool LuaRoleSet::HasFlaggedRole(const char* name, bool LuaPlayer::*flag) {
    if (name == nullptr || createdIds.empty()) return false;
    for (uint32_t id : createdIds) {
        LuaPlayer* puppet = FindPuppet(id);
        if (puppet == nullptr || !(puppet->*flag)) continue;
        if (base::StrCompare(static_cast<CRole*>(puppet)->GetName(), name) == 0) return true;
    }
    return false;
}

bool LuaRoleSet::HasHiddenRole(const char* name) {
    return HasFlaggedRole(name, &LuaPlayer::hidden);
}

bool LuaRoleSet::HasCtrlMapViewRole(const char* name) {
    return HasFlaggedRole(name, &LuaPlayer::ctrlMapView);
}
