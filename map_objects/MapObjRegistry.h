// MapObjRegistry: the process-wide table from object id to the scripted map
// object of that id, shared by every scene (a scene finds objects that
// another scene created). Entries are not owned: the map layer owns the
// objects. Each entry also records the object's class, so that an object is
// only ever handed to a script as the class it was created as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

class IMapObj;
class Lua3DMapMergeObj;
class Lua3DMapSingleObj;

class MapObjRegistry {
public:
    enum class ObjClass { kMerge, kSingle };

    struct Entry {
        IMapObj* object = nullptr;
        ObjClass objClass = ObjClass::kMerge;
    };

    // Enters an object under id, replacing any earlier entry of that id.
    static void Set(uint32_t id, Lua3DMapMergeObj* object);
    static void Set(uint32_t id, Lua3DMapSingleObj* object);
    // Null when the id has no entry.
    static const Entry* Find(uint32_t id);
    // The object of id when it is a merged (or single) object; null when the
    // id has no entry or its object is of the other class.
    static Lua3DMapMergeObj* FindMerge(uint32_t id);
    static Lua3DMapSingleObj* FindSingle(uint32_t id);
    static void Erase(uint32_t id);
    // Drops every entry of an object that is being destroyed.
    static void Forget(const IMapObj* object);
    static size_t Size();
    static void Clear();

private:
    static std::map<uint32_t, Entry>& Table();
};
