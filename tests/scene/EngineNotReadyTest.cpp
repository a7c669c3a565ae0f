// The engine getters that are null while no map is loaded (the map, the
// hero, the player set; engine/RoleModule.h and engine/MapModule.h): a scene
// that uses them then gets neutral results and runs to its end; the same
// scene with the getter answering gets the real ones.
#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "scene/SceneTestUtil.h"
#include "tests/map_objects/MapTestUtil.h"

namespace {

using EngineNotReadyTest = SceneTest;

struct NullGetterCase {
    const char* getter;  // the simulated engine's failure name
    const char* code;    // sets `got`, after `scene` and `rs` are made
    const char* neutral;
    const char* working;
};

const NullGetterCase kCases[] = {
    {"GetActiveMap",
     "rs:AddPlayer(1, 2, 3, 'p', 5)\n"
     "got = table.concat({select('#', scene:AddEffect('fx', 1, 1, 1)),\n"
     "  select('#', scene:CreateObject(0, 100, 1, 1, 0)),\n"
     "  rs:SetViewPlayerPosExceptGroomAndBride(0, 5, 5, 0)}, ' ')\n",
     "0 0 0", "1 1 1"},
    {"GetHero",
     "got = table.concat({select('#', rs:QueryHero()), select('#', rs:QueryHeroMate()),\n"
     "  select('#', rs:QueryTeamMember()), select('#', rs:QueryGroomPlayer()),\n"
     "  select('#', rs:QueryBridePlayer()), rs:CreateViewOtherPlayer()}, ' ')\n",
     "0 0 0 0 0 1", "1 0 0 0 0 1"},
    {"GetPlayerSet",
     "rs:AddPlayer(1, 2, 3, 'p', 5)\n"
     "got = table.concat({tostring(rs:GetPlayer(5) ~= nil), select('#', rs:CreatPlayerById(55)),\n"
     "  rs:CreateViewOtherPlayer(), select('#', rs:RealPlayerSay(55, 'hi', 0, 0, 0)),\n"
     "  select('#', rs:QueryHero())}, ' ')\n",
     "false 0 0 0 0", "true 1 1 1 1"},
};

TEST_F(EngineNotReadyTest, ANullGetterGivesNeutralResultsAndTheSceneRunsOn) {
    for (const NullGetterCase& c : kCases) {
        for (bool ready : {false, true}) {
            SCOPED_TRACE(std::string(c.getter) + (ready ? " answering" : " null"));
            host->ClearScenes(true);
            sim::ResetWorld();
            sim::AddMergeObjData(MergeData(100, 1, 2, "map/wall.pmo"));
            sim::AddWorldRole(55, "other", 11, C3_POS{4, 4}, 1);
            sim::HeroSetup hero;
            hero.id = 7;
            hero.name = "Hero";
            sim::SetupHero(hero);
            if (!ready) sim::FailOperation(c.getter, -1);
            const std::string code = std::string("local scene = GetScene()\n") +
                                     "local rs = scene:RoleSetQuery()\n" + c.code + "done = 1\n";
            ASSERT_NE(Start("notready.lua", code), nullptr);
            EXPECT_EQ(Number("done"), 1);
            EXPECT_EQ(Text("got"), ready ? c.working : c.neutral);
            host->StopScript("notready.lua", true);  // its clean-up with the getter as it was
            sim::ClearFailures();
        }
    }
}

}  // namespace
