#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldMap.h"
#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "map_objects/MapObjRegistry.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"
#include "tests/map_objects/MapTestUtil.h"

namespace {

// Two scenes, reachable from Lua as "scene" and "other", that are never run:
// their commands are called directly.
class SceneEffectsTest : public WorldTest {
protected:
    // The base set-up comes first, because exposing the scenes and adding data both work on the
    // world it prepares.
    void SetUp() override {
        WorldTest::SetUp();
        Expose("scene", &scene);
        Expose("other", &other);
        sim::AddMergeObjData(MergeData(100, 1, 2, "map/wall.pmo"));
        // The keys match the calls in the tests: type 1230 with fifth argument 3 is found under
        // 1233, and type 4560 with fifth argument 2 under 4562. The single object's record carries
        // another id, 4567, than the key it is stored under.
        sim::AddMergeObjDirData(1233, 0, MergeDirData(1233, 3, 4, "map/tower.pmo"));
        sim::AddSingleObjData(4562, 0, SingleData(4567, "gate"));
    }
    // The scenes are members and so outlive TearDown. What they placed is taken off here, while
    // the map and the Lua state still exist, and the base tear-down comes last. The layer must be
    // present again by now, because CleanObjects leaves the objects tracked without one.
    void TearDown() override {
        // What the host's clean-up and the scenes' destruction would do.
        for (LuaSceneScript* s : {&scene, &other}) {
            s->CleanEffects();
            s->CleanObjects();
            s->DeleteScreenEffects();
            s->DeleteProgressBar();
        }
        WorldTest::TearDown();
    }
    // A Lua error comes back in the result instead of failing the test, so that tests can also
    // check for expected errors and their messages.
    LuaResult Run(const std::string& code) { return RunLua(L, code); }

    static CMapLayer* Layer() { return map::GetActiveMap()->GetLayer(); }
    // Reads a Lua global back as the C++ object behind it. A global that is nil gives null, which
    // the removal-order test relies on to skip the effects it has already cleaned.
    template <class T>
    static T* Global(lua_State* L, const char* name) {
        lua_getglobal(L, name);
        // Nil is sorted out first, so the binder's type check sees only real values.
        T* object = lua_isnil(L, -1) ? nullptr : ClassBinder<T>::Check(L, -1);
        // Takes the global off again, so that calls in a loop leave the Lua stack as they found
        // it.
        lua_pop(L, 1);
        return object;
    }

    LuaSceneScript scene;
    LuaSceneScript other;
};

// ---- map effects ---------------------------------------------------------------------

TEST_F(SceneEffectsTest, KeptEffectIsCleanedOnceAndUnkeptIsLeftToTheEngine) {
    // Drops what the set-up may have recorded, so that exactly two creations are found below.
    sim::ClearJournal();
    // The arguments are the effect's name, its cell and the keep flag. The two effects differ in
    // that flag, which decides whether the scene tracks them.
    LuaResult r =
        Run("kept = scene:AddEffect('fx_keep', 3, 4, 1)\n"
            "once = scene:AddEffect('fx_once', 5, 6, 0)\n"
            "assert(tostring(kept):find('^Lua3DMapEffect') and "
            "tostring(once):find('^Lua3DMapEffect'))");
    ASSERT_TRUE(r.ok) << r.message;
    Lua3DMapEffect* kept = Global<Lua3DMapEffect>(L, "kept");
    Lua3DMapEffect* once = Global<Lua3DMapEffect>(L, "once");
    ASSERT_TRUE(kept && once);
    EXPECT_TRUE(Layer()->Contains(kept));
    EXPECT_TRUE(Layer()->Contains(once));
    auto creates = sim::FindEntries("C3DMapEffect::Create");
    ASSERT_EQ(creates.size(), 2u);
    int wx = 0;
    int wy = 0;
    // The script speaks in cells but the engine effect is created at world coordinates. The
    // expected values come from the map's own conversion, so the test does not depend on the cell
    // size.
    map::GetActiveMap()->Cell2World(3, 4, wx, wy);
    EXPECT_EQ(creates[0]->args[0]["x"].AsInt(), wx);
    EXPECT_EQ(creates[0]->args[0]["y"].AsInt(), wy);
    EXPECT_FALSE(creates[0]->args[2].AsInt());  // kept: not play-once
    EXPECT_TRUE(creates[1]->args[2].AsInt());   // keep 0: plays once
    EXPECT_FALSE(kept->stateFlag);
    EXPECT_EQ(kept->cellPos.x, 3);
    EXPECT_EQ(kept->cellPos.y, 4);

    // The three results tell the cases apart: 0 for an effect this scene keeps, -10 for one it
    // does not, -1 for null.
    EXPECT_EQ(scene.IsKeptEffect(kept), 0);
    EXPECT_EQ(scene.IsKeptEffect(once), -10);
    EXPECT_EQ(scene.IsKeptEffect(nullptr), -1);
    ASSERT_EQ(scene.keptEffects.size(), 1u);
    EXPECT_EQ(scene.keptEffects.begin()->second->name, "fx_keep");

    ASSERT_TRUE(Run("scene:CleanEffect(once)").ok);  // not kept: ignored
    EXPECT_TRUE(Layer()->Contains(once));
    ASSERT_TRUE(Run("other:CleanEffect(kept)").ok);  // another scene's: ignored
    EXPECT_TRUE(Layer()->Contains(kept));

    sim::ClearJournal();
    r =
        Run("scene:CleanEffect(kept)\n"
            "scene:CleanEffect(kept)");  // the second does nothing
    ASSERT_TRUE(r.ok) << r.message;
    // Two calls but one deletion: the first drops the scene's record, so the second finds nothing.
    // A dead reference is accepted as an argument here, whereas calling a method on it raises an
    // error, as the next step shows.
    EXPECT_EQ(sim::CountEntries("CGameMap::DelMapEffect"), 1u);
    EXPECT_TRUE(scene.keptEffects.empty());
    EXPECT_EQ(Layer()->Objects().size(), 1u);  // only the play-once effect

    // The script's reference is dead now.
    r = Run("kept:ScaleEffect(1, 1, 1)");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("Lua3DMapEffect object has been deleted"), std::string::npos)
        << r.message;
    EXPECT_FALSE(Run("scene:CleanEffect(42)").ok);  // not an effect at all
}

