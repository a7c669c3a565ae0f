/*
 * Checks the script host by setting its public fields and static slots directly and reading back
 * its answers, without running scene files. Calls that leave the host for the engine are seen as
 * entries in the sim journal, so tests that count them clear the journal first. The Lua state
 * comes from GetLuaState, which makes one when there is none. Scenes are built with new, handed
 * over in host->scenes and not deleted here.
 */
#include <gtest/gtest.h>

#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

class HostCoreTest : public WorldTest {
protected:
};

// The empty slot, not the first creation, triggers registration: the same object goes in again.
// The final count of 2 includes the first entry because the journal is not cleared in between.
TEST_F(HostCoreTest, RegistersAgainOnlyAfterTheRoleModuleClearedItsSlot) {
    role::ScriptMgrSlot = nullptr;
    sim::ClearJournal();
    LuaScriptMgr* first = LuaScriptMgr::GetInstance();
    EXPECT_EQ(role::ScriptMgrSlot, first);
    EXPECT_EQ(LuaScriptMgr::GetInstance(), first);
    EXPECT_EQ(sim::CountEntries("RegisterScriptMgr"), 1u);
    role::ScriptMgrSlot = nullptr;
    LuaScriptMgr::GetInstance();
    EXPECT_EQ(role::ScriptMgrSlot, first);
    EXPECT_EQ(sim::CountEntries("RegisterScriptMgr"), 2u);
}

TEST_F(HostCoreTest, InitTwiceKeepsTheOneState) {
    ASSERT_TRUE(host->Init());
    lua_State* state = host->luaState;
    ASSERT_NE(state, nullptr);
    // A second Init must succeed without replacing the state, or lua_State pointers taken earlier
    // would dangle.
    EXPECT_TRUE(host->Init());
    EXPECT_EQ(host->luaState, state);
    EXPECT_EQ(host->GetLuaState(), state);
}

