// The game data module: game texts, the string table, portraits and sound
// events from the simulated world.
#include "engine/GameData.h"

#include <map>
#include <memory>
#include <optional>

#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/SimAni.h"
#include "engine/sim/WorldData.h"

namespace {

using sim::detail::SimAni;

// Answers lookups of texts, strings and animations from what the test world has put in place,
// without ever loading a file. Texts and table strings live in the shared data, while the default
// face and the portraits are owned here and replaced through the sim functions. Lookups hand out
// plain pointers into that storage, so they last only until the item is replaced or the world is
// reset.
struct GameDataState {
    std::unique_ptr<SimAni> defaultFace;
    std::map<std::pair<unsigned, unsigned>, std::unique_ptr<SimAni>> portraits;
};

GameDataState& State() {
    static GameDataState& state = *new GameDataState;  // outlives static destruction
    return state;
}

void ResetGameData() {
    // Assigning a fresh state destroys the animations held so far; CAni pointers obtained earlier
    // must not be used after this.
    State() = GameDataState{};
}
const bool registered = sim::detail::RegisterReset(ResetGameData);

}  // namespace

namespace sim {

void SetDefaultFaceAni(std::vector<C3_POS> frameSizes) {
    State().defaultFace = std::make_unique<SimAni>("ani:defaultface", std::move(frameSizes));
}

void ClearDefaultFaceAni() {
    State().defaultFace.reset();
}

void AddPortraitAni(unsigned face, unsigned style, std::vector<C3_POS> frameSizes) {
    // Adding the same face and style again destroys the earlier animation. Face 12 with style 3
    // gets the journal target "ani:portrait#12/3".
    State().portraits[{face, style}] = std::make_unique<SimAni>(
        "ani:portrait#" + std::to_string(face) + "/" + std::to_string(style),
        std::move(frameSizes));
}

}  // namespace sim

const char* GameDataText::GetText(unsigned id) {
    // Turns a missing text into "", so callers that must tell missing from empty need GetTextEx.
    const char* text = GetTextEx(id);
    return text ? text : "";
}

const char* GameDataText::GetTextEx(unsigned id) {
    const auto& texts = sim::detail::Shared().gameTexts;
    auto it = texts.find(id);
    return it == texts.end() ? nullptr : it->second.c_str();
}

CAni* GameDataText::GetDefaultFaceAni() {
    return State().defaultFace.get();
}

CAni* PortraitData::GetPortraitAni(unsigned face, unsigned style, int) {
    // Uses find, not [], so that asking for an unknown portrait adds no empty entry. The third
    // argument has no effect.
    auto it = State().portraits.find({face, style});
    return it == State().portraits.end() ? nullptr : it->second.get();
}

namespace gamedata {

GameDataText* GetGameDataText() {
    static GameDataText text;
    return &text;
}

PortraitData* GetPortraitData() {
    static PortraitData data;
    return &data;
}

const char* GetStringTableText(int id, const char*, int) {
    const auto& table = sim::detail::Shared().stringTable;
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second.c_str();
}

void PostSoundEvent(const char* name, int flags) {
    sim::Record("PostSoundEvent", "", {name, flags});
}

}  // namespace gamedata
