// The simulated world: roles moving over time, ownership by the role
// container and the map layer, map conversions and interface scaling.
#include <gtest/gtest.h>

#include "engine/BaseServices.h"
#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldMap.h"
#include "engine/sim/WorldRoles.h"

namespace {

// Drives the simulated world through the engine's own interfaces and checks the state it ends up
// in. Roles get commands and move when the clock is set forward and ProcessRoles runs; the player
// set and the map layer take over objects handed to them and destroy them on request or at a
// reset. Destructor counters and the live allocation count show who freed what. The last tests
// check plain arithmetic: cells against world positions, and interface positions against the
// screen size.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { sim::ResetWorld(); }
};

// Counts destructions, so ownership can be checked.
int destroyedRoles = 0;
// The destructor overrides a virtual one, so deletion through a base pointer is counted too. The
// counter is global and is not touched by ResetWorld, so a test sets it to zero first.
class CountedPlayer : public CPlayer {
public:
    ~CountedPlayer() override { ++destroyedRoles; }
};
int destroyedObjects = 0;
class CountedEffect : public C3DMapEffect {
public:
    ~CountedEffect() override { ++destroyedObjects; }
};

// Builds a move command; fields not set here keep the defaults of RoleCommand.
RoleCommand Command(int kind, int x, int y) {
    RoleCommand c;
    c.kind = kind;
    c.targetX = x;
    c.targetY = y;
    return c;
}

TEST_F(WorldTest, RunningAndWalkingRolesMoveOneCellPerStepTowardTheTarget) {
    CRole* runner = sim::AddWorldRole(1, "runner", sim::kOtherPlayerRoleKind, {0, 0});
    CRole* walker = sim::AddWorldRole(2, "walker", sim::kOtherPlayerRoleKind, {10, 10});
    ASSERT_NE(runner, nullptr);
    // Kind 4 runs, one cell per 100 ms, and kind 3 walks, one cell per 200 ms, as the table below
    // shows.
    runner->SetCommand(Command(4, 3, -2));
    walker->SetCommand(Command(3, 10, 13));

    struct Step {
        uint32_t at;
        C3_POS runner;
        C3_POS walker;
    };
    // The runner goes diagonally until y reaches -2 at 200 ms, then along x alone to 3 at 300 ms.
    // The walker steps at 200, 400 and 600 ms, so at 450 it has made two steps and at 1000 it
    // stands on its target.
    const Step steps[] = {
        {99, {0, 0}, {10, 10}},   {100, {1, -1}, {10, 10}}, {200, {2, -2}, {10, 11}},
        {300, {3, -2}, {10, 11}}, {450, {3, -2}, {10, 12}}, {1000, {3, -2}, {10, 13}},
    };
    for (const Step& s : steps) {
        sim::SetTime(s.at);
        sim::ProcessRoles();
        int x, y;
        runner->GetCellPos(x, y);
        EXPECT_EQ(x, s.runner.x) << s.at;
        EXPECT_EQ(y, s.runner.y) << s.at;
        walker->GetCellPos(x, y);
        EXPECT_EQ(x, s.walker.x) << s.at;
        EXPECT_EQ(y, s.walker.y) << s.at;
    }
    int wx, wy;
    runner->GetWorldPos(wx, wy);
    EXPECT_EQ(wx, 3 * 64);
    EXPECT_EQ(wy, -2 * 32);
    // One arrival for each role, although ProcessRoles ran again after the runner had reached its
    // target.
    EXPECT_EQ(sim::CountEntries("CRole::Arrive"), 2u);
    EXPECT_EQ(runner->moveKind, 0);

    // An action command stops a move and sets the action.
    runner->SetCommand(Command(4, 50, 50));
    RoleCommand act;
    act.kind = 6;
    act.action = 170;
    act.direction = 3;
    runner->SetCommand(act);
    // Long enough for ten running steps toward (50, 50), so x staying at 3 proves that the action
    // dropped the move.
    sim::Advance(1000);
    sim::ProcessRoles();
    int x, y;
    runner->GetCellPos(x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(runner->currentAction, 170);
    EXPECT_EQ(runner->GetDir(), 3);
}

TEST_F(WorldTest, RoleCommandDefaultsAreTheModulesOwn) {
    RoleCommand c;
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.targetX, 0);
    EXPECT_EQ(c.text29[0], '\0');
    EXPECT_EQ(c.text572[0], '\0');
    // This field starts at -1, unlike the zero defaults around it, so clearing the whole struct to
    // zero bytes would not give the same command.
    EXPECT_EQ(c.field1124, -1);
    EXPECT_FALSE(c.timer.IsActive());
    EXPECT_EQ(c.field1164, 0);
}

