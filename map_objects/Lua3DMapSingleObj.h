// Lua3DMapSingleObj: a terrain item drawn from an animation file, visible to
// Lua, that can shake; and the function that creates one from the game's
// data tables and places it on the current map.
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "binding/ClassBinder.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"

class LuaMapObjAction;

// The id given to the most recent creation of a single object (0 at load).
extern uint32_t LastSingleObjId;

// The animation file every single object is drawn from.
inline constexpr const char kSingleObjAniFile[] = "ani\\CastleItem.ani";

class Lua3DMapSingleObj : public C2DMapTerrainItem {
public:
    Lua3DMapSingleObj() = default;
    // Deletes the action, then the engine object.
    ~Lua3DMapSingleObj() override;

    Lua3DMapSingleObj(const Lua3DMapSingleObj&) = delete;
    Lua3DMapSingleObj& operator=(const Lua3DMapSingleObj&) = delete;

    // Per frame: a running shake's step, then the engine's own processing.
    void Process(void* arg) override;

    static const char className[];
    static const MethodEntry<Lua3DMapSingleObj> methods[];

    // Script methods (as Lua3DMapMergeObj's; GetID answers LastSingleObjId).
    int SetObjAction(lua_State* L);
    int SetShow(lua_State* L);
    int BeginShake(lua_State* L);
    int EndShake(lua_State* L);
    int SetScale(lua_State* L);
    int GetID(lua_State* L);

    // Owned; empty until the first BeginShake.
    LuaMapObjAction* action = nullptr;
};

// Creates a single object (kind 3) from its data record, looked up by data id
// and direction; the record's direction is the data id's last digit. Places
// it at *cell on the current map and registers its terrain record. Null for
// any other kind, when no data record is found, when the map has no layer, or
// when allocation fails; nothing is left behind then.
Lua3DMapSingleObj* CreateSingleObj(uint32_t kind, uint32_t dataId, uint32_t objectId,
                                   const C3_POS* cell, uint32_t direction);
