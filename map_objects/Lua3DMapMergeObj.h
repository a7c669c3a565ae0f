// Lua3DMapMergeObj: a merged terrain object loaded by file name, visible to
// Lua, that can shake; and the function that creates one from the game's
// data tables and places it on the current map.
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "binding/ClassBinder.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"

class LuaMapObjAction;

// The id given to the most recent creation of a merged object (0 at load).
extern uint32_t LastMergeObjId;

class Lua3DMapMergeObj : public C2DMapTerrainObj {
public:
    Lua3DMapMergeObj() = default;
    // Deletes the action, then the engine object.
    ~Lua3DMapMergeObj() override;

    Lua3DMapMergeObj(const Lua3DMapMergeObj&) = delete;
    Lua3DMapMergeObj& operator=(const Lua3DMapMergeObj&) = delete;

    // Per frame: a running shake's step, then the engine's own processing.
    void Process(void* arg) override;

    static const char className[];
    static const MethodEntry<Lua3DMapMergeObj> methods[];

    // Script methods.
    int SetObjAction(lua_State* L);  // 3 numbers, no effect
    int SetShow(lua_State* L);       // 1 number: nonzero shows, 0 hides
    int BeginShake(lua_State* L);    // 1 integer: the amplitude
    int EndShake(lua_State* L);      // back to the origin; one result, nothing pushed
    int SetScale(lua_State* L);      // 3 numbers in percent
    int GetID(lua_State* L);         // LastMergeObjId

    // Owned; empty until the first BeginShake.
    LuaMapObjAction* action = nullptr;
};

// Creates a merged object of kind 0, 1 or 2 from its data record, places it
// at *cell on the current map and registers its terrain record. Null for any
// other kind, when no data record is found, when the map has no layer, or
// when allocation fails; nothing is left behind then.
Lua3DMapMergeObj* CreateMergeObj(uint32_t kind, uint32_t dataId, uint32_t objectId,
                                 const C3_POS* cell, uint32_t direction);
