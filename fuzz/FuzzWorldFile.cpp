// Fuzz target (c): the scene-player's world file loader on arbitrary text
// (player::ReadWorldText), and the simulated world it describes applied.
//
// Oracles besides the sanitizers: a refused world says why; an accepted one
// can be put into the simulated engine.
#include <cstdint>
#include <string>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "fuzz/FuzzSupport.h"
#include "tools/scene_player/WorldFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    player::WorldSpec world;
    std::string error;
    if (!player::ReadWorldText(text, "world.lua", world, error)) {
        if (error.empty()) fuzz::Fail("a refused world without a message");
        return 0;
    }
    sim::ResetWorld();
    player::ApplyWorld(world);
    sim::ClearJournal();
    return 0;
}
