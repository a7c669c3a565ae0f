// Test and scene-player API for the simulated map. The map is a plain grid:
// world = cell * cell size; World2Cell divides with floor. After a reset the
// cell size is 64 x 32 pixels, the document id 1000, the view at (0, 0), no
// marks, a layer and an empty terrain object list present.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/MapModule.h"

namespace sim {

void SetCellSize(int width, int height);
C3_POS CellSize();
void SetMapDocId(uint32_t id);
// Without a layer CGameMap::GetLayer returns null.
void SetLayerPresent(bool present);
// Without a list CGameMap::GetTerrainObjList returns null.
void SetTerrainListPresent(bool present);
// True while MapMarkOn(x, y) holds (no MapMarkOff since).
bool IsMapMarked(int x, int y);
std::vector<std::pair<int, int>> MapMarks();

// Journal label of any map object: its JournalName, "mapobj" for objects
// that are not CMapObj, "null" for none.
std::string MapObjLabel(const IMapObj* object);

// One frame of the map module, as the client's frame runs it: Process(nullptr)
// then Show(nullptr) on every object placed on the layer, in layer order (a
// shaking map object swings). Nothing without a layer. An object taken off
// the layer during the pass is not called again.
void ProcessMapLayer();

}  // namespace sim
