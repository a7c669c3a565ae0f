#include "roles/RoleTestSupport.h"
#include "scene/LuaSceneScript.h"

namespace {

class SceneRolesTest : public WorldTest {
protected:
    void SetUp() override { WorldTest::SetUp(); }

    // Pushes a scene into the host state as a global, library-owned.
    void Expose(LuaSceneScript* scene, const char* global) {
        // False keeps Lua's collector from deleting the scene, which may be a local variable of
        // the test.
        ClassBinder<LuaSceneScript>::Push(L, scene, false);
        lua_setglobal(L, global);
    }

    LuaResult Run(const std::string& code) { return RunLua(L, code); }
};

TEST_F(SceneRolesTest, RoleSetIsMadeOnceAndItsPuppetsGoAtCleanUp) {
    sim::HeroSetup hero;
    hero.id = 7;
    hero.name = "Hero";
    sim::SetupHero(hero);
    sim::AddWorldRole(901, "Near", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    // Both baselines are taken after the hero and the world role exist, so later differences count
    // only what the script adds.
    size_t before = sim::LiveRoleAllocations();
    size_t listed = role::GetPlayerSet()->roles.size();

    LuaSceneScript scene;
    Expose(&scene, "scene");
    // rawequal demands the very same Lua value on the second request. The three calls in the last
    // line together add three roles, hence before + 3 and listed + 3.
    LuaResult r =
        Run("rs = scene:RoleSetQuery()\n"
            "assert(rawequal(rs, scene:RoleSetQuery()))\n"
            "rs:QueryHero(); rs:AddPlayer(1, 2, 3, 'x'); rs:CreateViewOtherPlayer()");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_NE(scene.roleSet, nullptr);
    EXPECT_EQ(scene.GetRoleSet(), scene.roleSet);
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 3);
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed + 3);

    scene.ReleaseRoleSet();
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed);

    // Taken before the deletion, which nulls the pointer; the notice is then matched by this
    // address.
    const void* address = scene.roleSet;
    sim::ClearJournal();
    scene.DeleteRoleSet();
    EXPECT_EQ(scene.roleSet, nullptr);
    auto notices = sim::FindEntries("NotifyDelete");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->target, sim::DeleteNoticeName(address));
    EXPECT_FALSE(notices[0]->target.empty());
    // The Lua global outlives the set, so a call through it must end in a Lua error.
    r = Run("rs:QueryHero()");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("LuaRoleSet object has been deleted"), std::string::npos) << r.message;
    scene.DeleteRoleSet();  // nothing left to delete
    EXPECT_EQ(sim::CountEntries("NotifyDelete"), 1u);
}

// A collection step inside a puppet's method (its result is being pushed)
// may finish the Lua-owned scene whose role set owns the puppet. The scene,
// and the puppet with it, are deleted only once the method call has ended:
// before, the push read the name of a deleted puppet.
TEST_F(SceneRolesTest, APuppetOutlivesItsMethodWhenACollectionInItFinishesItsScene) {
    // A finalizer of the script's own: only a trusted tool's scripts have one.
    TrustScripts();
    sim::HeroSetup hero;
    hero.id = 7;
    hero.name = "Nobody has asked for this name yet";
    sim::SetupHero(hero);
    const size_t before = sim::LiveRoleAllocations();
    LuaResult r =
        Run("local function orphan()\n"
            "  local scene = LuaSceneScript()\n"
            "  return scene:RoleSetQuery():QueryHero()\n"
            "end\n"
            // From the next cycle on, every allocation runs a whole cycle.
            "collectgarbage('setpause', 0)\n"
            "collectgarbage('setstepmul', 100000)\n"
            "collectgarbage('collect')\n"
            "local puppet = orphan()\n"
            "local ok, name = pcall(puppet.GetName, puppet)\n"
            "collectgarbage('setpause', 200)\n"
            "collectgarbage('setstepmul', 200)\n"
            "gotName = name\n"
            "again = pcall(puppet.GetName, puppet)");
    ASSERT_TRUE(r.ok) << r.message;
    lua_getglobal(L, "gotName");
    EXPECT_STREQ(lua_tostring(L, -1), "Nobody has asked for this name yet");
    lua_pop(L, 1);
    // The scene went in that collection, and its puppet when the call ended.
    lua_getglobal(L, "again");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
}

