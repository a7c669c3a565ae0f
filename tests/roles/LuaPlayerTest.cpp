/*
 * Checks the scripted role LuaPlayer from creation to destruction: who owns it, what its script
 * methods change, and how a shake or fade acts through Process and Show. Tests on PuppetTest start
 * with the puppet p at cell (10, 20), made through rs, and an empty journal; tests on RoleTest
 * make their own. A call goes from a Lua chunk through the binding into the role, and the test
 * then reads the role's fields or the engine operations in the journal. Time and cell size are set
 * by hand, so positions and colours can be worked out exactly.
 */
#include <algorithm>

#include "engine/sim/WorldMap.h"
#include "map_objects/LuaMapObjAction.h"
#include "roles/RoleTestSupport.h"

namespace {

class PuppetTest : public RoleTest {
protected:
    void SetUp() override {
        RoleTest::SetUp();
        ASSERT_TRUE(Run("p = rs:AddPlayer(2, 10, 20, 'Ann')").ok);
        puppet = Puppet("p");
        ASSERT_NE(puppet, nullptr);
        sim::ClearJournal();
    }
    LuaPlayer* puppet = nullptr;
};

TEST_F(RoleTest, ScriptMadePuppetIsBareAndCollectedByLua) {
    // Live allocations are compared with this starting count, because the world may already hold
    // roles.
    size_t before = sim::LiveRoleAllocations();
    LuaResult r =
        Run("local a, b = LuaPlayer(), LuaPlayer:new()\n"
            "assert(a:GetId() == 0 and b:GetId() == 0)\n"
            "bare = a");
    ASSERT_TRUE(r.ok) << r.message;
    LuaPlayer* bare = Puppet("bare");
    ASSERT_NE(bare, nullptr);
    // A puppet that a script constructs itself has kind 0 and is in no role container, unlike the
    // one from Create, which has kind 1000.
    EXPECT_EQ(bare->roleKind, 0);
    EXPECT_FALSE(InPlayerSet(bare));
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 2);
    // Clearing the global drops the last reference to a; b lost its own when the chunk ended. Both
    // belong to Lua, so collecting them must free both roles.
    ASSERT_TRUE(Run("bare = nil; collectgarbage(); collectgarbage()").ok);
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
}

TEST(LuaPlayerObject, DefaultPuppetAndItsEngineEntries) {
    sim::ResetWorld();
    size_t before = sim::LiveRoleAllocations();
    // Create hands the puppet to the caller, so this test deletes it itself and the live count
    // returns to its start.
    LuaPlayer* puppet = LuaPlayer::Create();
    ASSERT_NE(puppet, nullptr);
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 1);
    EXPECT_EQ(puppet->roleKind, 1000);
    EXPECT_EQ(puppet->scriptType, 0);
    EXPECT_FALSE(puppet->hidden);
    EXPECT_FALSE(puppet->ctrlMapView);
    EXPECT_EQ(puppet->action, nullptr);
    IRoleListen* listener = puppet;
    EXPECT_EQ(listener->GetListenRate(), 1.0f);

    // Without an action the entries run only the engine's versions.
    puppet->Show(puppet);
    puppet->Process(puppet);
    EXPECT_EQ(sim::CountEntries("CPlayer::Show"), 1u);
    EXPECT_EQ(sim::CountEntries("CRole::SetColorARGB"), 0u);

    // Copying from null is refused before a body is built, hence no CreateByLook entry.
    EXPECT_FALSE(puppet->CopyFromRole(nullptr));
    EXPECT_EQ(sim::CountEntries("CRole::CreateByLook"), 0u);
    delete puppet;
    EXPECT_EQ(sim::LiveRoleAllocations(), before);

    // A failed allocation comes back from Create as null, so callers have to check the result.
    sim::FailOperation("CRole::new");
    EXPECT_EQ(LuaPlayer::Create(), nullptr);
}

