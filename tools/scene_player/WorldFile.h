// The --world file: a Lua file that returns one table describing the
// simulated game state a scene runs in (the hero, other roles, the team and a
// wedding couple, the map, the screen, game texts, the string table, plot
// names, map-object data records, animations, portraits, server time).
// docs/scene-player.md describes the format; examples/demo/world.lua is a
// commented example.
//
// The file runs in a Lua state of its own with only the base, string, table
// and math libraries, a memory cap and an instruction cap, so a broken or
// endless world file ends with a message, not a hang or a crash. Every field
// is checked: an unknown field, a value of the wrong type or out of range is
// an error naming the file and the field.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Graphics.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"

namespace player {

struct WorldRole {
    uint32_t id = 0;
    std::string name;
    int32_t look = 0;
    C3_POS cell;
    int32_t kind = sim::kOtherPlayerRoleKind;
};

struct WorldAnimation {
    std::string file;
    std::string section;
    std::vector<C3_POS> frames;  // one size per frame
};

struct WorldPortraitAnimation {
    unsigned face = 0;
    unsigned style = 0;
    std::vector<C3_POS> frames;
};

struct WorldMergeDirRecord {
    uint32_t key = 0;
    uint32_t direction = 0;
    MergeObjDirData data;
};

struct WorldSingleRecord {
    uint32_t key = 0;
    uint32_t direction = 0;
    SingleObjData data;
};

// What a world file says. Everything left out keeps the simulated engine's
// state after a reset.
struct WorldSpec {
    sim::ScreenInfo screen;
    std::optional<int64_t> serverTime;
    std::optional<C3_POS> cellSize;
    std::optional<uint32_t> mapDocId;
    std::optional<sim::HeroSetup> hero;
    std::vector<WorldRole> roles;
    std::map<unsigned, std::string> texts;
    std::map<int, std::string> strings;
    std::map<uint32_t, std::string> plots;
    std::vector<MergeObjData> mergeRecords;
    std::vector<WorldMergeDirRecord> mergeDirRecords;
    std::vector<WorldSingleRecord> singleRecords;
    std::vector<WorldAnimation> animations;
    std::vector<unsigned> portraits;
    std::vector<WorldPortraitAnimation> portraitAnimations;
    std::optional<std::vector<C3_POS>> faceAnimation;
    std::map<int, std::string> marryLines;
    std::map<int, std::string> marryLinesAlt;
};

// Runs the world file at `path` and reads its table. False with a message
// ("world.lua: hero.cell: ...", the file called `shownName`) when the file
// is missing, does not compile, fails, runs too long, or describes
// something invalid.
bool ReadWorldFile(const std::string& path, const std::string& shownName, WorldSpec& out,
                   std::string& error);
// The same for a world given as text; chunkName names it in messages.
bool ReadWorldText(const std::string& text, const std::string& chunkName, WorldSpec& out,
                   std::string& error);

// The small world used when the game has no world file: a hero on a map,
// two guests, a wedding couple, the layout texts the scene drawing uses and
// the animations of the talk window and the wait bar.
const std::string& BuiltInWorldText();

// Puts the world into the simulated engine (after sim::ResetWorld).
void ApplyWorld(const WorldSpec& world);

}  // namespace player
