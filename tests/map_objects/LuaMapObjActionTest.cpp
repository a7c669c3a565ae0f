/*
 * Steps shakes and fades against a simulated clock and checks what they do to map objects of
 * several kinds. A test starts an action on a target, moves the time and calls the step method by
 * hand, then reads the object's fields or the engine's journal. A shake moves terrain through its
 * drawing offset and a role through its world position, while a fade rewrites a role's colour and
 * leaves terrain alone.
 */
#include <gtest/gtest.h>

#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "map_objects/LuaMapObjAction.h"
#include "support/LuaTestUtil.h"

namespace {

using LuaMapObjActionTest = WorldTest;

struct Offset {
    int x;
    int y;
};

// One 200 ms swing, phase by phase, and the start of the next.
const struct {
    // Milliseconds on the clock. The 200 ms cycle has four phases of 50 ms: left, right, up, down.
    // At 260 the cycle has wrapped to 60, the second phase, so the offset is (7, 0).
    uint32_t at;
    Offset expected;
} kSwing[] = {
    {0, {-7, 0}},  {49, {-7, 0}},  {50, {7, 0}},  {120, {0, -7}},
    {199, {0, 7}}, {200, {-7, 0}}, {260, {7, 0}},
};

TEST_F(LuaMapObjActionTest, TerrainShakeSwingsTheOffsetAndStopResetsIt) {
    C2DMapTerrainObj merged;  // kind 20
    C2DMapTerrainItem item;   // kind 1
    for (CMapObj* object : {static_cast<CMapObj*>(&merged), static_cast<CMapObj*>(&item)}) {
        object->SetCellPos(3, 4);
        C3_POS worldBefore = object->worldPos;
        LuaMapObjAction action;
        sim::SetTime(0);
        action.StartShake(object, LuaMapObjAction::kShake, 7);
        EXPECT_TRUE(action.active);
        for (const auto& step : kSwing) {
            sim::SetTime(step.at);
            action.StepShake();
            EXPECT_EQ(object->offset.x, step.expected.x)
                << "type " << object->objType << " at " << step.at;
            EXPECT_EQ(object->offset.y, step.expected.y)
                << "type " << object->objType << " at " << step.at;
        }
        // The shake moves only the drawing offset, never the object itself.
        EXPECT_EQ(object->worldPos.x, worldBefore.x);
        EXPECT_EQ(object->worldPos.y, worldBefore.y);

        action.StopShake();
        EXPECT_EQ(object->offset.x, 0);
        EXPECT_EQ(object->offset.y, 0);
        EXPECT_FALSE(action.active);
        EXPECT_EQ(action.amplitude, 0);
        // Counted after StopShake, whose own reset of the offset must not enter the comparison.
        size_t offsets = sim::CountEntries("IMapObj::SetOffset");
        sim::Advance(50);
        action.StepShake();  // stopped: nothing moves
        EXPECT_EQ(sim::CountEntries("IMapObj::SetOffset"), offsets);
    }
}

TEST_F(LuaMapObjActionTest, RoleShakeMovesTheWorldPositionAndASecondStartTakesTheNewOrigin) {
    CRole role;  // kind 5
    role.SetWorldPos(640, 320);
    LuaMapObjAction action;
    action.StartShake(&role, LuaMapObjAction::kShake, 5);
    sim::SetTime(50);
    action.StepShake();
    EXPECT_EQ(role.worldPos.x, 645);
    EXPECT_EQ(role.worldPos.y, 320);

    // The role walks on; a new shake swings about where it stands now.
    role.SetWorldPos(1000, 500);
    action.StartShake(&role, LuaMapObjAction::kShake, 5);
    EXPECT_EQ(action.origin.x, 1000);
    EXPECT_EQ(action.origin.y, 500);
    // The second start, at 50, does not restart the cycle: 50 ms later would then be the rightward
    // phase, but the clock reads 100, the upward one, so y is 500 - 5 = 495.
    sim::SetTime(100);
    action.StepShake();
    EXPECT_EQ(role.worldPos.x, 1000);
    EXPECT_EQ(role.worldPos.y, 495);
    action.StopShake();
    EXPECT_EQ(role.worldPos.x, 1000);
    EXPECT_EQ(role.worldPos.y, 500);
}

TEST_F(LuaMapObjActionTest, OtherKindsAndNoTargetAreLeftAlone) {
    LuaMapObjAction idle;
    idle.StartShake(nullptr, LuaMapObjAction::kShake, 5);
    EXPECT_FALSE(idle.active);
    idle.StepShake();
    idle.StopShake();
    idle.StartFade(nullptr, LuaMapObjAction::kFade, 100, true);
    EXPECT_EQ(idle.kind, 0u);
    idle.StepFade();

    C3DMapEffect effect;  // kind 10: neither terrain nor role
    effect.SetWorldPos(64, 32);
    // The placing above has to be cleared from the journal before a zero count of SetWorldPos can
    // mean anything.
    sim::ClearJournal();
    LuaMapObjAction action;
    action.StartShake(&effect, LuaMapObjAction::kShake, 5);
    action.StepShake();
    action.StopShake();
    EXPECT_EQ(sim::CountEntries("IMapObj::SetOffset"), 0u);
    EXPECT_EQ(sim::CountEntries("IMapObj::SetWorldPos"), 0u);
}

TEST_F(LuaMapObjActionTest, FadeSetsAlphaFromTheTimerAndKeepsTheColour) {
    const struct {
        bool fadeOut;
        uint32_t at;
        // Elapsed time over the 1000 ms duration, taken from 1 when fading out and limited to
        // 0..1: 250 ms gives 0.25 fading in, and 5000 ms still gives 0 fading out.
        float alpha;
    } cases[] = {
        {true, 0, 1.0f},    {true, 500, 0.5f}, {true, 999, 0.001f}, {true, 1000, 0.0f},
        {true, 5000, 0.0f}, {false, 0, 0.0f},  {false, 250, 0.25f}, {false, 1000, 1.0f},
    };
    for (const auto& c : cases) {
        CRole role;
        role.color = 0xFF336699;
        LuaMapObjAction action;
        // A start far from zero shows that a fade counts from its own start time.
        sim::SetTime(10000);
        action.StartFade(&role, LuaMapObjAction::kFade, 1000, c.fadeOut);
        sim::SetTime(10000 + c.at);
        action.StepFade();
        const sim::Entry* set = sim::LastEntry("CRole::SetColorARGB");
        ASSERT_NE(set, nullptr);
        EXPECT_NEAR(set->args[0].AsDouble(), c.alpha, 1e-5) << c.fadeOut << " at " << c.at;
        EXPECT_NEAR(set->args[1].AsDouble(), 0x33 / 255.0, 1e-6);
        EXPECT_NEAR(set->args[2].AsDouble(), 0x66 / 255.0, 1e-6);
        EXPECT_NEAR(set->args[3].AsDouble(), 0x99 / 255.0, 1e-6);
        sim::ClearJournal();
    }
}

TEST_F(LuaMapObjActionTest, FadeEndsAShakeWithoutRestoringAndSkipsTerrain) {
    C2DMapTerrainObj terrain;
    LuaMapObjAction action;
    action.StartShake(&terrain, LuaMapObjAction::kShake, 4);
    sim::SetTime(50);
    action.StepShake();
    EXPECT_EQ(terrain.offset.x, 4);

    // Starting a fade replaces the kind but not the shake's state: active and amplitude stay, and
    // the offset keeps its last value of 4. A shake still running at 100 would have given (0, -4).
    action.StartFade(&terrain, LuaMapObjAction::kFade, 300, true);
    EXPECT_TRUE(action.active);  // left as it was
    EXPECT_EQ(action.amplitude, 4);
    sim::ClearJournal();
    sim::SetTime(100);
    action.StepShake();  // no longer a shake
    action.StepFade();   // terrain has no alpha
    EXPECT_EQ(terrain.offset.x, 4);
    EXPECT_TRUE(sim::JournalEntries().empty());
}

}  // namespace