// Puppets of an ended scene are destroyed while scripts may still hold them;
// the next puppet made at the same address must not inherit the dead one's
// userdata.
TEST_F(RoleTest, PuppetMadeWhereADestroyedOneLivedGetsAWorkingUserdata) {
    // Both puppets are built in one block by placement new, which makes the shared address certain
    // instead of a matter of luck. The block comes from the class's own operator new, so that the
    // final delete can release it.
    void* storage = CRole::operator new(sizeof(LuaPlayer));
    ASSERT_NE(storage, nullptr);
    LuaPlayer* first = ::new (storage) LuaPlayer();
    first->SetID(1);
    // The puppets are pushed with false because the test, not Lua, destroys them.
    ClassBinder<LuaPlayer>::Push(L, first, false);
    lua_setglobal(L, "old");
    // Calling the destructor directly ends the first puppet but keeps its storage for the second.
    first->~LuaPlayer();

    LuaPlayer* second = ::new (storage) LuaPlayer();
    second->SetID(2);
    ClassBinder<LuaPlayer>::Push(L, second, false);
    lua_setglobal(L, "new");
    // A userdata found again by address alone would make old and new the same object. The new one
    // must answer with id 2 and the old one must raise an error instead of reaching the second
    // puppet.
    LuaResult r =
        Run("assert(new:GetId() == 2)\n"
            "assert(not pcall(old.GetId, old))");
    EXPECT_TRUE(r.ok) << r.message;
    delete second;
}

TEST_F(PuppetTest, ShakeMovesThePuppetBeforeTheEngineProcessRuns) {
    sim::SetCellSize(10, 10);
    puppet->SetRolePos(10, 20);  // world (100, 200)
    // BeginShake gives its argument back and creates the action; before that the puppet has none.
    ASSERT_TRUE(Run("assert(p:BeginShake(3) == 3)").ok);
    ASSERT_NE(puppet->action, nullptr);
    EXPECT_EQ(puppet->action->kind, 1u);
    // With amplitude 3 the x position becomes 100 - 3 = 97.
    sim::SetTime(0);  // phase 0: x - amplitude
    puppet->Process(nullptr);
    int x = 0;
    int y = 0;
    puppet->GetWorldPos(x, y);
    EXPECT_EQ(x, 97);
    EXPECT_EQ(y, 200);
    // x is back at 100 while y is 200 + 3 = 203: an offset is taken from the resting position, not
    // added to the previous one. Adding them up would make the puppet drift.
    sim::SetTime(150);  // phase 3: y + amplitude
    puppet->Process(nullptr);
    puppet->GetWorldPos(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 203);
    // EndShake restores the resting position at once, without another Process.
    ASSERT_TRUE(Run("p:EndShake()").ok);
    puppet->GetWorldPos(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
}

TEST_F(PuppetTest, FadeRecoloursAfterTheEngineShowAndSetsTheFadeFlag) {
    ASSERT_TRUE(Run("assert(select('#', p:SetAlaph(1000, 1)) == 0)").ok);
    ASSERT_NE(puppet->action, nullptr);
    EXPECT_EQ(puppet->action->kind, 2u);
    EXPECT_EQ(puppet->fadeFlag, 1);
    // 500 is half of the 1000 given to SetAlaph, so the first colour argument must be near 0.5.
    // The recolouring has to follow the engine's Show, as the order of the two entries proves.
    sim::SetTime(500);
    puppet->Show(nullptr);
    auto shown = Entries({"CPlayer::Show", "CRole::SetColorARGB"});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->op, "CPlayer::Show");
    EXPECT_NEAR(shown[1]->args[0].AsDouble(), 0.5, 0.01);

    // A fade in reuses the same action.
    LuaMapObjAction* action = puppet->action;
    ASSERT_TRUE(Run("p:SetAlaph(200, 0)").ok);
    EXPECT_EQ(puppet->action, action);
    EXPECT_EQ(puppet->fadeFlag, 0);
}

TEST_F(RoleTest, DestroyingAPuppetThatShookDestroysItsActionAfterNotice) {
    ASSERT_TRUE(Run("p = rs:AddPlayer(2, 10, 20, 'Ann'); p:BeginShake(2)").ok);
    LuaPlayer* puppet = Puppet("p");
    ASSERT_NE(puppet, nullptr);
    // The address is kept because the puppet is gone after ReleasePuppets. It serves only to look
    // up the name in the delete notice and is not dereferenced.
    const void* action = puppet->action;
    ASSERT_NE(action, nullptr);
    sim::ClearJournal();
    roleSet->ReleasePuppets();
    auto notices = sim::FindEntries("NotifyDelete");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->target, sim::DeleteNoticeName(action));
    EXPECT_FALSE(notices[0]->target.empty());
}