TEST_F(HostCoreTest, StateHasLibrariesGlobalsAndClasses) {
    lua_State* L = host->GetLuaState();
    LuaResult r =
        RunLua(L,
               "for _, name in ipairs({'math', 'string', 'table', 'os', 'io', 'package',\n"
               "    'debug', 'LuaSceneScript', 'LuaMyTimer'}) do\n"
               "  assert(_G[name] ~= nil, name)\n"
               "end");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(HostCoreTest, ClearScenesKeepsOrClosesTheState) {
    lua_State* L = host->GetLuaState();
    ASSERT_TRUE(RunLua(L, "kept = 42").ok);
    host->ClearScenes(false);
    EXPECT_EQ(host->luaState, L);
    EXPECT_TRUE(RunLua(L, "assert(kept == 42)").ok);

    // Closing the state makes L dangle, so it is not used from here on. The fresh state is told
    // apart by the missing global, since a new state could get the old address.
    host->ClearScenes(true);
    EXPECT_EQ(host->luaState, nullptr);
    lua_State* fresh = host->GetLuaState();
    ASSERT_NE(fresh, nullptr);
    LuaResult r = RunLua(fresh, "assert(kept == nil); assert(LuaMyTimer ~= nil)");
    EXPECT_TRUE(r.ok) << r.message;
}

// Pairs are split at '|' and the first one with key 1 wins: "x|1=12|1=13" gives 12, and "2=5|1=7"
// skips key 2 and gives 7. With no such pair the old value stays, as 11 does for "2=5". The text
// itself is stored as given, even when it is unusable.
TEST_F(HostCoreTest, OptionTextDerivesTheValueOfKeyOne) {
    struct Case {
        const char* text;
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {"1=30", 0, 30},        {"1=30=4", 9, 9},  // three parts: no match, value kept
        {"2=5|1=7", 0, 7},      {"2=5", 11, 11},
        {"x|1=12|1=13", 0, 12}, {"bad\x01text", 5, 0},  // unusable text resets the value
    };
    for (const Case& c : cases) {
        host->optionValue = c.before;
        host->SetOptionText(c.text);
        EXPECT_EQ(host->GetOptionValue(), c.after) << c.text;
        EXPECT_EQ(host->GetOptionText(), c.text);
    }
    host->SetExtraText("extra");
    EXPECT_EQ(host->GetExtraText(), "extra");
}

TEST_F(HostCoreTest, ObjectIdsCycleThroughTenThousandValues) {
    for (unsigned i = 1; i <= 9999; ++i) {
        ASSERT_EQ(LuaScriptMgr::NewObjectId(), 4000080000u + i);
    }
    // After offset 9999 the ids wrap to offset 0, so an id comes back after 10000 calls. The
    // expected player ids carry on from the last object offset: 1 was used last, so 2 and 3 follow
    // on the base 4002000000.
    EXPECT_EQ(LuaScriptMgr::NewObjectId(), 4000080000u);
    EXPECT_EQ(LuaScriptMgr::NewObjectId(), 4000080001u);
    EXPECT_EQ(LuaScriptMgr::NewPlayerId(), 4002000002u);
    EXPECT_EQ(LuaScriptMgr::NewPlayerId(), 4002000003u);
}

TEST_F(HostCoreTest, QueriesOnAnEmptyHostGiveTheirNeutralAnswers) {
    EXPECT_TRUE(host->IsHeroShow());
    EXPECT_FALSE(host->IsRunning());
    EXPECT_FALSE(host->IsQutMode());
    EXPECT_FALSE(host->IsShowNpc());
    EXPECT_FALSE(host->IsHideNpcType(3));
    EXPECT_FALSE(host->IsCanUseEsc());
    EXPECT_EQ(host->GetSceneStep(nullptr), -1);
    EXPECT_EQ(host->GetSceneStep("a.lua"), -1);
    unsigned level = 77;
    bool on = true;
    // With no scene to ask, both output arguments stay untouched, so callers must initialise them.
    host->GetDarkScreen(level, on);
    EXPECT_EQ(level, 77u);
    EXPECT_TRUE(on);

    // A queued start counts as running even while there are no scenes.
    host->pendingStarts.push_back(PendingStart{5, 1000, "x"});
    EXPECT_TRUE(host->IsRunning());
}

TEST_F(HostCoreTest, ScenesAnswerTheHostsQuestions) {
    auto* hidden = new LuaSceneScript;
    hidden->hiddenNpcTypes = {4, 9};
    hidden->heroShow = false;
    hidden->qutMode = true;
    hidden->state = 1;  // finished scenes still count for quit mode and NPC types
    auto* running = new LuaSceneScript;
    running->fileName = "b.lua";
    running->curStep = 3;
    running->showNpc = true;
    host->scenes = {hidden, running};

    EXPECT_TRUE(host->IsQutMode());
    EXPECT_TRUE(host->IsHideNpcType(9));
    EXPECT_FALSE(host->IsHeroShow());
    EXPECT_TRUE(host->IsShowNpc());
    EXPECT_TRUE(host->IsSceneRunning("b.lua"));
    EXPECT_FALSE(host->IsSceneRunning("B.lua"));
    // Steps need a scene that runs and has its thread.
    EXPECT_EQ(host->GetSceneStep("b.lua"), -1);
    // Any non-null thread will do for the step queries, so the host's own state is borrowed. The
    // scene does not own it, hence the reset at the end.
    running->mainThread = host->GetLuaState();
    EXPECT_EQ(host->GetSceneStep("b.lua"), 3);
    host->SetSceneStep("b.lua", 8);
    EXPECT_EQ(running->curStep, 8);
    running->mainThread = nullptr;
}

// Kind 1 is a notice; the plot of kind 5 and the second notice are dropped unsent. The text ends
// in 1 here, while a notice that comes due in Update ends in 0.
TEST_F(HostCoreTest, ClearScenesSendsTheNoticeOfTheFirstQueuedNoticeOnly) {
    host->pendingStarts.push_back(PendingStart{5, 10, "plot"});
    host->pendingStarts.push_back(PendingStart{1, 20, "first"});
    host->pendingStarts.push_back(PendingStart{1, 30, "second"});
    sim::ClearJournal();
    host->ClearScenes(false);
    EXPECT_TRUE(host->pendingStarts.empty());
    auto sent = sim::FindEntries("role::SendMessage");
    ASSERT_EQ(sent.size(), 1u);
    std::string expected = std::to_string(static_cast<int>(role::GetHero()->GetID())) + " first 1";
    EXPECT_NE(sent[0]->ToString().find(expected), std::string::npos) << sent[0]->ToString();
    EXPECT_NE(sent[0]->ToString().find("709"), std::string::npos) << sent[0]->ToString();
}

TEST_F(HostCoreTest, ScreenShakeStartsOnceAfterItsDelayAndStopsOnZero) {
    auto* scene = new LuaSceneScript;
    scene->shakeRequest = new ShakeRequest{0, 5, 100, 0, false};
    host->scenes = {scene};
    sim::ClearJournal();

    sim::SetTime(100);
    host->UpdateScreenShake(true);
    EXPECT_EQ(sim::CountEntries("GameInterface::ShakeScreen"), 0u);
    // The start needs a tick later than 100, so 100 itself gives no call. The second update at
    // tick 101 must not repeat the call.
    sim::SetTime(101);
    host->UpdateScreenShake(true);
    host->UpdateScreenShake(true);
    auto shakes = sim::FindEntries("GameInterface::ShakeScreen");
    ASSERT_EQ(shakes.size(), 1u);
    EXPECT_EQ(shakes[0]->args[0].AsInt(), 1);
    EXPECT_EQ(shakes[0]->args[1].AsInt(), 100);
    EXPECT_EQ(shakes[0]->args[2].AsInt(), 5);
    EXPECT_TRUE(host->shakeActive);

    // A zero value sends one stopping call and clears shakeActive, so the update after it has
    // nothing left to stop.
    scene->shakeRequest->firstValue = 0;
    host->UpdateScreenShake(true);
    shakes = sim::FindEntries("GameInterface::ShakeScreen");
    ASSERT_EQ(shakes.size(), 2u);
    EXPECT_EQ(shakes[1]->args[1].AsInt(), 0);
    EXPECT_FALSE(host->shakeActive);
    host->UpdateScreenShake(false);
    EXPECT_EQ(sim::CountEntries("GameInterface::ShakeScreen"), 2u);
}

}  // namespace
