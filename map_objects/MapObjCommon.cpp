#include "map_objects/MapObjCommon.h"

#include <new>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/Ownership.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"

namespace mapobj {

LookupKeys MakeLookupKeys(uint32_t dataId, uint32_t direction) {
    // The sum is a signed 32-bit value; the division truncates toward zero.
    int32_t sum = static_cast<int32_t>(dataId + direction);
    // Id 1238 with direction 5 gives sum 1243, tens 1240 and key 1245, so the carry into the tens
    // is kept in both keys.
    int32_t tens = (sum / 10) * 10;
    LookupKeys keys;
    keys.sum = static_cast<uint32_t>(sum);
    keys.key = static_cast<uint32_t>(tens) + direction;
    return keys;
}

void Register(CMapLayer* layer, IMapObj* object, TerrainObjRecord* record) {
    if (layer != nullptr) layer->AddMapObj(object, true);
    CGameMap* map = map::GetActiveMap();
    std::vector<TerrainObjRecord*>* list = map != nullptr ? map->GetTerrainObjList() : nullptr;
    if (list != nullptr) {
        list->push_back(record);
    } else {
        // Only the record is deleted; the object stays in the layer. Callers must not use the
        // record after this call.
        binding::DeleteOwned(record);
    }
}

int SetObjAction(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    // The three values are read and have no effect.
    (void)lua_tonumber(L, 1);
    (void)lua_tonumber(L, 2);
    (void)lua_tonumber(L, 3);
    return 0;
}

int SetShow(CMapObj& object, lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    object.visible = script_num::NumberArg64(L, 1) != 0 ? 1 : 0;
    return 0;
}

int BeginShake(IMapObj& object, LuaMapObjAction*& action, lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int32_t amplitude = method_arg::IntegerArg32(L, 1);
    if (action == nullptr) {
        action = new (std::nothrow) LuaMapObjAction();
        if (action == nullptr) return 0;
    }
    action->StartShake(&object, LuaMapObjAction::kShake, amplitude);
    return 0;
}

// One result, nothing pushed: Lua hands back the topmost value.
int EndShake(LuaMapObjAction* action) {
    if (action != nullptr) action->StopShake();
    return 1;
}

int SetScale(IMapObj& object, lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    // Script scales are percentages: 150 becomes 1.5. A non-number reads as 0 and gives a scale of
    // 0.
    float x = static_cast<float>(lua_tonumber(L, 1)) / 100.0f;
    float y = static_cast<float>(lua_tonumber(L, 2)) / 100.0f;
    float z = static_cast<float>(lua_tonumber(L, 3)) / 100.0f;
    object.SetScale(x, y, z);
    return 0;
}

}  // namespace mapobj
