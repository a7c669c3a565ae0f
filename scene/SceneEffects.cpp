// Scene commands that create map effects, map objects, screen effects and the
// progress bar for the script, remove them again, and pass effect names and
// ids on to the engine; and the scene's clean-up of what they placed.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/HostServices.h"
#include "binding/Ownership.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/GameBase.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "map_objects/MapObjRegistry.h"
#include "scene/LuaSceneScript.h"

namespace {

// Null when there is no active map or the map has no layer; callers then return before touching
// the layer.
CMapLayer* ActiveLayer() {
    CGameMap* map = map::GetActiveMap();
    return map != nullptr ? map->GetLayer() : nullptr;
}

// Numbers kept-effect records as they are made.
uint64_t NextKeptOrder() {
    // Shared by all scenes and counting from 1, so each record made later sorts after those made
    // earlier. Clean-up relies on this, because the table of kept effects is keyed by address and
    // does not tell the order of creation.
    static uint64_t next = 0;
    return ++next;
}

}  // namespace

// ---- progress bar -------------------------------------------------------------

int LuaSceneScript::InitProgress(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int32_t vertical = method_arg::IntegerArg32(L, 1);
    int32_t horizontal = method_arg::IntegerArg32(L, 2);
    if (progress == nullptr) {
        progress = new (std::nothrow) LuaProgress();
        if (progress == nullptr) return 0;
    }
    progress->SetBarOffset(vertical, horizontal);
    ClassBinder<LuaProgress>::Push(L, progress, false);
    return 1;
}

// One result, nothing pushed.
int LuaSceneScript::DeleteProgress(lua_State*) {
    DeleteProgressBar();
    return 1;
}

void LuaSceneScript::DeleteProgressBar() {
    binding::DeleteOwned(progress);
    // Null is what ShowEffects tests before drawing and what InitProgress tests before creating,
    // so a later InitProgress starts with a new bar.
    progress = nullptr;
}

// ---- screen effects -------------------------------------------------------------

int LuaSceneScript::AddScreenEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    // The arguments are checked before the effect exists, so that a wrong
    // type cannot leave a half-made effect behind.
    const char* name = method_arg::CheckLString(L, 1, nullptr);
    int x = method_arg::IntegerArg32(L, 2);
    int y = method_arg::IntegerArg32(L, 3);

    LuaScreen3DEffect* effect = new (std::nothrow) LuaScreen3DEffect();
    if (effect == nullptr) return 0;
    effect->Add(name, 0, 0, 0, false);
    GameInterface* game = role::GetGameInterface();
    if (game != nullptr) game->ScaleUIPos(5, &x, &y);
    effect->SetPosScreen(x, y);
    float sx = static_cast<float>(CMyBitmap::GetScreenWidth()) * 0.0009765625f;
    float sy = static_cast<float>(CMyBitmap::GetScreenHeight()) / 768.0f;
    effect->Scale(sx, sy, sx, -1, true);

    screenEffects.push_back(effect);
    ClassBinder<LuaScreen3DEffect>::Push(L, effect, false);
    return 1;
}

int LuaSceneScript::DeleteScreenEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const char* name = method_arg::CheckLString(L, 1, nullptr);
    for (auto it = screenEffects.begin(); it != screenEffects.end(); ++it) {
        if ((*it)->TestEffect(name)) {
            LuaScreen3DEffect* effect = *it;
            screenEffects.erase(it);
            binding::DeleteOwned(effect);
            break;
        }
    }
    return 0;
}

void LuaSceneScript::DeleteScreenEffects() {
    while (!screenEffects.empty()) {
        LuaScreen3DEffect* effect = screenEffects.back();
        // Taken off the list before it is deleted, so the list never holds a pointer to a
        // destroyed effect. The newest goes first.
        screenEffects.pop_back();
        binding::DeleteOwned(effect);
    }
}

// ---- map effects -------------------------------------------------------------------

int LuaSceneScript::AddEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 4)) return 0;
    size_t length = 0;
    const char* name = method_arg::CheckLString(L, 1, &length);
    int cx = method_arg::IntegerArg32(L, 2);
    int cy = method_arg::IntegerArg32(L, 3);
    int32_t keep = method_arg::IntegerArg32(L, 4);

    std::unique_ptr<KeptEffect> record(new (std::nothrow) KeptEffect());
    if (record == nullptr) return 0;
    record->name.assign(name, length);

    CGameMap* map = map::GetActiveMap();  // null while no map is loaded
    CMapLayer* layer = map != nullptr ? map->GetLayer() : nullptr;
    if (layer == nullptr) return 0;
    C3_POS world;
    map->Cell2World(cx, cy, world.x, world.y);

    // An effect that is not kept plays once and is left to the engine.
    Lua3DMapEffect* effect = CreateMapEffect(world, name, keep == 0, false, false, 0);
    if (effect == nullptr) return 0;
    layer->AddMapObj(effect, true);

    if (keep != 0) {
        record->order = NextKeptOrder();
        // A stale entry at the same address (an effect the map removed on its
        // own) gives way to the new one.
        auto found = keptEffects.find(effect);
        if (found != keptEffects.end()) {
            binding::DeleteOwned(found->second);
            found->second = record.release();
        } else {
            keptEffects.emplace(effect, record.release());
        }
    } else {
        binding::DeleteOwned(record.release());
    }
    ClassBinder<Lua3DMapEffect>::Push(L, effect, false);
    return 1;
}