// The keep values 1 and 7 both make an effect kept. Clean-up removes those two and leaves the
// third, added with 0, on the layer.
TEST_F(SceneEffectsTest, CleanEffectsRemovesTheKeptOnesAndResetsTheSceneColour) {
    ASSERT_TRUE(Run("scene:AddEffect('a', 1, 1, 1); scene:AddEffect('b', 2, 2, 7)\n"
                    "once = scene:AddEffect('c', 3, 3, 0)")
                    .ok);
    Lua3DMapEffect* once = Global<Lua3DMapEffect>(L, "once");
    sim::ClearJournal();
    scene.CleanEffects();
    EXPECT_EQ(sim::CountEntries("CGameMap::DelMapEffect"), 2u);
    EXPECT_TRUE(scene.keptEffects.empty());
    ASSERT_EQ(Layer()->Objects().size(), 1u);
    EXPECT_EQ(Layer()->Objects()[0], once);

    // The colour is reset even by a scene that placed nothing.
    for (LuaSceneScript* s : {&scene, &other}) {
        // Cleared for each scene, so that the colour entry found must come from this call and not
        // from the clean-up above. By now neither scene keeps an effect, so the reset cannot
        // depend on having removed one.
        sim::ClearJournal();
        s->CleanEffects();
        const sim::Entry* colour = sim::LastEntry("GameInterface::ChangeSceneColor");
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->args[0].AsInt(), 0);
        EXPECT_EQ(colour->args[1].AsInt(), 10000000);
    }
}

