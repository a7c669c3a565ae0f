// The engine's map module: the current map, its layer of placed objects, its
// terrain object list and the map object classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Graphics.h"

// The interface of everything placed on a map.
class IMapObj {
public:
    virtual ~IMapObj() = default;
    // The engine's object kind (1 and 20 terrain, 5 to 7 roles, ...).
    virtual int GetObjType() const = 0;
    virtual void GetWorldPos(int& x, int& y) const = 0;
    virtual void SetWorldPos(int x, int y) = 0;
    virtual void GetCellPos(int& x, int& y) const = 0;
    virtual void SetCellPos(int x, int y) = 0;
    virtual void SetOffset(C3_POS offset) = 0;
    virtual void SetScale(float x, float y, float z) = 0;
    virtual uint32_t GetColor() const = 0;
    // Per-frame entries the engine calls for every placed object.
    virtual void Process(void* arg) = 0;
    virtual void Show(void* arg) = 0;
};

// Common state of map objects.
class CMapObj : public IMapObj {
public:
    CMapObj();
    ~CMapObj() override;
    int GetObjType() const override { return objType; }
    void GetWorldPos(int& x, int& y) const override;
    void SetWorldPos(int x, int y) override;
    void GetCellPos(int& x, int& y) const override;
    void SetCellPos(int x, int y) override;
    void SetOffset(C3_POS offset) override;
    void SetScale(float x, float y, float z) override;
    uint32_t GetColor() const override { return color; }
    void Process(void* arg) override;
    void Show(void* arg) override;

    // A journal label for this object ("effect#3", a role id, ...).
    virtual std::string JournalName() const;

    int objType = 0;
    C3_POS worldPos;
    C3_POS cellPos;
    C3_POS offset;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    uint32_t color = 0xFFFFFFFF;
    uint8_t visible = 1;  // one-byte visibility: nonzero shows
    uint32_t serial = 0;  // numbers objects in creation order for the journal
};

class C3DMapObj : public CMapObj {};

class I3DMapEffect {
public:
    virtual ~I3DMapEffect() = default;
    virtual void SetStateFlag(bool flag) = 0;
};

class C3DMapEffect : public C3DMapObj, public I3DMapEffect {
public:
    C3DMapEffect();
    ~C3DMapEffect() override;
    // Nonzero on success.
    int Create(const C3_POS* worldPos, const char* name, bool playOnce, bool second, int extra,
               int a, bool b);
    void SetStateFlag(bool flag) override;
    void Rotate(float a, float b);
    void SetScale(float x, float y, float z) override;
    std::string JournalName() const override;

    std::string name;
    bool playOnce = false;
    bool stateFlag = false;
    float rotation[2] = {0.0f, 0.0f};
};

class C2DMapObj : public CMapObj {};

namespace ThreadPool {
class IListenner {
public:
    virtual ~IListenner() = default;
    virtual void OnJobDone(int job) = 0;
};
}  // namespace ThreadPool

// A merged terrain object loaded by file name.
class C2DMapTerrainObj : public C2DMapObj, public ThreadPool::IListenner {
public:
    C2DMapTerrainObj();
    ~C2DMapTerrainObj() override;
    // Nonzero on success (the file may be missing: the object still exists).
    int Load(const char* file, int a, int b);
    void OnJobDone(int job) override;
    std::string JournalName() const override;

    std::string file;
};

// A terrain item drawn from an animation file.
class C2DMapTerrainItem : public C2DMapObj {
public:
    C2DMapTerrainItem();
    ~C2DMapTerrainItem() override;
    int Load(const char* aniFile, const char* section);
    void SetBaseSize(C3_POS size);
    void SetBaseInfo(const C3_POS* info);
    std::string JournalName() const override;

    std::string aniFile;
    std::string section;
    C3_POS baseSize;
    C3_POS baseInfo;
};

// The engine's terrain object record (128 bytes; the engine reads it).
struct TerrainObjRecord {
    std::string aniFile;          // 0
    std::string aniSection;       // 32
    uint32_t direction = 0;       // 64
    uint32_t dataId = 0;          // 68
    uint32_t objectId = 0;        // 72
    C3_POS position;              // 76
    uint32_t firstPair[2] = {};   // 84
    uint32_t secondPair[2] = {};  // 92
    uint32_t unused100 = 0;       // 100
    const void* block = nullptr;  // 104
    uint32_t kind = 0;            // 112
    uint32_t unused116 = 0;       // 116
    IMapObj* object = nullptr;    // 120
};
static_assert(sizeof(TerrainObjRecord) == 128);

// The layer of placed objects; owns what is added to it.
class CMapLayer {
public:
    void AddMapObj(IMapObj* object, bool sort);
    // Removes the object; with destroy set it is deleted as well.
    void DelMapObj(IMapObj* object, bool destroy);
    bool Contains(const IMapObj* object) const;
    const std::vector<IMapObj*>& Objects() const { return objects; }

    std::vector<IMapObj*> objects;
};

class CGameMap {
public:
    void Cell2World(int cx, int cy, int& wx, int& wy) const;
    void World2Cell(int wx, int wy, int& cx, int& cy) const;
    void SetViewPos(C3_POS viewPos, int a, int b, int c);
    C3_POS GetViewPos() const { return viewPos; }
    void MapMarkOn(int x, int y);
    void MapMarkOff(int x, int y);
    uint32_t GetMapDocId() const;
    // Null when the map has no layer.
    CMapLayer* GetLayer();
    // Removes a placed effect from the layer and destroys it.
    void DelMapEffect(C3DMapEffect* effect);
    // The map's list of terrain object records; null when it has none.
    std::vector<TerrainObjRecord*>* GetTerrainObjList();

    C3_POS viewPos;
};

namespace map {
// The current map: null while no map is loaded (before the first one, and
// while one map gives way to the next): callers check.
CGameMap* GetActiveMap();
}  // namespace map