int LuaSceneScript::CleanEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    // The userdata of an effect that is already gone holds no effect:
    // cleaning it again does nothing.
    Lua3DMapEffect* effect = ClassBinder<Lua3DMapEffect>::CheckLiveOrNull(L, 1);
    if (effect == nullptr) return 0;
    auto found = keptEffects.find(effect);
    // Only effects this scene keeps are removed; one added with a keep argument of 0 is left
    // alone.
    if (found == keptEffects.end()) return 0;
    KeptEffect* record = found->second;
    // The entry goes even when there is no active map; in that case only the record is freed.
    keptEffects.erase(found);
    CGameMap* map = map::GetActiveMap();
    if (map != nullptr) map->DelMapEffect(effect);
    binding::DeleteOwned(record);
    return 0;
}

void LuaSceneScript::CleanEffects() {
    DeleteKeptEffects(map::GetActiveMap());
    GameInterface* game = role::GetGameInterface();
    if (game != nullptr) game->ChangeSceneColor(0, 10000000);
}

// Removes the kept effects in order of creation. The map may be null: the records are still freed
// and the table is still emptied.
void LuaSceneScript::DeleteKeptEffects(CGameMap* map) {
    // Sorting a copy keeps this at n log n however many effects a script
    // kept; without memory for the copy they are taken one at a time.
    std::vector<std::pair<Lua3DMapEffect*, KeptEffect*>> ordered;
    try {
        ordered.assign(keptEffects.begin(), keptEffects.end());
    } catch (const std::bad_alloc&) {
        ordered.clear();
    }
    // Equal sizes mean the copy succeeded. After a failed copy the vector is empty, so the sizes
    // match only if nothing was kept, and then there is nothing to do either way.
    if (ordered.size() == keptEffects.size()) {
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
        // Emptied before the first removal, so the table holds no pointer to an effect that is
        // already gone while the loop runs on the copy.
        keptEffects.clear();
        for (const auto& [effect, record] : ordered) {
            if (map != nullptr) map->DelMapEffect(effect);
            binding::DeleteOwned(record);
        }
        return;
    }
    Lua3DMapEffect* effect = nullptr;
    KeptEffect* record = nullptr;
    while (TakeFirstKeptEffect(effect, record)) {
        if (map != nullptr) map->DelMapEffect(effect);
        binding::DeleteOwned(record);
    }
}

// Finds the lowest order number by a full scan and takes that entry out. It needs no extra memory,
// but emptying the table this way takes quadratic time. On an empty table it returns false and
// leaves both outputs unchanged.
bool LuaSceneScript::TakeFirstKeptEffect(Lua3DMapEffect*& effect, KeptEffect*& record) {
    auto first = keptEffects.end();
    for (auto it = keptEffects.begin(); it != keptEffects.end(); ++it) {
        if (first == keptEffects.end() || it->second->order < first->second->order) first = it;
    }
    if (first == keptEffects.end()) return false;
    effect = first->first;
    record = first->second;
    keptEffects.erase(first);
    return true;
}

// Answers 0 for a kept effect, -10 for one not kept and -1 for null. Only the address is compared,
// so the effect itself is never read.
int LuaSceneScript::IsKeptEffect(Lua3DMapEffect* effect) const {
    if (effect == nullptr) return -1;
    return keptEffects.count(effect) != 0 ? 0 : -10;
}

// ---- map objects ------------------------------------------------------------------