// Effects placed, some removed, more placed: the new ones reuse the memory of
// the removed ones, so their addresses no longer follow the order they were
// made in. The scene still removes its kept effects in that order, at
// clean-up and when it is deleted without one, so every run removes them
// alike.
TEST_F(SceneEffectsTest, KeptEffectsAreRemovedInTheOrderTheyWereAdded) {
    // The placeholder {0} is replaced by the scene's global name in all three lines. Twelve
    // effects are made, the six odd ones are removed and their globals set to nil, and eight more
    // are made.
    const char* place =
        "for i = 1, 12 do _G['e' .. i] = {0}:AddEffect('fx' .. i, i, i, 1) end\n"
        "for i = 1, 12, 2 do {0}:CleanEffect(_G['e' .. i]); _G['e' .. i] = nil end\n"
        "for i = 13, 20 do _G['e' .. i] = {0}:AddEffect('fx' .. i, i, i, 1) end";
    // Runs the script for one scene and collects the survivors by ascending number, which is the
    // order they were added in: e2, e4 up to e12, then e13 to e20. The format string is a
    // variable, hence fmt::runtime.
    auto placed = [&](const char* who) {
        LuaResult r = Run(fmt::format(fmt::runtime(place), who));
        EXPECT_TRUE(r.ok) << r.message;
        std::vector<Lua3DMapEffect*> effects;
        for (int i = 1; i <= 20; ++i) {
            Lua3DMapEffect* effect = Global<Lua3DMapEffect>(L, fmt::format("e{}", i).c_str());
            if (effect != nullptr) effects.push_back(effect);
        }
        return effects;
    };

    // At clean-up: the map's DelMapEffect, one effect after the other.
    std::vector<std::string> expected;
    // The names are copied as strings now, because the clean-up deletes the effects and the
    // pointers must not be used afterwards.
    for (Lua3DMapEffect* effect : placed("scene"))
        expected.push_back(effect->JournalName());
    // 12 made, 6 removed, 8 more made: 14. The check also rules out that two empty lists are
    // compared below.
    ASSERT_EQ(expected.size(), 14u);
    sim::ClearJournal();
    scene.CleanEffects();
    std::vector<std::string> removed;
    // The entries come in the order they were recorded, so comparing the two lists compares the
    // order and not just the set.
    for (const sim::Entry* entry : sim::FindEntries("CGameMap::DelMapEffect"))
        removed.push_back(entry->target);
    EXPECT_EQ(removed, expected);

    // A scene deleted without a clean-up deletes the records the same way.
    auto* made = new LuaSceneScript;
    // The new scene needs a Lua name of its own for the script. Running the script again
    // overwrites e1 to e20, so the dead references of the first round are not read.
    Expose("made", made);
    std::vector<const void*> records;
    for (Lua3DMapEffect* effect : placed("made"))
        records.push_back(made->keptEffects.at(effect));
    // Cleared right before the deletion, so that the notices found are those of the scene's
    // destruction.
    sim::ClearJournal();
    delete made;
    std::vector<std::string> notices;
    for (const sim::Entry* entry : sim::FindEntries("NotifyDelete"))
        notices.push_back(entry->target);
    std::vector<std::string> recordNotices;
    for (const void* record : records)
        recordNotices.push_back(sim::DeleteNoticeName(record));
    // Checked before the resize, which would otherwise fill a list that is too short with empty
    // strings. Further notices may follow those of the records, and they are cut off.
    ASSERT_GE(notices.size(), recordNotices.size());
    notices.resize(recordNotices.size());  // the records come first
    EXPECT_EQ(notices, recordNotices);
    for (int i = 1; i <= 20; ++i) {  // left on the map, which deletes them
        Lua3DMapEffect* effect = Global<Lua3DMapEffect>(L, fmt::format("e{}", i).c_str());
        // Neither scene of the fixture tracks these effects, so TearDown would not remove them.
        if (effect != nullptr) map::GetActiveMap()->DelMapEffect(effect);
    }
}