TEST_F(SceneRolesTest, HostAsksTheRunningScenesAboutHiddenAndMapViewRoles) {
    auto* running = new LuaSceneScript;
    auto* finished = new LuaSceneScript;
    auto* bare = new LuaSceneScript;
    host->scenes = {running, finished, bare};
    Expose(running, "running");
    Expose(finished, "finished");
    LuaResult r =
        Run("local rs = running:RoleSetQuery()\n"
            "rs:AddPlayer(1, 1, 1, 'Ann'):SetHide(1)\n"
            "rs:AddPlayer(1, 1, 1, 'Cid'):SetCtrlMapView(1)\n"
            "finished:RoleSetQuery():AddPlayer(1, 1, 1, 'Bob'):SetHide(1)");
    ASSERT_TRUE(r.ok) << r.message;
    // Only the state changes: Bob's hidden puppet is not released, so the false expected for him
    // comes from the scene being finished.
    finished->state = 1;

    // A null name is answered without touching the scenes.
    EXPECT_FALSE(host->IsHideRole(nullptr));
    EXPECT_FALSE(host->IsCtrlMapViewRole(nullptr));
    // Must come before the named questions, which give this scene its set.
    EXPECT_EQ(bare->roleSet, nullptr);

    // Ann and Cid each carry one flag, so mixing up the two questions would show. Eve matches no
    // puppet at all.
    struct Case {
        const char* name;
        bool hidden;
        bool mapView;
    } cases[] = {
        {"Ann", true, false}, {"Cid", false, true}, {"Bob", false, false}, {"Eve", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host->IsHideRole(c.name), c.hidden);
        EXPECT_EQ(host->IsCtrlMapViewRole(c.name), c.mapView);
    }
    // The questions make the role set of a running scene on demand.
    EXPECT_NE(bare->roleSet, nullptr);

    for (LuaSceneScript* scene : host->scenes) {
        scene->ReleaseRoleSet();
        scene->DeleteRoleSet();
    }
}

TEST_F(SceneRolesTest, RunningSceneCleanUpRemovesEveryPuppetItMade) {
    sim::HeroSetup hero;
    hero.id = 7;
    hero.name = "Hero";
    sim::SetupHero(hero);
    sim::AddWorldRole(901, "Near", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    size_t before = sim::LiveRoleAllocations();
    size_t listed = role::GetPlayerSet()->roles.size();

    // The closing wait keeps the scene running after RunScript returns, so its puppets can be
    // counted.
    WriteScript("plot.lua",
                "local rs = GetScene():RoleSetQuery()\n"
                "rs:QueryHero()\n"
                "rs:AddPlayer(1, 2, 3, 'Ann'):SetHide(1)\n"
                "rs:CreateViewOtherPlayer()\n"
                "GetScene():WaitMilSec(1000)");
    ASSERT_TRUE(host->RunScript("plot.lua", 0, 0, nullptr));
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 3);
    EXPECT_TRUE(host->IsHideRole("Ann"));

    sim::Advance(1000);
    host->Update();  // the main coroutine returns: the scene finishes
    EXPECT_FALSE(host->IsHideRole("Ann"));
    host->Update();  // clean-up and deletion
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed);
}

// The two events that end a resume, in a scene's main coroutine: 29 leaves
// it suspended until the scene resumes it, 30 without the couple ends the
// scene's file there.
TEST_F(SceneRolesTest, EventsTwentyNineAndThirtyInASceneScript) {
    const char* body =
        "local p = GetScene():RoleSetQuery():AddPlayer(1, 1, 1, 'x')\n"
        "p:SendEvent(%EVENT%)\n"
        "reached = true";
    // The 7 is the length of the %EVENT% marker.
    std::string suspend = body;
    suspend.replace(suspend.find("%EVENT%"), 7, "29");
    std::string end = body;
    end.replace(end.find("%EVENT%"), 7, "30");

    // The ending script goes first: both share the global "reached", and the suspended one finally
    // sets it to true, which would spoil the nil check here.
    WriteScript("end.lua", end);
    ASSERT_TRUE(host->RunScript("end.lua", 0, 0, nullptr));
    ASSERT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(host->scenes[0]->GetState(), 1u);
    EXPECT_TRUE(Run("assert(reached == nil)").ok);
    host->Update();
    EXPECT_TRUE(host->scenes.empty());

    WriteScript("suspend.lua", suspend);
    ASSERT_TRUE(host->RunScript("suspend.lua", 0, 0, nullptr));
    ASSERT_EQ(host->scenes.size(), 1u);
    LuaSceneScript* scene = host->scenes[0];
    // Five seconds and an update do not wake the script, as it is held by the event and not by a
    // timed wait.
    sim::Advance(5000);
    host->Update();
    EXPECT_EQ(scene->GetState(), 0u);
    EXPECT_TRUE(Run("assert(reached == nil)").ok);
    host->EndAllMainWaits();
    EXPECT_TRUE(Run("assert(reached == true)").ok);
    // The scene has finished but stays listed until the next Update, so the pointer can still be
    // read.
    EXPECT_EQ(scene->GetState(), 1u);
}

}  // namespace
