// The map module: one grid map with a layer of placed objects (owned by the
// layer), a terrain object list (records owned by the map), view position and
// marks; and the map object classes.
#include "engine/MapModule.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldMap.h"

namespace {

// Keeps the state of the one active map behind a set of free functions and the classes' methods.
// Positions are stored both as world units and as grid cells, and a setter for one derives the
// other from the current cell size. Objects placed in the layer belong to it until they are taken
// off; ProcessMapLayer runs them, and DelMapObj, DelMapEffect or the reset destroys them. Setters
// and commands write a journal record before they act, so refused calls show up there too.
struct MapState {
    CGameMap map;
    CMapLayer layer;
    std::vector<TerrainObjRecord*> terrain;
    C3_POS cellSize{64, 32};
    uint32_t docId = 1000;
    bool layerPresent = true;
    bool terrainPresent = true;
    std::set<std::pair<int, int>> marks;
};

MapState& State() {
    // A function-local static is built on first call, so other static initialisers may use the map
    // whatever order the files are initialised in.
    static MapState& state = *new MapState;  // outlives static destruction
    return state;
}

int FloorDiv(int a, int b) {
    if (b == 0) return 0;
    int q = a / b;
    // C++ division rounds towards zero, so a negative quotient with a remainder is lowered by one.
    // With a cell width of 64, world x -1 gives quotient 0 and remainder -1, hence cell -1; plain
    // division would put -1 and 1 in the same cell.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Drops (and deletes) the terrain records that refer to an object.
void DropTerrainRecords(const IMapObj* object) {
    auto& list = State().terrain;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->object == object) {
            delete *it;
            // erase returns the element after the removed one, so the iterator is not advanced
            // here; doing both would skip a neighbour. Several records for one object in a row
            // therefore all go.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void ResetMap() {
    MapState& st = State();
    // Objects first: their destructors may still look at the map.
    std::vector<IMapObj*> objects;
    // The swap leaves the layer empty before the first delete. A destructor that calls back into
    // the layer finds nothing there, so it can neither upset the loop below nor delete an object
    // twice.
    objects.swap(st.layer.objects);
    for (IMapObj* o : objects)
        delete o;
    for (TerrainObjRecord* r : st.terrain)
        delete r;
    st.terrain.clear();
    // The map is assigned over, not replaced, so pointers handed out by GetActiveMap stay valid
    // across a reset.
    st.map = CGameMap{};
    st.cellSize = C3_POS{64, 32};
    st.docId = 1000;
    st.layerPresent = true;
    st.terrainPresent = true;
    st.marks.clear();
}
// The variable exists so that its initialiser runs at start-up and registers the reset.
const bool registered = sim::detail::RegisterReset(ResetMap);

std::string Target(const IMapObj* o) {
    return sim::MapObjLabel(o);
}

}  // namespace

namespace sim {

// Applies to later conversions only: objects already placed keep the world and cell positions they
// have.
void SetCellSize(int width, int height) {
    State().cellSize = C3_POS{width, height};
}
C3_POS CellSize() {
    return State().cellSize;
}
void SetMapDocId(uint32_t id) {
    State().docId = id;
}
// Hides the layer without emptying it: GetLayer then gives null and ProcessMapLayer does nothing,
// but the objects stay and return when the flag is set again.
void SetLayerPresent(bool present) {
    State().layerPresent = present;
}
// Affects only what GetTerrainObjList returns; the records are kept, and removing an object still
// drops the ones that refer to it.
void SetTerrainListPresent(bool present) {
    State().terrainPresent = present;
}
bool IsMapMarked(int x, int y) {
    return State().marks.count({x, y}) != 0;
}
// The marks come out sorted by x, then y, without duplicates, because they are kept in a set of
// pairs.
std::vector<std::pair<int, int>> MapMarks() {
    return {State().marks.begin(), State().marks.end()};
}

// The cast inspects the object itself, so the pointer must be null or refer to a live object.
std::string MapObjLabel(const IMapObj* object) {
    if (!object) return "null";
    if (const auto* m = dynamic_cast<const CMapObj*>(object)) return m->JournalName();
    return "mapobj";
}

void ProcessMapLayer() {
    MapState& st = State();
    if (!st.layerPresent) return;
    // A copy: an object's Process may add objects to the layer or take them off.
    const std::vector<IMapObj*> placed = st.layer.objects;
    // Two passes, so that objects are shown only after the whole layer has been processed. An
    // object added during the first pass is not in the copy and waits for the next call.
    for (IMapObj* object : placed) {
        // An earlier object may have removed and deleted this one. Contains compares addresses
        // only, so the check does not touch a deleted object.
        if (st.layer.Contains(object)) object->Process(nullptr);
    }
    for (IMapObj* object : placed) {
        if (st.layer.Contains(object)) object->Show(nullptr);
    }
}

}  // namespace sim

// --- CMapObj ---------------------------------------------------------------

CMapObj::CMapObj() : serial(++sim::detail::Shared().nextObjectSerial) {
    // Named when asked, so that the derived class's name is used.
    sim::detail::NameLiveObject(this, [this] { return JournalName(); });
}

CMapObj::~CMapObj() {
    // Pairs with the naming in the constructor, whose lambda holds this object's address and must
    // not be called once the object is gone.
    sim::detail::ForgetLiveObject(this);
}

void CMapObj::GetWorldPos(int& x, int& y) const {
    x = worldPos.x;
    y = worldPos.y;
}

void CMapObj::SetWorldPos(int x, int y) {
    sim::Record("IMapObj::SetWorldPos", JournalName(), {x, y});
    worldPos = C3_POS{x, y};
    sim::detail::TheMap()->World2Cell(x, y, cellPos.x, cellPos.y);
}

void CMapObj::GetCellPos(int& x, int& y) const {
    x = cellPos.x;
    y = cellPos.y;
}

void CMapObj::SetCellPos(int x, int y) {
    sim::Record("IMapObj::SetCellPos", JournalName(), {x, y});
    cellPos = C3_POS{x, y};
    sim::detail::TheMap()->Cell2World(x, y, worldPos.x, worldPos.y);
}

void CMapObj::SetOffset(C3_POS o) {
    sim::Record("IMapObj::SetOffset", JournalName(), {o.x, o.y});
    offset = o;
}

void CMapObj::SetScale(float x, float y, float z) {
    sim::Record("IMapObj::SetScale", JournalName(), {x, y, z});
    scale[0] = x;
    scale[1] = y;
    scale[2] = z;
}

void CMapObj::Process(void*) {}
void CMapObj::Show(void*) {}

std::string CMapObj::JournalName() const {
    return fmt::format("mapobj#{}", serial);
}

// --- C3DMapEffect ----------------------------------------------------------

C3DMapEffect::C3DMapEffect() {
    objType = 10;
}

C3DMapEffect::~C3DMapEffect() = default;

int C3DMapEffect::Create(const C3_POS* pos, const char* effectName, bool once, bool second,
                         int extra, int a, bool b) {
    sim::Value where;
    if (pos) where = sim::Value::Record({{"x", pos->x}, {"y", pos->y}});
    sim::Record("C3DMapEffect::Create", JournalName(),
                {where, effectName, once, second, extra, a, b});
    if (!pos || !effectName || sim::ShouldFail("C3DMapEffect::Create")) return 0;
    name = effectName;
    playOnce = once;
    worldPos = *pos;
    sim::detail::TheMap()->World2Cell(pos->x, pos->y, cellPos.x, cellPos.y);
    return 1;
}

void C3DMapEffect::SetStateFlag(bool flag) {
    sim::Record("C3DMapEffect::SetStateFlag", JournalName(), {flag});
    stateFlag = flag;
}

void C3DMapEffect::Rotate(float a, float b) {
    sim::Record("C3DMapEffect::Rotate", JournalName(), {a, b});
    rotation[0] = a;
    rotation[1] = b;
}

void C3DMapEffect::SetScale(float x, float y, float z) {
    sim::Record("C3DMapEffect::SetScale", JournalName(), {x, y, z});
    scale[0] = x;
    scale[1] = y;
    scale[2] = z;
}

std::string C3DMapEffect::JournalName() const {
    return fmt::format("effect#{}", serial);
}

// --- terrain objects and items -----------------------------------------------

C2DMapTerrainObj::C2DMapTerrainObj() {
    objType = 20;
}

C2DMapTerrainObj::~C2DMapTerrainObj() = default;

// Opens no file: the name is stored, and the result is 1 for any non-empty name and 0 for a null
// or empty one.
int C2DMapTerrainObj::Load(const char* fileName, int a, int b) {
    sim::Record("C2DMapTerrainObj::Load", JournalName(), {fileName, a, b});
    file = fileName ? fileName : "";
    return file.empty() ? 0 : 1;
}

void C2DMapTerrainObj::OnJobDone(int job) {
    sim::Record("C2DMapTerrainObj::OnJobDone", JournalName(), {job});
}

std::string C2DMapTerrainObj::JournalName() const {
    return fmt::format("terrain#{}", serial);
}

C2DMapTerrainItem::C2DMapTerrainItem() {
    objType = 1;
}

C2DMapTerrainItem::~C2DMapTerrainItem() = default;

int C2DMapTerrainItem::Load(const char* file, const char* sectionName) {
    sim::Record("C2DMapTerrainItem::Load", JournalName(), {file, sectionName});
    aniFile = file ? file : "";
    section = sectionName ? sectionName : "";
    // Both names must be non-empty for success, yet both are stored even when the result is 0.
    return aniFile.empty() || section.empty() ? 0 : 1;
}

void C2DMapTerrainItem::SetBaseSize(C3_POS size) {
    sim::Record("C2DMapTerrainItem::SetBaseSize", JournalName(), {size.x, size.y});
    baseSize = size;
}

void C2DMapTerrainItem::SetBaseInfo(const C3_POS* info) {
    sim::Value v;
    if (info) v = sim::Value::Record({{"x", info->x}, {"y", info->y}});
    sim::Record("C2DMapTerrainItem::SetBaseInfo", JournalName(), {v});
    // A null argument is journaled but keeps the earlier base info.
    if (info) baseInfo = *info;
}

std::string C2DMapTerrainItem::JournalName() const {
    return fmt::format("item#{}", serial);
}

// --- the layer -------------------------------------------------------------

void CMapLayer::AddMapObj(IMapObj* object, bool sort) {
    sim::Record("CMapLayer::AddMapObj", Target(object), {sort});
    // An object is held at most once; a second entry would make the reset delete it twice. The
    // sort flag is only journaled, and objects stay in the order they were added.
    if (!object || Contains(object)) return;
    objects.push_back(object);
}

void CMapLayer::DelMapObj(IMapObj* object, bool destroy) {
    sim::Record("CMapLayer::DelMapObj", Target(object), {destroy});
    auto it = std::find(objects.begin(), objects.end(), object);
    // Only what the layer holds is destroyed: an object it never received
    // belongs to somebody else.
    if (!object || it == objects.end()) return;
    objects.erase(it);
    // The records go even when the object is to live on, since it is no longer on the map. The
    // layer entry is erased first, so the object's destructor does not find itself still placed.
    DropTerrainRecords(object);
    if (destroy) delete object;
}

bool CMapLayer::Contains(const IMapObj* object) const {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

// --- the map -----------------------------------------------------------------

void CGameMap::Cell2World(int cx, int cy, int& wx, int& wy) const {
    const C3_POS size = State().cellSize;
    // Scripts may name any 32-bit cell: the product is taken in 64 bits and
    // wraps to 32 bits, as the engine's own arithmetic would.
    wx = static_cast<int>(static_cast<long long>(cx) * size.x);
    wy = static_cast<int>(static_cast<long long>(cy) * size.y);
}

void CGameMap::World2Cell(int wx, int wy, int& cx, int& cy) const {
    const C3_POS size = State().cellSize;
    cx = FloorDiv(wx, size.x);
    cy = FloorDiv(wy, size.y);
}

void CGameMap::SetViewPos(C3_POS pos, int a, int b, int c) {
    sim::Record("CGameMap::SetViewPos", "map", {pos.x, pos.y, a, b, c});
    viewPos = pos;
}

void CGameMap::MapMarkOn(int x, int y) {
    sim::Record("CGameMap::MapMarkOn", "map", {x, y});
    State().marks.insert({x, y});
}

void CGameMap::MapMarkOff(int x, int y) {
    sim::Record("CGameMap::MapMarkOff", "map", {x, y});
    State().marks.erase({x, y});
}

uint32_t CGameMap::GetMapDocId() const {
    return State().docId;
}

// Callers must test for null, which a test can bring about with SetLayerPresent or a forced
// failure. Code in this module uses the layer directly and is not affected.
CMapLayer* CGameMap::GetLayer() {
    if (!State().layerPresent || sim::ShouldFail("CGameMap::GetLayer")) return nullptr;
    return &State().layer;
}

void CGameMap::DelMapEffect(C3DMapEffect* effect) {
    sim::Record("CGameMap::DelMapEffect", Target(effect), {});
    CMapLayer& layer = State().layer;
    // The cast gives the pointer the type the layer stores, so that both sides of the comparison
    // are addresses of the same base.
    auto it = std::find(layer.objects.begin(), layer.objects.end(), static_cast<IMapObj*>(effect));
    if (!effect || it == layer.objects.end()) return;
    layer.objects.erase(it);
    delete effect;
}

// Callers may edit the list through this pointer. Records put in it must come from new, because
// the map frees them with delete.
std::vector<TerrainObjRecord*>* CGameMap::GetTerrainObjList() {
    return State().terrainPresent ? &State().terrain : nullptr;
}

namespace map {
// Null on demand (sim::FailOperation("GetActiveMap", -1)): no map loaded.
CGameMap* GetActiveMap() {
    if (sim::ShouldFail("GetActiveMap")) return nullptr;
    return &State().map;
}
}  // namespace map

CGameMap* sim::detail::TheMap() {
    return &State().map;
}