// Three ways to fail: no layer, a failed creation and a missing argument. Each returns no value at
// all, which select('#') tells apart from returning nil, and none raises a Lua error.
TEST_F(SceneEffectsTest, AddEffectFailuresReturnNothingAndKeepNothing) {
    // The message about the argument count is looked for in the debug log, so debugging is
    // switched on.
    host->SetDebugEnabled(true);
    sim::SetLayerPresent(false);
    LuaResult r = Run("assert(select('#', scene:AddEffect('fx', 1, 1, 1)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    // Without a layer the command stops before it creates an engine effect, so there is nothing to
    // undo.
    EXPECT_EQ(sim::CountEntries("C3DMapEffect::Create"), 0u);
    // The layer is back, so the next failure comes from the creation itself. TearDown needs it as
    // well.
    sim::SetLayerPresent(true);

    sim::FailOperation("C3DMapEffect::Create");
    r = Run("assert(select('#', scene:AddEffect('fx', 1, 1, 1)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    r = Run("assert(select('#', scene:AddEffect('fx', 1, 1)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_NE(DebugLogText().find("check param num, expect num = 4"), std::string::npos);
    // The failed calls asked for a kept effect with keep 1, yet neither a record nor an object on
    // the layer is left behind.
    EXPECT_TRUE(scene.keptEffects.empty());
    EXPECT_TRUE(Layer()->Objects().empty());
}

// ---- map objects -------------------------------------------------------------------------

TEST_F(SceneEffectsTest, ObjectIdsComeFromTheHostOrTheSixthArgumentWhole) {
    // Without a sixth argument the ids come from the host and count up by one. The given ids lie
    // above the signed 32-bit range: read as signed, 3000000000 would become -1294967296 and
    // 4294967295 would become -1. They must come back from GetID unchanged.
    LuaResult r = Run(
        "a = scene:CreateObject(0, 100, 50, 60, 2)\n"
        "b = scene:CreateObject(1, 100, 1, 1, 0)\n"
        "c = scene:CreateObject(2, 1230, 1, 1, 3, 3000000000)\n"
        "d = scene:CreateObject(3, 4560, 7, 8, 2, 4294967295)\n"
        "assert(tostring(a):find('^Lua3DMapMergeObj') and tostring(c):find('^Lua3DMapMergeObj'))\n"
        "assert(tostring(d):find('^Lua3DMapSingleObj'))\n"
        "assert(c:GetID() == 3000000000 and d:GetID() == 4294967295)");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(scene.objects.size(), 4u);
    EXPECT_EQ(scene.objects.count(4000080001u), 1u);
    EXPECT_EQ(scene.objects.count(4000080002u), 1u);
    EXPECT_EQ(scene.objects.count(3000000000u), 1u);
    EXPECT_EQ(scene.objects.count(4294967295u), 1u);
    EXPECT_EQ(MapObjRegistry::Size(), 4u);
    // operator[] would add a null entry for a missing id, so the size and the ids are checked
    // first.
    EXPECT_EQ(scene.objects[4000080001u], Global<Lua3DMapMergeObj>(L, "a"));
    Lua3DMapMergeObj* a = Global<Lua3DMapMergeObj>(L, "a");
    EXPECT_EQ(a->cellPos.x, 50);
    EXPECT_EQ(a->cellPos.y, 60);
    for (IMapObj* object : {scene.objects[4000080001u], scene.objects[4294967295u]})
        EXPECT_TRUE(Layer()->Contains(object));
    const auto& terrain = *map::GetActiveMap()->GetTerrainObjList();
    // An ASSERT, because the indexes below need four entries. The list follows the order of
    // creation, so index 2 is c and index 3 is d.
    ASSERT_EQ(terrain.size(), 4u);
    EXPECT_EQ(terrain[2]->objectId, 3000000000u);
    EXPECT_EQ(terrain[3]->objectId, 4294967295u);
}

// A scene that makes an object again under its id replaces its own (the
// earlier one leaves the map and is deleted); another scene's id is refused
// and its object kept; a replacement that cannot be made keeps the earlier.
TEST_F(SceneEffectsTest, AnIdInUseReplacesTheScenesOwnObjectAndRefusesAnotherScenes) {
    LuaScriptMgr::GetInstance()->SetDebugEnabled(true);
    ASSERT_TRUE(Run("first = scene:CreateObject(0, 100, 1, 1, 0, 7)").ok);
    Lua3DMapMergeObj* first = Global<Lua3DMapMergeObj>(L, "first");
    ASSERT_NE(first, nullptr);

    ASSERT_TRUE(Run("assert(select('#', scene:CreateObject(0, 999, 1, 1, 0, 7)) == 0)").ok);
    EXPECT_EQ(MapObjRegistry::FindMerge(7), first);
    EXPECT_TRUE(Layer()->Contains(first));

    ASSERT_TRUE(Run("second = scene:CreateObject(3, 4560, 2, 2, 2, 7)").ok);
    Lua3DMapSingleObj* second = Global<Lua3DMapSingleObj>(L, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sim::CountEntries("CMapLayer::DelMapObj"), 1u);
    EXPECT_FALSE(Layer()->Contains(first));
    EXPECT_EQ(Layer()->Objects().size(), 1u);
    EXPECT_EQ(MapObjRegistry::FindSingle(7), second);
    EXPECT_EQ(MapObjRegistry::FindMerge(7), nullptr);
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.objects[7], second);
    // The stale handle is a clear error, not a use of the deleted object.
    EXPECT_FALSE(Run("first:SetShow(1)").ok);

    ASSERT_TRUE(Run("assert(select('#', other:CreateObject(0, 100, 1, 1, 0, 7)) == 0)").ok);
    EXPECT_TRUE(other.objects.empty());
    EXPECT_EQ(MapObjRegistry::FindSingle(7), second);
    EXPECT_TRUE(Layer()->Contains(second));
    EXPECT_NE(DebugLogText().find("CreateObject: id 7 is in use by another scene's object"),
              std::string::npos);

    scene.CleanObjects();
    EXPECT_TRUE(Layer()->Objects().empty());
    EXPECT_EQ(MapObjRegistry::Size(), 0u);
}

// Kinds 4 and -1 do not exist, and type 999 has no data. Type 100 does have data, but as a merge
// object, so asking for it as kind 3 fails too: the kind decides which table is searched.
TEST_F(SceneEffectsTest, UnknownKindsAndMissingDataCreateNothing) {
    LuaResult r =
        Run("assert(select('#', scene:CreateObject(4, 100, 1, 1, 0)) == 0)\n"
            "assert(select('#', scene:CreateObject(-1, 100, 1, 1, 0, 5)) == 0)\n"
            "assert(select('#', scene:CreateObject(0, 999, 1, 1, 0)) == 0)\n"
            "assert(select('#', scene:CreateObject(3, 100, 1, 1, 0)) == 0)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(scene.objects.empty());
    // A refused call leaves no trace: not in the scene, the registry or the layer, which was never
    // asked to add an object.
    EXPECT_EQ(MapObjRegistry::Size(), 0u);
    EXPECT_TRUE(Layer()->Objects().empty());
    EXPECT_EQ(sim::CountEntries("CMapLayer::AddMapObj"), 0u);
}

TEST_F(SceneEffectsTest, CreateObjectReportsTheCountItWasGiven) {
    ASSERT_TRUE(Run("scene:CreateObject(0, 100, 1)").ok);  // debug off: silent
    EXPECT_EQ(sim::CountEntries("Report"), 0u);

    host->SetDebugEnabled(true);
    // Calls with five and with six arguments succeed in the other tests, so 3 is one case of too
    // few and 7 one of too many.
    for (int given : {3, 7}) {
        sim::ClearJournal();
        // Builds an argument list of the wanted length: for 3 it is "0, 1, 1".
        std::string args = "0";
        for (int i = 1; i < given; ++i)
            args += ", 1";
        LuaResult r = Run("assert(select('#', scene:CreateObject(" + args + ")) == 0)");
        ASSERT_TRUE(r.ok) << r.message;
        const sim::Entry* report = sim::LastEntry("Report");
        ASSERT_NE(report, nullptr) << given;
        EXPECT_EQ(report->args[0].s, "check param num");
        EXPECT_EQ(report->args[1]["file_name"].s, "unknown");  // a scene that was never started
        // This field carries the number of arguments passed, so it is 3 in the first round and 7
        // in the second. It must also be recorded as an integer, which the next check covers.
        EXPECT_EQ(report->args[1]["expect_num"].AsInt(), given);
        EXPECT_EQ(report->args[1]["expect_num"].kind, sim::Value::kInt);
        // The position of the fields counts as well as their names, so the number is checked
        // before they are read by index.
        ASSERT_EQ(report->args[1].fields.size(), 5u);
        EXPECT_EQ(report->args[1].fields[0].name, "__cb__");
        EXPECT_EQ(report->args[1].fields[3].name, "expect_num");
        EXPECT_EQ(report->args[1].fields[4].name, "file_name");
    }
    EXPECT_TRUE(scene.objects.empty());
}

// The other scene created neither object, so the lookup does not go by the scene's own list. Kinds
// 0 and 2 both reach a merge object and kind 3 a single one; asking with the wrong kind, an
// unknown kind or an unknown id returns no value. rawequal shows that the script gets back the
// very same Lua object.
TEST_F(SceneEffectsTest, GetObjectFindsObjectsOfOtherScenesOnlyAsTheirOwnClass) {
    LuaResult r = Run(
        "item = scene:CreateObject(3, 4560, 1, 1, 2, 77)\n"
        "wall = scene:CreateObject(0, 100, 1, 1, 0, 78)\n"
        "assert(rawequal(other:GetObject(3, 77), item))\n"
        "assert(rawequal(other:GetObject(0, 78), wall))\n"
        "assert(rawequal(other:GetObject(2, 78), wall))\n"
        "for _, call in ipairs({{0, 77}, {2, 77}, {3, 78}, {4, 78}, {3, 999}}) do\n"
        "  assert(select('#', other:GetObject(call[1], call[2])) == 0, call[1] .. ',' .. call[2])\n"
        "end\n"
        "assert(select('#', other:GetObject(3)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SceneEffectsTest, CleanObjectRemovesOnlyTheScenesOwnObject) {
    ASSERT_TRUE(Run("item = scene:CreateObject(3, 4560, 1, 1, 2, 77)").ok);
    // Fetched while the object is tracked, to ask the layer about it after the other scene's
    // attempt.
    IMapObj* item = scene.objects[77];
    ASSERT_TRUE(Run("other:CleanObject(77)").ok);  // not the other scene's
    EXPECT_TRUE(Layer()->Contains(item));
    EXPECT_NE(MapObjRegistry::Find(77), nullptr);

    sim::SetLayerPresent(false);
    ASSERT_TRUE(Run("scene:CleanObject(77)").ok);  // no layer: nothing happens
    sim::SetLayerPresent(true);
    // The object is still tracked, so it can be cleaned once the layer is back, as happens next.
    EXPECT_EQ(scene.objects.count(77), 1u);

    sim::ClearJournal();
    LuaResult r =
        Run("scene:CleanObject(77)\n"
            "assert(select('#', other:GetObject(3, 77)) == 0)\n"
            "scene:CleanObject(77)\n"
            "assert(not pcall(item.SetShow, item, 1))");
    EXPECT_TRUE(r.ok) << r.message;
    // The second CleanObject no longer finds the id and does not reach the layer. In between, the
    // registry has lost the object and the script's reference is dead.
    EXPECT_EQ(sim::CountEntries("CMapLayer::DelMapObj"), 1u);
    // The flag asks the layer to delete the object and not merely to take it off.
    EXPECT_TRUE(sim::LastEntry("CMapLayer::DelMapObj")->args[0].AsInt());
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(Layer()->Objects().empty());
    // The terrain list holds the object apart from the layer, so it has to be emptied too.
    EXPECT_TRUE(map::GetActiveMap()->GetTerrainObjList()->empty());
}

TEST_F(SceneEffectsTest, CleanUpLeavesNothingTheScenePlacedOnTheMap) {
    LuaResult r =
        Run("scene:AddEffect('a', 1, 1, 1)\n"
            "scene:AddEffect('b', 2, 2, 1)\n"
            "scene:CreateObject(0, 100, 1, 1, 0)\n"
            "scene:CreateObject(2, 1230, 2, 2, 3)\n"
            "scene:CreateObject(3, 4560, 3, 3, 2)\n"
            "keep = other:CreateObject(0, 100, 4, 4, 0, 9)");
    ASSERT_TRUE(r.ok) << r.message;
    // Two effects and three objects of one scene plus one object of the other make 6.
    ASSERT_EQ(Layer()->Objects().size(), 6u);
    IMapObj* kept = other.objects[9];

    scene.CleanEffects();
    scene.CleanObjects();
    EXPECT_TRUE(scene.keptEffects.empty());
    EXPECT_TRUE(scene.objects.empty());
    ASSERT_EQ(Layer()->Objects().size(), 1u);  // only the other scene's object
    EXPECT_EQ(Layer()->Objects()[0], kept);
    // Checked one by one, because the layer, the terrain list and the registry are separate and a
    // clean-up could miss one of them.
    EXPECT_EQ(map::GetActiveMap()->GetTerrainObjList()->size(), 1u);
    EXPECT_EQ(MapObjRegistry::Size(), 1u);
    EXPECT_NE(MapObjRegistry::FindMerge(9), nullptr);

    // Without a layer the objects stay where they are, still tracked.
    sim::SetLayerPresent(false);
    other.CleanObjects();
    EXPECT_EQ(other.objects.size(), 1u);
    // The other scene still tracks its object, and TearDown can remove it only with a layer.
    sim::SetLayerPresent(true);
}

TEST_F(SceneEffectsTest, ObjectDestroyedByTheMapLeavesTheRegistry) {
    ASSERT_TRUE(Run("wall = scene:CreateObject(0, 100, 1, 1, 0, 5)").ok);
    IMapObj* wall = scene.objects[5];
    // This also keeps TearDown from handling a pointer that the map deletes in the next step.
    scene.objects.clear();  // as if the scene had lost track of it
    Layer()->DelMapObj(wall, true);
    // No scene took part in the removal, so the registry entry must go with the object itself.
    // Otherwise GetObject would hand out a dead pointer.
    LuaResult r = Run("assert(select('#', other:GetObject(0, 5)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
}

// ---- screen effects --------------------------------------------------------------------

// A collection step inside a screen effect's method (its first argument made
// into a text) may run a script's finalizer that deletes the effect. The
// deletion waits until the method call has ended: before, the method went
// on with a deleted effect.
TEST_F(SceneEffectsTest, AnEffectAFinalizerDeletesDuringItsOwnMethodGoesWhenTheCallEnds) {
    // A finalizer of the script's own: only a trusted tool's scripts have one.
    TrustScripts();
    Expose("scene", &scene);
    const size_t notified = sim::NotifyDeleteCount();
    sim::ClearJournal();
    LuaResult r =
        Run("local effect = scene:AddScreenEffect('doomed', 0, 0)\n"
            // From the next cycle on, every allocation runs a whole cycle.
            "collectgarbage('setpause', 0)\n"
            "collectgarbage('setstepmul', 100000)\n"
            "collectgarbage('collect')\n"
            "local proxy = newproxy(true)\n"
            "getmetatable(proxy).__gc = function() scene:DeleteScreenEffect('doomed') end\n"
            "proxy = nil\n"
            "effect:SetFrameByPercent(12345, 1, 50)\n"
            "collectgarbage('setpause', 200)\n"
            "collectgarbage('setstepmul', 200)\n"
            "again = pcall(effect.Clear, effect)");
    ASSERT_TRUE(r.ok) << r.message;
    const auto calls = sim::FindEntries("CMyGame3DEffectEx::SetFrameByPercent");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->args[0].s, "12345");
    EXPECT_TRUE(scene.screenEffects.empty());
    EXPECT_EQ(sim::NotifyDeleteCount(), notified + 1);
    lua_getglobal(L, "again");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

TEST_F(SceneEffectsTest, ScreenEffectIsPlacedScaledAndTheOlderOfOneNameDeletedFirst) {
    // 1280 by 960 is 1.25 times the layout size of 1024 by 768 in both directions, so positions
    // and the effect's scale grow by the same factor.
    sim::Screen().width = 1280;
    sim::Screen().height = 960;
    sim::ClearJournal();
    LuaResult r =
        Run("first = scene:AddScreenEffect('glow', 100, 50)\n"
            "second = scene:AddScreenEffect('glow', 10, 5)\n"
            "ring = scene:AddScreenEffect('ring', 0, 0)\n"
            "assert(tostring(first):find('^LuaScreen3DEffect'))");
    ASSERT_TRUE(r.ok) << r.message;
    // The list keeps the order of adding and allows two effects of one name. The pointers are
    // taken from it by position.
    ASSERT_EQ(scene.screenEffects.size(), 3u);
    LuaScreen3DEffect* first = scene.screenEffects[0];
    LuaScreen3DEffect* second = scene.screenEffects[1];
    LuaScreen3DEffect* ring = scene.screenEffects[2];

    const sim::Entry* add = sim::FindEntries("CScreen3DEffect::Add")[0];
    EXPECT_EQ(add->args[0].s, "glow");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(add->args[i].AsInt(), 0);
    const sim::Entry* scaleUi = sim::FindEntries("GameInterface::ScaleUIPos")[0];
    EXPECT_EQ(scaleUi->args[0].AsInt(), 5);
    EXPECT_EQ(first->GetPosScreen().x, 125);  // 100 * 1280 / 1024
    // 50 * 1.25 is 62.5, and the fraction is cut off.
    EXPECT_EQ(first->GetPosScreen().y, 62);   // 50 * 960 / 768
    const sim::Entry* scale = sim::FindEntries("CMyGame3DEffectEx::Scale")[0];
    EXPECT_FLOAT_EQ(static_cast<float>(scale->args[0].AsDouble()), 1.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(scale->args[1].AsDouble()), 1.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(scale->args[2].AsDouble()), 1.25f);
    EXPECT_EQ(scale->args[3].AsInt(), -1);
    EXPECT_TRUE(scale->args[4].AsInt());

    // Deletions are counted from here, since notices may have been sent before.
    size_t notified = sim::NotifyDeleteCount();
    ASSERT_TRUE(Run("scene:DeleteScreenEffect('glow')").ok);
    // Two effects are called "glow", but one call deletes one of them, the older. The rest move up
    // and keep their order.
    EXPECT_EQ(sim::NotifyDeleteCount(), notified + 1);
    ASSERT_EQ(scene.screenEffects.size(), 2u);
    EXPECT_EQ(scene.screenEffects[0], second);
    EXPECT_EQ(scene.screenEffects[1], ring);
    ASSERT_TRUE(Run("scene:DeleteScreenEffect('none')").ok);
    EXPECT_EQ(scene.screenEffects.size(), 2u);

    // Only the deleted effect's reference is dead; the younger one of the same name still works.
    r = Run("first:Clear()");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("LuaScreen3DEffect object has been deleted"), std::string::npos)
        << r.message;
    EXPECT_TRUE(Run("second:Clear()").ok);

    scene.DeleteScreenEffects();
    EXPECT_TRUE(scene.screenEffects.empty());
    // One deletion by name above and two by the clean-up make three.
    EXPECT_EQ(sim::NotifyDeleteCount(), notified + 3);
}

TEST_F(SceneEffectsTest, AddScreenEffectChecksItsArguments) {
    host->SetDebugEnabled(true);
    LuaResult r = Run("assert(select('#', scene:AddScreenEffect('glow', 1)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    // A wrong number of arguments is quietly ignored, but a text in place of a number raises a Lua
    // error. In both cases the engine effect is never added.
    EXPECT_FALSE(Run("scene:AddScreenEffect('glow', 'left', 1)").ok);
    EXPECT_TRUE(scene.screenEffects.empty());
    EXPECT_EQ(sim::CountEntries("CScreen3DEffect::Add"), 0u);
}

// ---- progress bar -------------------------------------------------------------------------

TEST_F(SceneEffectsTest, InitProgressReusesTheBarUntilItIsDeleted) {
    // The second call returns the same Lua object and overwrites its offsets, the first argument
    // being the vertical one and the second the horizontal one.
    LuaResult r =
        Run("bar = scene:InitProgress(30, -50)\n"
            "assert(tostring(bar):find('^LuaProgress'))\n"
            "assert(rawequal(scene:InitProgress(4, 5), bar))");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_NE(scene.progress, nullptr);
    EXPECT_EQ(scene.progress->verticalOffset, 4);
    EXPECT_EQ(scene.progress->horizontalOffset, 5);

    // The script still holds the old reference, which must stay dead rather than come to life
    // again with the new bar. Deleting a second time does nothing.
    r =
        Run("scene:DeleteProgress()\n"
            "assert(not pcall(bar.SetStyle, bar, 'x'))\n"
            "scene:DeleteProgress()\n"
            "fresh = scene:InitProgress(30, -50)\n"
            "assert(fresh ~= nil and not rawequal(fresh, bar))\n"
            "fresh:SetStyle('bar')");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_NE(scene.progress, nullptr);
    EXPECT_EQ(scene.progress->verticalOffset, 30);
    EXPECT_EQ(scene.progress->horizontalOffset, -50);
    EXPECT_EQ(scene.progress->style, "bar");

    scene.DeleteProgressBar();
    EXPECT_EQ(scene.progress, nullptr);
}

// The script's offsets are any integers, cut to 32 bits; the drawn bar wraps
// around the screen's 32-bit coordinates instead of overflowing.
TEST_F(SceneEffectsTest, InitProgressTakesExtremeOffsets) {
    // On the 1024 by 768 screen a bar of 200 by 16 is centred at (1024 - 200) / 2 = 412 and (768 -
    // 16) / 2 = 376, the bases used below.
    sim::AddAnimation(kProgressAniFile, "bar", {C3_POS{200, 16}});
    // 4294967295 has all of its low 32 bits set and so reads as -1, while 2147483648 becomes the
    // smallest 32-bit value.
    const struct {
        const char* args;
        int32_t vertical, horizontal;
    } cases[] = {
        {"2147483647, 2147483647", INT32_MAX, INT32_MAX},
        {"-2147483648, -2147483648", INT32_MIN, INT32_MIN},
        {"4294967295, 2147483648", -1, INT32_MIN},
        {"-2147483647, 5", -2147483647, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        LuaResult r = Run(std::string("local bar = scene:InitProgress(") + c.args +
                          ")\n"
                          "bar:SetStyle('bar'); bar:SetProgressCur(50)");
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_NE(scene.progress, nullptr);
        EXPECT_EQ(scene.progress->verticalOffset, c.vertical);
        EXPECT_EQ(scene.progress->horizontalOffset, c.horizontal);
        // The same bar serves all cases, so the last entry must come from this round's drawing.
        sim::ClearJournal();
        scene.ShowEffects();
        const sim::Entry* show = sim::LastEntry("CAni::ShowEx");
        ASSERT_NE(show, nullptr);
        // The sum is made in 64 bits and then cut to 32, which avoids signed overflow in the test
        // itself. For the first case, 412 + 2147483647 = 2147484059 wraps to -2147483237.
        EXPECT_EQ(show->args[1].AsInt(),
                  static_cast<int32_t>(static_cast<uint32_t>(412 + int64_t{c.horizontal})));
        EXPECT_EQ(show->args[2].AsInt(),
                  static_cast<int32_t>(static_cast<uint32_t>(376 + int64_t{c.vertical})));
    }
}

// ---- effect names and ids ------------------------------------------------------------------

TEST_F(SceneEffectsTest, EffectTextsGoToTheRegisteredHostAndIdsToTheDrama) {
    ASSERT_EQ(role::ScriptMgrSlot, host);
    LuaResult r =
        Run("scene:CallAddLuaEffect('1=30')\n"
            "scene:CallDelLuaEffect('done')\n"
            "scene:CallCompleteLuaEffect(12)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(host->GetOptionText(), "1=30");
    // The number after the equals sign is read out as the value, while the option text keeps the
    // whole string.
    EXPECT_EQ(host->GetOptionValue(), 30u);
    EXPECT_EQ(host->GetExtraText(), "done");
    const sim::Entry* post = sim::LastEntry("PostCmd");
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->args[0].AsInt(), 4488);
    EXPECT_EQ(post->args[1].AsInt(), 0);
    const sim::Entry* complete = sim::LastEntry("DramaInterface::CompleteLuaEffect");
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->args[0].AsInt(), 12);
    EXPECT_EQ(complete->args[1].AsInt(), 0);

    // Without a registered host the texts go nowhere, the command still goes out.
    role::ScriptMgrSlot = nullptr;
    sim::ClearJournal();
    ASSERT_TRUE(Run("scene:CallAddLuaEffect('1=5'); scene:CallDelLuaEffect('x')").ok);
    // The old texts are still there, which shows that nothing was written to the host while it was
    // not registered.
    EXPECT_EQ(host->GetOptionText(), "1=30");
    EXPECT_EQ(host->GetExtraText(), "done");
    // The two calls together post one command.
    EXPECT_EQ(sim::CountEntries("PostCmd"), 1u);

    // Wrong counts do nothing.
    sim::ClearJournal();
    ASSERT_TRUE(Run("scene:CallDelLuaEffect(); scene:CallCompleteLuaEffect(1, 2)").ok);
    EXPECT_EQ(sim::CountEntries("PostCmd"), 0u);
    EXPECT_EQ(sim::CountEntries("DramaInterface::CompleteLuaEffect"), 0u);
    // The slot is global, so it is put back for whatever runs after this test.
    role::ScriptMgrSlot = host;
}

}  // namespace
