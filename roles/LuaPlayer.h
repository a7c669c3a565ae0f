// LuaPlayer is a role puppet: a full engine player role that a scene script
// steers. The scene's role set makes puppets that copy real roles (or are
// built from a look, a cell and a name) and hands them to the role module's
// PlayerSet, which owns them from then on; a script that calls the class
// LuaPlayer itself gets a bare puppet owned by Lua that no container knows.
//
// Both kinds live in storage from the role module's own allocator, zeroed
// before construction, so the engine can delete a puppet like any role.
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "binding/ClassBinder.h"
#include "engine/RoleModule.h"

class LuaMapObjAction;

class LuaPlayer : public CPlayer {
public:
    // The role set's puppet: roleKind 1000.
    LuaPlayer();
    // The script's call form: roleKind stays 0 and the id 0.
    explicit LuaPlayer(lua_State* L);
    // Hands the action to NotifyDelete and destroys it; clears stale userdata.
    ~LuaPlayer() override;

    LuaPlayer(const LuaPlayer&) = delete;
    LuaPlayer& operator=(const LuaPlayer&) = delete;

    // A default-constructed puppet on zeroed storage of the role allocator;
    // null when the allocator refuses.
    static LuaPlayer* Create();
    // "new" and the call form: the same storage, the script constructor.
    static LuaPlayer* LuaNew(lua_State* L);

    // Copies look, face, model face, cell, name, direction, armour, hair,
    // right weapon and misc item of source. Not the id, roleKind or the
    // script-side members. False (and nothing changed) for a null source.
    bool CopyFromRole(CRole* source);

    // Per-frame entries: the engine's versions with a null argument, plus the
    // fade step after Show and the shake step before Process.
    void Show(void* arg) override;
    void Process(void* arg) override;

    // Listener notifications the puppet answers itself.
    void OnListen4() override;
    float GetListenRate() override;  // always 1.0
    void OnListen6() override;

    static const char className[];
    static const MethodEntry<LuaPlayer> methods[];

    // ---- script methods, in method-table order ------------------------------
    // Movement, looks and display.
    int SetPos(lua_State* L);
    int GetPos(lua_State* L);
    int RunTo(lua_State* L);
    int WalkTo(lua_State* L);
    int SetDirection(lua_State* L);
    int SetAction(lua_State* L);
    int SetImmediatelyAction(lua_State* L);
    int SetShow(lua_State* L);
    int GetSex(lua_State* L);
    int BeginShake(lua_State* L);
    int EndShake(lua_State* L);
    int SetArmor(lua_State* L);
    int GetArmor(lua_State* L);
    int SetRWeapon(lua_State* L);
    int SetInstrument(lua_State* L);
    int SetMiscShow(lua_State* L);
    // Speech and drama.
    int NpcCallOut(lua_State* L);
    int SayDrama(lua_State* L);
    int CloseSayDrama(lua_State* L);
    int Say(lua_State* L);
    int SayEx(lua_State* L);
    // Movement, looks and display.
    int AddEffect(lua_State* L);
    int AddPartEffect(lua_State* L);
    int SetZoomPercent(lua_State* L);
    int SetAlaph(lua_State* L);
    int SetLook(lua_State* L);
    int GetLook(lua_State* L);
    int SetHair(lua_State* L);
    int SetFace(lua_State* L);
    int GetFace(lua_State* L);
    int SetModelFace(lua_State* L);
    int GetModelFace(lua_State* L);
    int SetMount(lua_State* L);
    int SetDoubleMount(lua_State* L);
    int StopDoubleMount(lua_State* L);
    int SetDoubleAction(lua_State* L);
    int StopDoubleAction(lua_State* L);
    // Events to the client.
    int SendEvent(lua_State* L);
    // Identity, wedding state and script-side flags.
    int GetId(lua_State* L);
    int GetName(lua_State* L);
    int IsGroom(lua_State* L);
    int IsBride(lua_State* L);
    int SetHide(lua_State* L);
    int SetMapMark(lua_State* L);
    int SetCtrlMapView(lua_State* L);
    int SetType(lua_State* L);
    int GetType(lua_State* L);

    // Script-side members.
    int32_t scriptType = 0;             // "SetType" / "GetType"
    bool hidden = false;                // "SetHide"; the host's IsHideRole
    bool ctrlMapView = false;           // "SetCtrlMapView"; the host's IsCtrlMapViewRole
    LuaMapObjAction* action = nullptr;  // owned; the shake or fade, made on first need

private:
    // The action, created (zero-filled) when there is none yet; null when it
    // cannot be allocated.
    LuaMapObjAction* EnsureAction();
};
