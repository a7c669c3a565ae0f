/*
 * Maps ids to bare object pointers, each with a class tag. The Set overloads pick the tag from the
 * pointer's type, and the typed finders check it before casting down, since a cast to the wrong
 * class would be undefined. An object must be dropped through Forget or Erase before it dies, or
 * its entry dangles.
 */
#include "map_objects/MapObjRegistry.h"

#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"

// Never destroyed: objects that the map layer destroys at process exit still
// find the table.
std::map<uint32_t, MapObjRegistry::Entry>& MapObjRegistry::Table() {
    static auto* table = new std::map<uint32_t, Entry>();
    return *table;
}

void MapObjRegistry::Set(uint32_t id, Lua3DMapMergeObj* object) {
    Table()[id] = Entry{object, ObjClass::kMerge};
}

void MapObjRegistry::Set(uint32_t id, Lua3DMapSingleObj* object) {
    Table()[id] = Entry{object, ObjClass::kSingle};
}

// The result points into the table: it is valid until the entry is removed, and a later Set on the
// same id changes what it shows.
const MapObjRegistry::Entry* MapObjRegistry::Find(uint32_t id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : &it->second;
}

Lua3DMapMergeObj* MapObjRegistry::FindMerge(uint32_t id) {
    const Entry* entry = Find(id);
    if (entry == nullptr || entry->objClass != ObjClass::kMerge) return nullptr;
    return static_cast<Lua3DMapMergeObj*>(entry->object);
}

Lua3DMapSingleObj* MapObjRegistry::FindSingle(uint32_t id) {
    const Entry* entry = Find(id);
    if (entry == nullptr || entry->objClass != ObjClass::kSingle) return nullptr;
    return static_cast<Lua3DMapSingleObj*>(entry->object);
}

void MapObjRegistry::Erase(uint32_t id) {
    Table().erase(id);
}

// Searches by pointer, not id, so an id already given to a newer object keeps its entry.
void MapObjRegistry::Forget(const IMapObj* object) {
    auto& table = Table();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.object == object) {
            // Erasing invalidates the iterator, so the loop continues from the one returned.
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

size_t MapObjRegistry::Size() {
    return Table().size();
}

void MapObjRegistry::Clear() {
    Table().clear();
}
