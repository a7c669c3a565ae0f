#include "map_objects/Lua3DMapSingleObj.h"

#include <memory>
#include <new>

#include "binding/Ownership.h"
#include "engine/RoleModule.h"
#include "map_objects/LuaMapObjAction.h"
#include "map_objects/MapObjCommon.h"
#include "map_objects/MapObjRegistry.h"

uint32_t LastSingleObjId = 0;

const char Lua3DMapSingleObj::className[] = "Lua3DMapSingleObj";

const MethodEntry<Lua3DMapSingleObj> Lua3DMapSingleObj::methods[] = {
    {"SetObjAction", &Lua3DMapSingleObj::SetObjAction},
    {"SetShow", &Lua3DMapSingleObj::SetShow},
    {"BeginShake", &Lua3DMapSingleObj::BeginShake},
    {"EndShake", &Lua3DMapSingleObj::EndShake},
    {"SetScale", &Lua3DMapSingleObj::SetScale},
    {"GetID", &Lua3DMapSingleObj::GetID},
    {nullptr, nullptr},
};

Lua3DMapSingleObj::~Lua3DMapSingleObj() {
    ClassBinder<Lua3DMapSingleObj>::Invalidate(this);
    MapObjRegistry::Forget(this);
    binding::DeleteOwned(action);
    action = nullptr;
}

void Lua3DMapSingleObj::Process(void* arg) {
    // Stepping first means the engine processes the item with its shaken position already applied.
    if (action != nullptr) action->StepShake();
    C2DMapTerrainItem::Process(arg);
}

int Lua3DMapSingleObj::SetObjAction(lua_State* L) {
    return mapobj::SetObjAction(L);
}
int Lua3DMapSingleObj::SetShow(lua_State* L) {
    return mapobj::SetShow(*this, L);
}
int Lua3DMapSingleObj::BeginShake(lua_State* L) {
    return mapobj::BeginShake(*this, action, L);
}
int Lua3DMapSingleObj::EndShake(lua_State*) {
    return mapobj::EndShake(action);
}
int Lua3DMapSingleObj::SetScale(lua_State* L) {
    return mapobj::SetScale(*this, L);
}

int Lua3DMapSingleObj::GetID(lua_State* L) {
    // Reads the global, not a field: if items 7 and 8 are created in turn, the first one also
    // answers 8.
    lua_pushinteger(L, static_cast<lua_Integer>(LastSingleObjId));
    return 1;
}

// The base-info pair is handed over by address, as the 8 bytes at 28 of the
// data record.
static_assert(sizeof(C3_POS) == sizeof(SingleObjData::baseInfo));

Lua3DMapSingleObj* CreateSingleObj(uint32_t kind, uint32_t dataId, uint32_t objectId,
                                   const C3_POS* cell, uint32_t direction) {
    if (kind != 3 || cell == nullptr) return nullptr;
    RoleDataSet* dataSet = role::GetRoleDataSet();
    if (dataSet == nullptr) return nullptr;

    const SingleObjData* data = mapobj::LookupByDirection<SingleObjData>(
        dataId, direction,
        [dataSet](uint32_t key, uint32_t dir) { return dataSet->QuerySingleObjData(key, dir); });
    if (data == nullptr) return nullptr;
    // A failed lookup leaves the previous id in place, while a failure further down leaves the new
    // one.
    LastSingleObjId = objectId;

    std::unique_ptr<TerrainObjRecord> record(new (std::nothrow) TerrainObjRecord());
    if (record == nullptr) return nullptr;
    record->direction = direction;
    record->objectId = objectId;
    record->position = *cell;
    record->object = nullptr;

    // Without a layer nobody would own the object: treat it as a failure.
    CGameMap* map = map::GetActiveMap();
    CMapLayer* layer = map != nullptr ? map->GetLayer() : nullptr;
    if (layer == nullptr) return nullptr;

    // The recorded direction is the data record's own, whatever was asked for.
    record->direction = data->id % 10;

    // Created after the map and layer checks, so those returns have no object to free.
    Lua3DMapSingleObj* object = new (std::nothrow) Lua3DMapSingleObj();
    if (object == nullptr) return nullptr;

    record->block = data->block;
    record->object = object;
    record->dataId = data->id;
    record->secondPair[0] = data->second[0];
    record->secondPair[1] = data->second[1];
    // The conversion wraps modulo 2^32: a value of -1 would be recorded as 4294967295.
    record->firstPair[0] = static_cast<uint32_t>(data->baseInfo[0]);
    record->firstPair[1] = static_cast<uint32_t>(data->baseInfo[1]);
    record->aniFile = kSingleObjAniFile;
    record->aniSection = data->section;
    record->kind = 3;

    // The result of Load is not examined: an object whose animation is missing
    // is still placed.
    object->Load(record->aniFile.c_str(), record->aniSection.c_str());
    // This and Load read through record, so both must stay ahead of the release() that empties it.
    object->SetCellPos(record->position.x, record->position.y);
    C3_POS baseSize;
    baseSize.x = data->baseSize[0];
    baseSize.y = data->baseSize[1];
    object->SetBaseSize(baseSize);
    // The engine receives an address inside the data record, not of a local copy. The
    // static_assert above keeps the two values the same size as a C3_POS.
    object->SetBaseInfo(reinterpret_cast<const C3_POS*>(data->baseInfo));

    mapobj::Register(layer, object, record.release());
    return object;
}
