#include "map_objects/Lua3DMapMergeObj.h"

#include <memory>
#include <new>

#include "binding/Ownership.h"
#include "engine/RoleModule.h"
#include "map_objects/LuaMapObjAction.h"
#include "map_objects/MapObjCommon.h"
#include "map_objects/MapObjRegistry.h"

uint32_t LastMergeObjId = 0;

const char Lua3DMapMergeObj::className[] = "Lua3DMapMergeObj";

const MethodEntry<Lua3DMapMergeObj> Lua3DMapMergeObj::methods[] = {
    {"SetObjAction", &Lua3DMapMergeObj::SetObjAction},
    {"SetShow", &Lua3DMapMergeObj::SetShow},
    {"BeginShake", &Lua3DMapMergeObj::BeginShake},
    {"EndShake", &Lua3DMapMergeObj::EndShake},
    {"SetScale", &Lua3DMapMergeObj::SetScale},
    {"GetID", &Lua3DMapMergeObj::GetID},
    {nullptr, nullptr},
};

Lua3DMapMergeObj::~Lua3DMapMergeObj() {
    ClassBinder<Lua3DMapMergeObj>::Invalidate(this);
    MapObjRegistry::Forget(this);
    binding::DeleteOwned(action);
    action = nullptr;
}

void Lua3DMapMergeObj::Process(void* arg) {
    // The shake moves the object before the engine processes it, so the new position is in place
    // for that call.
    if (action != nullptr) action->StepShake();
    C2DMapTerrainObj::Process(arg);
}

int Lua3DMapMergeObj::SetObjAction(lua_State* L) {
    return mapobj::SetObjAction(L);
}
int Lua3DMapMergeObj::SetShow(lua_State* L) {
    return mapobj::SetShow(*this, L);
}
int Lua3DMapMergeObj::BeginShake(lua_State* L) {
    return mapobj::BeginShake(*this, action, L);
}
int Lua3DMapMergeObj::EndShake(lua_State*) {
    return mapobj::EndShake(action);
}
int Lua3DMapMergeObj::SetScale(lua_State* L) {
    return mapobj::SetScale(*this, L);
}

int Lua3DMapMergeObj::GetID(lua_State* L) {
    // The answer does not depend on the object asked: after objects 7 and 8 are created in turn,
    // both give 8.
    lua_pushinteger(L, static_cast<lua_Integer>(LastMergeObjId));
    return 1;
}

Lua3DMapMergeObj* CreateMergeObj(uint32_t kind, uint32_t dataId, uint32_t objectId,
                                 const C3_POS* cell, uint32_t direction) {
    if (kind > 2 || cell == nullptr) return nullptr;
    RoleDataSet* dataSet = role::GetRoleDataSet();
    if (dataSet == nullptr) return nullptr;

    // Kinds 0 and 1 are looked up by data id, kind 2 by id and direction.
    const MergeObjData* plain = nullptr;
    const MergeObjDirData* byDir = nullptr;
    // Past this lookup exactly one of plain and byDir is non-null; the later tests of plain rely
    // on that.
    if (kind == 2) {
        byDir = mapobj::LookupByDirection<MergeObjDirData>(
            dataId, direction, [dataSet](uint32_t key, uint32_t dir) {
                return dataSet->QueryMergeObjDataByDir(key, dir);
            });
        if (byDir == nullptr) return nullptr;
    } else {
        plain = dataSet->QueryMergeObjData(dataId);
        if (plain == nullptr) return nullptr;
    }
    // Set as soon as the data is found, so the id stays changed even when a later step returns
    // null.
    LastMergeObjId = objectId;

    // The unique_ptr frees the record on the early returns below.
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

    Lua3DMapMergeObj* object = new (std::nothrow) Lua3DMapMergeObj();
    if (object == nullptr) return nullptr;

    // The result of Load is not examined: an object whose file is missing is
    // still placed.
    const std::string& file = plain != nullptr ? plain->fileName : byDir->fileName;
    object->Load(file.c_str(), 0, 0);

    record->object = object;
    if (plain != nullptr) {
        record->dataId = plain->id;
        record->firstPair[0] = plain->valueA;
        record->firstPair[1] = plain->valueB;
        record->block = plain->block;
        record->direction = 0;
    } else {
        record->dataId = byDir->id;
        record->firstPair[0] = byDir->pair[0];
        record->firstPair[1] = byDir->pair[1];
        record->block = byDir->block;
        // The last digit of the id that was found replaces the requested direction: id 1234
        // records 4.
        record->direction = byDir->id % 10;
    }
    record->secondPair[0] = 0;
    record->secondPair[1] = 0;

    object->SetCellPos(record->position.x, record->position.y);
    record->kind = kind;

    // Once the object exists, no path returns before this call, so the object and the released
    // record are handed over together.
    mapobj::Register(layer, object, record.release());
    return object;
}