TEST_F(WorldTest, ThePlayerSetOwnsItsRolesAndTheAllocatorCountsThem) {
    destroyedRoles = 0;
    auto* a = new CountedPlayer;
    auto* b = new CountedPlayer;
    a->SetID(7);
    b->SetID(8);
    b->SetName("Bo");
    PlayerSet* set = role::GetPlayerSet();
    set->AddRole(a);
    set->AddRole(b);
    EXPECT_EQ(sim::LiveRoleAllocations(), 2u);
    EXPECT_EQ(set->QueryRole(8, false), b);
    EXPECT_EQ(set->QueryRoleByName("Bo", false, false), b);
    // Two roles take indexes 0 and 1; the first index past the end gives null.
    EXPECT_EQ(set->GetRoleByIndex(2), nullptr);

    set->DelRole(7, false);  // removed, not destroyed
    EXPECT_EQ(destroyedRoles, 0);
    EXPECT_EQ(set->QueryRole(7, false), nullptr);
    set->DelRole(8, true);
    EXPECT_EQ(destroyedRoles, 1);
    EXPECT_EQ(sim::LiveRoleAllocations(), 1u);
    // Removal without destruction hands the role back to the caller, who must delete it; until
    // then it counts as a live allocation.
    delete a;
    EXPECT_EQ(sim::LiveRoleAllocations(), 0u);

    set->AddRole(new CountedPlayer);
    sim::ResetWorld();
    // The three are b through DelRole, a through the delete above, and the last one through the
    // reset.
    EXPECT_EQ(destroyedRoles, 3);
    EXPECT_EQ(set->GetRoleAmount(), 0);
    EXPECT_EQ(sim::LiveRoleAllocations(), 0u);
}

TEST_F(WorldTest, TheHeroIsFoundByIdAndNameButNotListed) {
    sim::HeroSetup setup;
    setup.id = 100;
    setup.name = "Hero";
    setup.cell = {4, 5};
    setup.groom = true;
    setup.team = {sim::TeamMember("Hero", 100), sim::TeamMember("Mate", 200)};
    sim::SetupHero(setup);
    Hero* hero = role::GetHero();
    PlayerSet* set = role::GetPlayerSet();
    EXPECT_EQ(set->QueryRole(100, true), hero);
    EXPECT_EQ(set->QueryRoleByName("Hero", false, false), hero);
    // Lookups by id and name reach the hero, but the count leaves it out, so a loop over the
    // indexes will not meet it.
    EXPECT_EQ(set->GetRoleAmount(), 0);
    EXPECT_TRUE(set->IsPlayerRole(hero));
    EXPECT_EQ(hero->GetTeamMember(1)->roleId, 200u);
    EXPECT_EQ(hero->GetTeamMember(2), nullptr);
    int x, y;
    hero->GetPos(x, y);
    // A cell is 64 wide and 32 high in world units, so cell (4, 5) lies at (256, 160).
    EXPECT_EQ(x, 4 * 64);
    EXPECT_EQ(y, 5 * 32);
    ASSERT_NE(hero->body, nullptr);
    EXPECT_NE(hero->body->GetPartSet()->FindPart("misc"), nullptr);
    EXPECT_EQ(hero->body->GetPartSet()->FindPart("tail"), nullptr);
    EXPECT_EQ(hero->GetListenRate(), 0.5f);
    EXPECT_EQ(sim::LiveRoleAllocations(), 0u);  // the world's own hero is not counted
}

