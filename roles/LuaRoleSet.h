// LuaRoleSet is a scene's factory and memory for role puppets. A script asks
// it for the hero, the spouse, a team mate, the wedding couple, the players
// standing around or a new role; each answer is a puppet registered in the
// role module's PlayerSet under a fresh puppet id. The set remembers what it
// made, so the same question gives the same puppet and the scene's clean-up
// can remove them all.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <vector>

#include "binding/ClassBinder.h"

class CRole;
class LuaPlayer;

class LuaRoleSet {
public:
    LuaRoleSet() = default;
    // Removes the puppets that are still listed (ReleasePuppets). A scene's
    // set has none left by then: the scene's clean-up released them. A set a
    // script made with "new" is deleted by Lua's collector, and its puppets
    // go with it instead of staying in PlayerSet for good.
    virtual ~LuaRoleSet();

    LuaRoleSet(const LuaRoleSet&) = delete;
    LuaRoleSet& operator=(const LuaRoleSet&) = delete;

    static const char className[];
    static const MethodEntry<LuaRoleSet> methods[];

    // A puppet copying source under id, remembered and handed to PlayerSet
    // (which owns it from then on). Null when the role allocator refuses.
    LuaPlayer* MakeCopy(CRole* source, uint32_t id);

    // ---- script methods, in method-table order ------------------------------
    int QueryHero(lua_State* L);
    int QueryHeroMate(lua_State* L);
    int QueryTeamMember(lua_State* L);
    int AddPlayer(lua_State* L);
    int GetPlayer(lua_State* L);
    int QueryGroomPlayer(lua_State* L);
    int QueryBridePlayer(lua_State* L);
    int CreateViewOtherPlayer(lua_State* L);
    int SetViewPlayerPosExceptGroomAndBride(lua_State* L);
    int GetLuaCreatePlayerAmount(lua_State* L);
    int CreatPlayerById(lua_State* L);
    int RealPlayerSay(lua_State* L);

    // Removes and destroys every puppet this set made (scene clean-up) and
    // forgets their ids; the remembered hero, mate, team, groom and bride ids
    // stay as they are.
    void ReleasePuppets();
    // True when a puppet this set made still exists, bears that name and was
    // hidden ("SetHide"). False for a null name.
    bool HasHiddenRole(const char* name);
    // The same for map-view control ("SetCtrlMapView").
    bool HasCtrlMapViewRole(const char* name);

    // Members, in order.
    uint32_t heroPuppetId = 0;
    uint32_t matePuppetId = 0;
    uint32_t teamPuppetId = 0;
    std::vector<uint32_t> createdIds;  // every puppet made, in order
    uint32_t groomPuppetId = 0;
    uint32_t bridePuppetId = 0;

private:
    // The puppet of a remembered id; null when it is gone.
    static LuaPlayer* FindPuppet(uint32_t id);
    // The groom and bride queries; heroIsPartner and partnerId come from the hero.
    int QueryPartner(lua_State* L, uint32_t& partnerPuppetId, bool heroIsPartner,
                     uint32_t partnerId);
    bool HasFlaggedRole(const char* name, bool LuaPlayer::*flag);
};
