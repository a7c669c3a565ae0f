// What the two scripted map object classes share: the data lookup of kinds 2
// and 3, the registration with the current map, and the bodies of their six
// script methods. Internal to map_objects/.
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "engine/MapModule.h"
#include "map_objects/LuaMapObjAction.h"

namespace mapobj {

// The two keys a direction-dependent data record is looked up by: first
// (key, 0), then (sum, direction), where sum = data id + direction and key
// is sum with its last decimal digit replaced by the direction.
struct LookupKeys {
    uint32_t key = 0;
    uint32_t sum = 0;
};
LookupKeys MakeLookupKeys(uint32_t dataId, uint32_t direction);

// Looks a record up by both keys in turn; null when neither finds one.
template <class Record, class Query>
const Record* LookupByDirection(uint32_t dataId, uint32_t direction, Query query) {
    LookupKeys keys = MakeLookupKeys(dataId, direction);
    const Record* data = query(keys.key, 0u);
    if (data == nullptr) data = query(keys.sum, direction);
    return data;
}

// Places a created object: adds it to layer and hands its record to the
// map's terrain object list. A map without a list gets no record (the record
// is deleted rather than lost).
void Register(CMapLayer* layer, IMapObj* object, TerrainObjRecord* record);

// Script method bodies shared by both classes.
int SetObjAction(lua_State* L);
int SetShow(CMapObj& object, lua_State* L);
int BeginShake(IMapObj& object, LuaMapObjAction*& action, lua_State* L);
int EndShake(LuaMapObjAction* action);
int SetScale(IMapObj& object, lua_State* L);

}  // namespace mapobj