TEST_F(WorldTest, TheLayerOwnsPlacedObjectsAndTheirTerrainRecords) {
    destroyedObjects = 0;
    CGameMap* map = map::GetActiveMap();
    CMapLayer* layer = map->GetLayer();
    ASSERT_NE(layer, nullptr);
    auto* kept = new CountedEffect;
    auto* removed = new CountedEffect;
    auto* viaMap = new CountedEffect;
    layer->AddMapObj(kept, true);
    layer->AddMapObj(removed, true);
    layer->AddMapObj(viaMap, true);
    // The record points at an object the layer is about to destroy. DelMapObj has to drop the
    // record as well, or the list would keep a dangling pointer.
    auto* record = new TerrainObjRecord;
    record->object = removed;
    map->GetTerrainObjList()->push_back(record);

    layer->DelMapObj(removed, true);
    EXPECT_EQ(destroyedObjects, 1);
    EXPECT_TRUE(map->GetTerrainObjList()->empty());
    // Taken before the deletion, since viaMap must not be used afterwards; the journal entry still
    // has to carry this name.
    const std::string label = viaMap->JournalName();
    map->DelMapEffect(viaMap);
    EXPECT_EQ(destroyedObjects, 2);
    EXPECT_EQ(sim::LastEntry("CGameMap::DelMapEffect")->target, label);

    // It lives on the stack, so a delete by the layer would be an error. Its own destructor runs
    // when the test ends, after the last count is checked.
    CountedEffect outsider;  // never placed: the layer leaves it alone
    layer->DelMapObj(&outsider, true);
    EXPECT_EQ(destroyedObjects, 2);

    sim::ResetWorld();
    // The reset destroys the one object still placed, kept, after removed and viaMap went earlier.
    EXPECT_EQ(destroyedObjects, 3);
    EXPECT_TRUE(map::GetActiveMap()->GetLayer()->Objects().empty());
    sim::SetLayerPresent(false);
    EXPECT_EQ(map::GetActiveMap()->GetLayer(), nullptr);
}

TEST_F(WorldTest, MapConversionsUseFloorDivision) {
    CGameMap* map = map::GetActiveMap();
    struct Case {
        C3_POS world;
        C3_POS cell;
    };
    // The negative rows tell floor from truncation: -1 / 64 would truncate to 0 but must give -1,
    // and -33 / 32 must give -2 rather than -1. Otherwise the cells on both sides of zero would
    // merge into one.
    for (const Case& c : std::initializer_list<Case>{{{0, 0}, {0, 0}},
                                                     {{63, 31}, {0, 0}},
                                                     {{64, 32}, {1, 1}},
                                                     {{-1, -1}, {-1, -1}},
                                                     {{-64, -33}, {-1, -2}}}) {
        int cx, cy;
        map->World2Cell(c.world.x, c.world.y, cx, cy);
        EXPECT_EQ(cx, c.cell.x) << c.world.x;
        EXPECT_EQ(cy, c.cell.y) << c.world.y;
    }
    int wx, wy;
    map->Cell2World(-2, 3, wx, wy);
    EXPECT_EQ(wx, -128);
    EXPECT_EQ(wy, 96);

    map->MapMarkOn(3, 4);
    EXPECT_TRUE(sim::IsMapMarked(3, 4));
    map->MapMarkOff(3, 4);
    EXPECT_FALSE(sim::IsMapMarked(3, 4));
    map->SetViewPos({-512, 10}, 1, 1, 0);
    EXPECT_EQ(map->GetViewPos().x, -512);
    EXPECT_EQ(sim::LastEntry("CGameMap::SetViewPos")->target, "map");
}

TEST_F(WorldTest, UiPositionsScaleWithTheScreen) {
    GameInterface* gi = role::GetGameInterface();
    int x = 900, y = 700;
    gi->ScaleUIPos(5, &x, &y);
    EXPECT_EQ(x, 900);
    EXPECT_EQ(y, 700);
    // Twice the width and half the height of a 1024 by 768 screen, where positions stay unchanged:
    // 900 becomes 1800 and 700 becomes 350.
    sim::Screen().width = 2048;
    sim::Screen().height = 384;
    gi->ScaleUIPos(5, &x, &y);
    EXPECT_EQ(x, 1800);
    EXPECT_EQ(y, 350);
    // ScaleUIPos overwrites x and y in place, and the journal holds the value passed in, 900, not
    // the result 1800.
    EXPECT_EQ(sim::LastEntry("GameInterface::ScaleUIPos")->args[1].AsInt(), 900);

    CMyString line;
    gi->GetMarryLine(1, line);
    EXPECT_TRUE(line.empty());
    sim::SetMarryLine(1, "vows");
    // The same index 1 is used in both sets of lines, which must not overwrite each other.
    sim::SetMarryLineAlt(1, "alt vows");
    gi->GetMarryLine(1, line);
    EXPECT_EQ(line.str(), "vows");
    gi->GetMarryLineAlt(1, line);
    EXPECT_EQ(line.str(), "alt vows");
}

}  // namespace