// CreateObject(kind, dataId, x, y, direction[, id]): a merged (kinds 0 to 2)
// or single (kind 3) map object at the cell, under the id given or a new
// one; the object, or nothing when it cannot be made.
//
// An id already in use: an object of this scene's own under that id is
// replaced, the way CleanObject removes one (off the shared registry, then
// off the map layer, which deletes it), once the new object exists, so a
// repeated run that makes its objects again under fixed ids finds only the
// new ones on the map. An id held by another scene's object is refused:
// nothing is made, the other scene's object stays, and a debug line says
// why (deleting it would leave that scene a pointer to a deleted object).
int LuaSceneScript::CreateObject(lua_State* L) {
    if (!binding::ExpectArgsEither(L, 5, 6)) return 0;
    const int given = lua_gettop(L);
    uint32_t kind = script_num::NumberArgU32(L, 1);
    uint32_t dataId = script_num::NumberArgU32(L, 2);
    C3_POS cell;
    cell.x = script_num::NumberArg32(L, 3);
    cell.y = script_num::NumberArg32(L, 4);
    uint32_t direction = script_num::NumberArgU32(L, 5);
    uint32_t id = given == 6 ? script_num::NumberArgU32(L, 6) : host::NewObjectId();
    if (kind > 3) return 0;

    auto earlier = objects.find(id);
    const bool ours = earlier != objects.end() && earlier->second != nullptr;
    if (!ours && MapObjRegistry::Find(id) != nullptr) {
        host::LogDebug("CreateObject: id %u is in use by another scene's object, file: %s", id,
                       fileName.c_str());
        return 0;
    }
    IMapObj* made = nullptr;
    if (kind <= 2) {
        made = CreateMergeObj(kind, dataId, id, &cell, direction);
    } else {
        made = CreateSingleObj(3, dataId, id, &cell, direction);
    }
    if (made == nullptr) return 0;
    if (ours) {
        IMapObj* replaced = earlier->second;
        MapObjRegistry::Erase(id);
        objects.erase(earlier);
        if (CMapLayer* layer = ActiveLayer()) layer->DelMapObj(replaced, true);
    }
    objects[id] = made;
    if (kind <= 2) {
        auto* object = static_cast<Lua3DMapMergeObj*>(made);
        MapObjRegistry::Set(id, object);
        ClassBinder<Lua3DMapMergeObj>::Push(L, object, false);
    } else {
        auto* object = static_cast<Lua3DMapSingleObj*>(made);
        MapObjRegistry::Set(id, object);
        ClassBinder<Lua3DMapSingleObj>::Push(L, object, false);
    }
    return 1;
}

// The registry records each object's class: an object is handed out only as
// the class it was created as, and a kind of the other class answers nothing.
int LuaSceneScript::GetObject(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    uint32_t kind = script_num::NumberArgU32(L, 1);
    uint32_t id = script_num::NumberArgU32(L, 2);
    if (kind <= 2) {
        // The lookup takes only the id, so an object created as kind 1 is also found when asked
        // for as kind 0 or 2.
        Lua3DMapMergeObj* object = MapObjRegistry::FindMerge(id);
        if (object == nullptr) return 0;
        ClassBinder<Lua3DMapMergeObj>::Push(L, object, false);
        return 1;
    }
    if (kind == 3) {
        Lua3DMapSingleObj* object = MapObjRegistry::FindSingle(id);
        if (object == nullptr) return 0;
        ClassBinder<Lua3DMapSingleObj>::Push(L, object, false);
        return 1;
    }
    return 0;
}

int LuaSceneScript::CleanObject(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    uint32_t id = script_num::NumberArgU32(L, 1);
    CMapLayer* layer = ActiveLayer();
    // Without a layer nothing is changed, so the object stays recorded and can still be cleaned
    // later.
    if (layer == nullptr) return 0;
    auto found = objects.find(id);
    // The scene's own table decides, so an id that is only in the registry is not removed from
    // here.
    if (found == objects.end() || found->second == nullptr) return 0;
    IMapObj* object = found->second;
    // Both entries are dropped before the layer deletes the object, so that no lookup can hand out
    // a pointer to it afterwards.
    MapObjRegistry::Erase(id);
    objects.erase(found);
    layer->DelMapObj(object, true);
    return 0;
}

void LuaSceneScript::CleanObjects() {
    CMapLayer* layer = ActiveLayer();
    // The entries are kept when there is no layer, since the objects could not be removed from it.
    if (layer == nullptr) return;
    // Only the registry is erased from inside the loop; the scene's table is cleared after it,
    // which keeps the iteration valid.
    for (auto& [id, object] : objects) {
        MapObjRegistry::Erase(id);
        if (object != nullptr) layer->DelMapObj(object, true);
    }
    objects.clear();
}

// ---- effect names and ids for the engine ----------------------------------------------

int LuaSceneScript::CallAddLuaEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, 1, &length);
    if (role::ScriptMgrSlot != nullptr)
        role::ScriptMgrSlot->SetOptionText(std::string(text, length));
    return 0;
}

int LuaSceneScript::CallDelLuaEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, 1, &length);
    if (role::ScriptMgrSlot != nullptr)
        role::ScriptMgrSlot->SetExtraText(std::string(text, length));
    gamebase::PostCmd(msg::kDelLuaEffect, 0);
    return 0;
}

int LuaSceneScript::CallCompleteLuaEffect(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int32_t id = method_arg::IntegerArg32(L, 1);
    DramaInterface* drama = role::GetDramaInterface();
    if (drama != nullptr) drama->CompleteLuaEffect(id, 0);
    return 0;
}