TEST_F(PuppetTest, CountMismatchReportsAndLeavesThePuppetAlone) {
    // The count messages are read from the debug log, so debugging is switched on first.
    host->SetDebugEnabled(true);
    LuaResult r =
        Run("assert(select('#', p:SetPos(1, 2, 3)) == 0)\n"
            "assert(select('#', p:SetDirection()) == 0)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(puppet->cellPos.x, 10);
    EXPECT_EQ(puppet->cellPos.y, 20);
    EXPECT_EQ(sim::CountEntries("CRole::SetRolePos"), 0u);
    std::string log = DebugLog();
    EXPECT_NE(log.find("ErrorMsg: check param num, expect num = 2"), std::string::npos) << log;
    EXPECT_NE(log.find("ErrorMsg: check param num, expect num = 1"), std::string::npos) << log;
    // A wrong count only logs and returns nothing, but a wrong type with the right count raises a
    // Lua error that names the method.
    r = Run("p:SetPos('x', 2)");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("'SetPos'"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("(number expected, got string)"), std::string::npos) << r.message;
}

TEST_F(PuppetTest, MovementCommandsReachTheRole) {
    LuaResult r = Run(
        // One result, nothing pushed: the caller gets the last argument back.
        "assert(p:SetPos(4, 9) == 9)\n"
        "local x, y = p:GetPos()\n"
        "assert(x == 4 and y == 9)\n"
        "p:SetDirection(3)\n"
        "p:RunTo(7, 8)\n"
        "p:WalkTo(-1, -2)\n"
        "p:SetAction(55)\n"
        "p:SetImmediatelyAction(66)");
    ASSERT_TRUE(r.ok) << r.message;
    // RunTo gives kind 4, WalkTo kind 3 and SetAction kind 6, in call order. Only SetAction
    // carries the direction, 3 from the earlier SetDirection; the two moves leave it 0. SetPos and
    // SetDirection issue no command.
    auto commands = sim::FindEntries("CRole::SetCommand");
    ASSERT_EQ(commands.size(), 3u);
    struct Expect {
        int kind, x, y, direction, action;
    } expected[] = {{4, 7, 8, 0, 0}, {3, -1, -2, 0, 0}, {6, 0, 0, 3, 55}};
    for (size_t i = 0; i < 3; ++i) {
        const sim::Value& c = commands[i]->args[0];
        EXPECT_EQ(c["kind"].AsInt(), expected[i].kind);
        EXPECT_EQ(c["targetX"].AsInt(), expected[i].x);
        EXPECT_EQ(c["targetY"].AsInt(), expected[i].y);
        EXPECT_EQ(c["direction"].AsInt(), expected[i].direction);
        EXPECT_EQ(c["action"].AsInt(), expected[i].action);
    }
    // SetImmediatelyAction bypasses the commands: it resets the running action and plays 66
    // directly, with fixed values in the other arguments.
    const sim::Entry* play = sim::LastEntry("CRole::PlayAction");
    ASSERT_NE(play, nullptr);
    std::vector<int64_t> args;
    for (const sim::Value& v : play->args)
        args.push_back(v.AsInt());
    EXPECT_EQ(args, (std::vector<int64_t>{66, -1, 0, 0, 0, -1}));
    EXPECT_EQ(sim::CountEntries("CRole::ResetAction"), 1u);
}

TEST_F(PuppetTest, NumberFlagsAndNarrowedValues) {
    // SetHide asks whether the number differs from 0, so 0.5 hides. The others drop the fraction
    // towards zero first: 0.5 and -0.5 become 0, and -3.7 becomes type -3.
    struct Case {
        const char* value;
        bool hidden;
        bool ctrlMapView;
        int32_t type;
    } cases[] = {
        {"0.5", true, false, 0},  // SetHide compares first, the others truncate
        {"-0.5", true, false, 0}, {"0", false, false, 0},   {"1", true, true, 1},
        {"-3.7", true, true, -3}, {"'x'", false, false, 0},  // not a number: counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string v = c.value;
        LuaResult r = Run("p:SetHide(" + v + "); p:SetCtrlMapView(" + v + "); p:SetType(" + v +
                          ")\n assert(p:GetType() == " + std::to_string(c.type) + ")");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(puppet->hidden, c.hidden);
        EXPECT_EQ(puppet->ctrlMapView, c.ctrlMapView);
        EXPECT_EQ(puppet->scriptType, c.type);
    }
}

TEST_F(PuppetTest, LooksAreCutToTheirWidths) {
    LuaResult r =
        Run("p:SetModelFace(70000)\n"
            "p:SetHair(65537)\n"
            "p:SetFace(65538)\n"
            "p:SetLook(-8)\n"
            "p:SetArmor(-1)\n"
            "assert(p:GetFace() == 2 and p:GetModelFace() == 4464)\n"
            "assert(p:GetLook() == -8 and p:GetArmor() == 4294967295)\n"
            "assert(p:GetSex() == 0)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(puppet->hair, 1);
    // SetFace shows the current model face again.
    auto faces = Entries({"CRole::SetFace", "CRole::SetModelFace"});
    // The first entry is the direct SetModelFace call; the other two both come from SetFace.
    // Setting a face without the second step would not show the model face again.
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[1]->op, "CRole::SetFace");
    EXPECT_EQ(faces[2]->op, "CRole::SetModelFace");
    EXPECT_EQ(faces[2]->args[0].AsInt(), 4464);
}

TEST_F(PuppetTest, EquipmentMiscAndZoom) {
    // SetMiscShow takes no item of its own: a nonzero argument shows the role's miscType, here 88,
    // and 0 shows item 0.
    puppet->miscType = 88;
    LuaResult r =
        Run("p:SetRWeapon(5); p:SetInstrument(6); p:SetZoomPercent(150)\n"
            "p:SetMiscShow(1); p:SetMiscShow(0)\n"
            "p:SetMount(12)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(puppet->rWeaponType, 5u);
    EXPECT_EQ(puppet->instrument, 6);
    EXPECT_EQ(puppet->zoomPercent, 150);
    EXPECT_EQ(puppet->mount, 12);
    auto misc = sim::FindEntries("CRole::ShowMisc");
    ASSERT_EQ(misc.size(), 2u);
    EXPECT_EQ(misc[0]->args[0].AsInt(), 88);
    EXPECT_EQ(misc[1]->args[0].AsInt(), 0);
}

TEST_F(PuppetTest, ShowTargetsThePuppetOrTheRoleOfItsName) {
    CRole* namesake = sim::AddWorldRole(901, "Ann", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    // The namesake is listed after the puppet: move it first so the name finds it.
    auto& roles = role::GetPlayerSet()->roles;
    // Rotating with the last element as the new first one moves the namesake to the front and
    // keeps the order of the rest.
    std::rotate(roles.begin(), roles.end() - 1, roles.end());

    ASSERT_TRUE(Run("assert(p:SetShow(0) == 0)").ok);
    EXPECT_FALSE(puppet->shown);
    EXPECT_TRUE(namesake->shown);
    // A second argument of 0 means the puppet itself, the same as leaving it out. With 1 the role
    // is looked up by the puppet's name, and the first match, here the namesake, changes instead.
    ASSERT_TRUE(Run("p:SetShow(1, 0)").ok);
    EXPECT_TRUE(puppet->shown);
    ASSERT_TRUE(Run("p:SetShow(0, 1)").ok);
    EXPECT_TRUE(puppet->shown);
    EXPECT_FALSE(namesake->shown);
}

TEST_F(PuppetTest, PartEffectsOnlyOnKnownParts) {
    struct Case {
        int part;
        const char* name;  // null: no such part
    } cases[] = {{2, nullptr}, {35, "misc"}, {36, nullptr}, {1, "armet"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        sim::ClearJournal();
        // The call is made twice, once to count its results and once to keep the handle, which is
        // why a known part logs two effects. An unknown part returns nothing, so h becomes nil
        // again in each such round.
        LuaResult r = Run("n = select('#', p:AddPartEffect('glow', " + std::to_string(c.part) +
                          ")); h = p:AddPartEffect('glow', " + std::to_string(c.part) + ")");
        ASSERT_TRUE(r.ok) << r.message;
        lua_getglobal(L, "n");
        EXPECT_EQ(lua_tointeger(L, -1), c.name ? 1 : 0);
        lua_getglobal(L, "h");
        if (c.name != nullptr) {
            // The handle given to the script is the address of the body part itself.
            EXPECT_EQ(lua_touserdata(L, -1), puppet->body->GetPartSet()->FindPart(c.name));
            EXPECT_EQ(sim::CountEntries("C3DRoleBody::AddPartEffect"), 2u);
        } else {
            EXPECT_TRUE(lua_isnil(L, -1));
            EXPECT_EQ(sim::CountEntries("C3DRoleBody::AddPartEffect"), 0u);
        }
        lua_pop(L, 2);
    }
    ASSERT_TRUE(Run("assert(select('#', p:AddEffect('spark')) == 0)").ok);
    const sim::Entry* effect = sim::LastEntry("CRole::AddRoleEffect");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->args[0].s, "spark");
}

TEST_F(PuppetTest, DoubleMountMakesTwoStartCallsAndAMountChange) {
    // The partner is another puppet: its id is above 2^31 and must pass whole.
    ASSERT_TRUE(Run("q = rs:AddPlayer(2, 1, 1, 'Bob'); q:SetDirection(6)").ok);
    LuaPlayer* partner = Puppet("q");
    ASSERT_NE(partner, nullptr);
    sim::ClearJournal();
    // 65541 is 65536 + 5 and reaches the engine as 5. The final call names a partner that does not
    // exist and must add no entry, not even the mount 13.
    LuaResult r =
        Run("p:SetDoubleMount(q:GetId(), 65541, 12)\n"
            "p:SetDoubleAction(q:GetId(), 9, 7)\n"
            "p:StopDoubleAction(q:GetId(), 9)\n"
            "p:StopDoubleMount(q:GetId())\n"
            "p:SetDoubleMount(123, 5, 13)");  // no such partner: nothing
    ASSERT_TRUE(r.ok) << r.message;

    auto calls = Entries(
        {"CRole::SetMount", "GameInterface::StartDoubleAction", "GameInterface::StopDoubleAction"});
    ASSERT_EQ(calls.size(), 8u);
    struct Expect {
        const char* op;
        std::vector<int64_t> args;
    } expected[] = {
        {"CRole::SetMount", {12, 1}},
        {"GameInterface::StartDoubleAction", {puppet->GetID(), partner->GetID(), 1, 3, 5, 6}},
        {"GameInterface::StartDoubleAction", {puppet->GetID(), partner->GetID(), 1, 4, 5, 6}},
        {"GameInterface::StartDoubleAction", {puppet->GetID(), partner->GetID(), 9, 3, 7, 6}},
        {"GameInterface::StartDoubleAction", {puppet->GetID(), partner->GetID(), 9, 4, 7, 6}},
        {"GameInterface::StopDoubleAction", {puppet->GetID(), partner->GetID(), 9, 6}},
        {"GameInterface::StopDoubleAction", {puppet->GetID(), partner->GetID(), 1, 6}},
        {"CRole::SetMount", {0, 1}},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i]->op, expected[i].op);
        std::vector<int64_t> args;
        for (const sim::Value& v : calls[i]->args)
            args.push_back(v.AsInt());
        EXPECT_EQ(args, expected[i].args);
    }
    EXPECT_EQ(puppet->mount, 0);
}

TEST_F(PuppetTest, IdentityAndTheHerosWeddingState) {
    // IsGroom and IsBride answer for the hero, not for the puppet they are called on: Ann counts
    // as groom because the hero is one.
    sim::HeroSetup hero;
    hero.id = 7;
    hero.groom = true;
    sim::SetupHero(hero);
    LuaResult r =
        Run("assert(p:GetId() == 4002000002 and p:GetName() == 'Ann')\n"
            "assert(p:IsGroom() == 1 and p:IsBride() == 0)\n"
            "assert(select('#', p:SetMapMark(1, 2, 3)) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace
