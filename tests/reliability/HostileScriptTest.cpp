// Scripts that try to take the host down: scenes that start themselves
// without end, calls that end a run from places Lua cannot yield from,
// includes that yield from side coroutines, waits on scene objects that own
// no thread, host copies, closing the state under the single scene, and
// loops the instruction budget must stop. Each must be reported (or simply
// handled) while the host goes on.
#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "reliability/ReliabilityTestUtil.h"
#include "scene/LuaSceneScript.h"

namespace {

class HostileScriptTest : public reliability::HostTest {
protected:
    void TearDown() override {
        host->SetInstructionBudget(0);
        HostTest::TearDown();
    }

    // A hero married to roles 601 and 602, of whom only the groom is here:
    // "SendEvent"(30) then ends the script at its call.
    void HeroWithoutBride() {
        sim::HeroSetup hero;
        hero.id = 7;
        hero.groomId = 601;
        hero.brideId = 602;
        sim::SetupHero(hero);
        sim::AddWorldRole(601, "Groom", sim::kOtherPlayerRoleKind, C3_POS{});
    }

    size_t CountReports(const std::string& event, const std::string& part) const {
        size_t count = 0;
        for (const reliability::FiledReport& r : Reports()) {
            if (r.event == event && r.message.find(part) != std::string::npos) ++count;
        }
        return count;
    }

    LuaSceneScript* Find(const std::string& name) {
        for (LuaSceneScript* scene : host->scenes) {
            if (scene->GetFileName() == name) return scene;
        }
        return nullptr;
    }
};

// Each nested start runs inside the run that asked for it; without a bound
// the C stack overflows after some thousands of levels.
TEST_F(HostileScriptTest, EndlessNestedStartsStopAtABoundAndEveryOuterSceneGoesOn) {
    WriteScript("self.lua",
                "depth = (depth or 0) + 1\n"
                "RunScript('self.lua', 0, 0)\n"
                "unwound = (unwound or 0) + 1\n");
    EXPECT_TRUE(host->RunScript("self.lua", 0, 0, nullptr));
    double depth = Number("depth");
    EXPECT_GT(depth, 10);
    EXPECT_LT(depth, 1000);
    EXPECT_EQ(Number("unwound"), depth);  // every level carried on after its call
    EXPECT_EQ(CountReports("lua error", "C stack overflow"), 1u);
    EXPECT_TRUE(HostStillRunsAScene());
}

TEST_F(HostileScriptTest, ClosingTheStateTakesTheSingleSceneWithIt) {
    WriteScript("single.lua",
                "function ProcessTimer() ticks = (ticks or 0) + 1 end\n"
                "GetScene():SetCallProcessTimerMil(10)\n"
                "GetScene():WaitMilSec(100000)\n");
    auto* scene = new LuaSceneScript();
    scene->InitThread(L);
    host->SetSingleScene(scene);
    ASSERT_TRUE(scene->Start("single.lua", 0, 0, nullptr, false));
    Frame(10);
    EXPECT_EQ(Number("ticks"), 1);

    host->ClearScenes(true);
    EXPECT_EQ(host->singleScene, nullptr);
    EXPECT_TRUE(sim::WasNotifiedDelete(scene));
    L = host->GetLuaState();
    Frame(10);  // processes nothing of the old state
    EXPECT_EQ(Number("ticks"), -1);
    EXPECT_TRUE(HostStillRunsAScene());
}

// "SendEvent"(30) without the couple ends the script at its call wherever it
// is made: the run ends (a yield the runner takes as the end), or, where Lua
// cannot yield, the call raises Lua's own error. Never does the interrupted
// function run on.
TEST_F(HostileScriptTest, SendEventThirtyNeverLetsTheScriptRunOn) {
    HeroWithoutBride();
    struct Case {
        const char* name;
        const char* code;
        bool yieldError;  // Lua cannot yield there: its error is reported
    } cases[] = {
        {"plain", "p:SendEvent(30)\nreached = 1\n", false},
        {"index",
         "local t = setmetatable({}, {__index = function() p:SendEvent(30); reached = 1 end})\n"
         "local v = t.x\nreached = 2\n",
         true},
        {"newindex",
         "local t = setmetatable({}, {__newindex = function() p:SendEvent(30); reached = 1 end})\n"
         "t.x = 1\nreached = 2\n",
         true},
        {"iterator",
         "for k in function() p:SendEvent(30); reached = 1; return nil end do reached = 2 end\n"
         "reached = 3\n",
         true},
        {"nested function",
         "local function f() p:SendEvent(30); reached = 1 end\nf()\nreached = 2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ClearJournal();
        std::string name = std::string("ev_") + c.name + ".lua";
        WriteScript(name,
                    std::string("reached = nil\n"
                                "p = GetScene():RoleSetQuery():AddPlayer(2, 10, 20, 'Ann')\n") +
                        c.code);
        // Ended for good: the scene finished in its start (or failed it).
        EXPECT_EQ(host->RunScript(name, 0, 0, nullptr), !c.yieldError);
        EXPECT_EQ(Number("reached"), -1);
        EXPECT_EQ(Reported("lua error", "attempt to yield across metamethod/C-call boundary"),
                  c.yieldError);
        EXPECT_EQ(Reported("lua error", ""), c.yieldError);
        LuaSceneScript* scene = Find(name);
        if (scene != nullptr) {
            EXPECT_EQ(scene->GetState(), 1u);
        }
        Frame(0);
        EXPECT_EQ(Find(name), nullptr);
    }
    EXPECT_TRUE(HostStillRunsAScene());
}

TEST_F(HostileScriptTest, SendEventThirtyEndsOnlyTheRunOfARepeatingScene) {
    HeroWithoutBride();
    WriteScript("again.lua",
                "runs = (runs or 0) + 1\n"
                "GetScene():RoleSetQuery():AddPlayer(2, 10, 20, 'Ann'):SendEvent(30)\n"
                "reached = 1\n");
    ASSERT_TRUE(host->RunScript("again.lua", 1, 0, nullptr));
    EXPECT_EQ(Number("runs"), 2);  // the repetition ran at once, as a new run

    host->ClearScenes(false);
    ASSERT_TRUE(RunLua(L, "runs = 0").ok);
    ASSERT_TRUE(host->RunScript("again.lua", 2, 100, nullptr));
    EXPECT_EQ(Number("runs"), 1);
    Frame(100);
    EXPECT_EQ(Number("runs"), 2);
    Frame(100);
    EXPECT_EQ(Number("runs"), 3);
    EXPECT_EQ(Number("reached"), -1);
    EXPECT_FALSE(Reported("lua error", ""));
}

// A scene waiting out its repeat interval has a main line that returned:
// ending "its wait" is nothing to do, not an error that ends the scene.
TEST_F(HostileScriptTest, EndingMainWaitsBetweenRepeatsLeavesTheRepeatsAlone) {
    WriteScript("rep.lua",
                "runs = (runs or 0) + 1\n"
                "function Poke() GetScene():EndWaitMain() end\n");
    ASSERT_TRUE(host->RunScript("rep.lua", 2, 500, nullptr));
    EXPECT_EQ(Number("runs"), 1);
    host->EndAllMainWaits();
    EXPECT_TRUE(host->RunScriptFunc("rep.lua", "Poke", "", nullptr, false));
    LuaSceneScript* scene = Find("rep.lua");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 0u);
    Frame(500);
    EXPECT_EQ(Number("runs"), 2);
    Frame(500);
    EXPECT_EQ(Number("runs"), 3);
    EXPECT_FALSE(Reported("lua error", ""));
}

// A file included from a side coroutine runs on the suspended main thread;
// a yield there must be refused as it is from the main line, not accepted
// on a thread whose frames it would break.
TEST_F(HostileScriptTest, IncludedFilesCannotYieldFromSideCoroutines) {
    const char* includes[] = {
        "GetScene():WaitMilSec(10)\n",
        "GetScene():AddMainWaitMilSec(10)\n",
        "coroutine.yield()\n",
    };
    const char* callers[] = {
        "function ProcessTimer() GetScene():DoFileEx('inc.lua', 0) end\n"
        "GetScene():SetCallProcessTimerMil(10)\n",
        "function OnClickLuaButton() GetScene():DoFileNew('script/inc.lua') end\n",
        "function Include() GetScene():DoFileEx('inc.lua', 0) end\n",
    };
    for (const char* include : includes) {
        for (const char* caller : callers) {
            SCOPED_TRACE(std::string(include) + caller);
            host->ClearScenes(false);
            sim::ClearJournal();
            ASSERT_TRUE(RunLua(L, "included, mainDone = 0, 0").ok);
            WriteScript("inc.lua", std::string("included = included + 1\n") + include +
                                       "included = included + 10\n");
            WriteScript("side.lua", std::string(caller) +
                                        "GetScene():WaitMilSec(50)\n"
                                        "mainDone = 1\n");
            ASSERT_TRUE(host->RunScript("side.lua", 0, 0, nullptr));
            host->OnClickLuaButton(0);
            host->RunScriptFunc("side.lua", "Include", "", nullptr, false);
            for (int i = 0; i < 6; ++i)
                Frame(10);
            EXPECT_EQ(Number("mainDone"), 1);
            EXPECT_GE(Number("included"), 1);
            EXPECT_TRUE(
                Reported("lua error", "attempt to yield across metamethod/C-call boundary"));
            Frame(0);
        }
    }
    EXPECT_TRUE(HostStillRunsAScene());
}

// A scene object a script made itself owns no thread, and another scene's
// object does not own the caller's: waiting on either returns at once.
TEST_F(HostileScriptTest, WaitingOnASceneObjectThatDoesNotOwnTheCallerReturnsAtOnce) {
    WriteScript("other.lua", "other = GetScene()\nGetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("other.lua", 0, 0, nullptr));
    WriteScript("bare.lua",
                "local b = LuaSceneScript()\n"
                "b:WaitMilSec(200)\n"
                "other:WaitMilSec(200)\n"
                "GetScene():RoleSetQuery()\n"
                "after = 1\n");
    ASSERT_TRUE(host->RunScript("bare.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("after"), 1);
    LuaSceneScript* scene = Find("bare.lua");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 1u);  // finished: its clean-up runs on the next frame
    Frame(0);
    EXPECT_EQ(Find("bare.lua"), nullptr);
    EXPECT_NE(DebugLog().find("WaitMilSec"), std::string::npos);
}

TEST_F(HostileScriptTest, ACopyOfTheHostNeverDeletesTheScenes) {
    WriteScript("kept.lua", "GetScene():WaitMilSec(100)\nkeptDone = 1\n");
    ASSERT_TRUE(host->RunScript("kept.lua", 0, 0, nullptr));
    LuaSceneScript* scene = Find("kept.lua");
    {
        LuaScriptMgr copy(*host);
        EXPECT_EQ(copy.scenes.size(), host->scenes.size());
        LuaScriptMgr assigned;
        assigned = *host;
    }
    EXPECT_FALSE(sim::WasNotifiedDelete(scene));
    Frame(100);
    EXPECT_EQ(Number("keptDone"), 1);
    Frame(0);
    EXPECT_TRUE(sim::WasNotifiedDelete(scene));
}

// An error handler that loops runs with Lua's hooks off: the budget must end
// the run without running any more script code. Repeats made at once share
// one budget.
TEST_F(HostileScriptTest, TheBudgetStopsLoopingHandlersAndEndlessRepeats) {
    host->SetInstructionBudget(100000);
    WriteScript("handler.lua",
                "xpcall(function() while true do end end, function() while true do end end)\n");
    EXPECT_FALSE(host->RunScript("handler.lua", 0, 0, nullptr));
    EXPECT_TRUE(Reported("lua error", "instruction budget exceeded"));

    WriteScript("pcalls.lua",
                "while true do\n"
                "  xpcall(function() while true do end end, function() return 'caught' end)\n"
                "end\n");
    EXPECT_FALSE(host->RunScript("pcalls.lua", 0, 0, nullptr));
    EXPECT_EQ(CountReports("lua error", "script/pcalls.lua:2: instruction budget exceeded"), 1u);

    WriteScript("forever.lua", "n = (n or 0) + 1\n");
    EXPECT_FALSE(host->RunScript("forever.lua", 2147483647u, 0, nullptr));
    EXPECT_LT(Number("n"), 100000);
    EXPECT_TRUE(Reported("lua error", "instruction budget exceeded"));
    EXPECT_TRUE(HostStillRunsAScene());
}

}  // namespace

// Lua finalizes a closing state's userdata once, over those that exist when
// closing starts: an object a finalizer made then would never be released.
TEST_F(HostileScriptTest, FinalizersRunningAsTheStateClosesMakeNoObjects) {
    TrustScripts();  // finalizers of the script's own
    static std::string seen;
    seen.clear();
    lua_register(L, "Record", [](lua_State* S) -> int {
        seen += lua_toboolean(S, 1) ? "made;" : std::string("refused: ") + lua_tostring(S, 2) + ";";
        return 0;
    });
    WriteScript("closing.lua", "GetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("closing.lua", 0, 0, nullptr));
    ASSERT_TRUE(
        RunLua(L,
               "scene = GetScene() or LuaSceneScript()\n"
               "guard = newproxy(true)\n"
               "getmetatable(guard).__gc = function()\n"
               "  Record(pcall(LuaMyTimer.new))\n"
               "  Record(pcall(function() return LuaRoleSet():AddPlayer(2, 1, 1, 'x') end))\n"
               "end\n")
            .ok);
    host->ClearScenes(true);
    EXPECT_EQ(seen.find("made;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("LuaMyTimer: the Lua state is closing;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("LuaRoleSet: the Lua state is closing;"), std::string::npos) << seen;
    L = host->GetLuaState();
    EXPECT_TRUE(HostStillRunsAScene());
}

// ---- collections at host entry points ----------------------------------------
//
// A collection step runs at any allocation, and with it the __gc metamethods
// of garbage proxies. Where the host allocates on its own (outside any call
// into the script), an error raised there has no protected call to go to:
// Lua's panic would end the process. Each entry point below runs right after
// such garbage is left behind and the collector set to finish a whole cycle
// at the next allocation.

struct EntryPoint {
    const char* name;
    void (*call)(LuaScriptMgr& host);
    bool allocates = true;  // false: the collection happens later, in the test's own call
};

class CollectionAtEntryTest : public HostileScriptTest,
                              public ::testing::WithParamInterface<EntryPoint> {
protected:
    // Garbage proxies whose __gc raises, unreachable once this returns (in a
    // trusted tool's state: sandboxed scripts make no finalizers).
    void LeaveRaisingGarbage() {
        // With the pause at 0 every allocation after the full collection runs
        // a step, and the huge step multiplier makes each step a whole cycle.
        LuaResult made = RunLua(L,
                                "collectgarbage('setpause', 0)\n"
                                "collectgarbage('setstepmul', 1000000)\n"
                                "collectgarbage('collect')\n"
                                "local base = newproxy(true)\n"
                                "getmetatable(base).__gc = function()\n"
                                "  gcRan = (gcRan or 0) + 1; error('boom in __gc')\n"
                                "end\n"
                                "garbage = {[0] = base}\n"
                                "for i = 1, 50 do garbage[i] = newproxy(base) end\n");
        ASSERT_TRUE(made.ok) << made.message;
        lua_pushnil(L);  // allocates nothing: no step runs here
        lua_setglobal(L, "garbage");
    }
};

TEST_P(CollectionAtEntryTest, AnErrorInGcIsReportedAndTheHostGoesOn) {
    TrustScripts();
    WriteScript("target.lua",
                "function ProcessTimer() ticks = (ticks or 0) + 1 end\n"
                "function OnKeyUp(key) keys = (keys or 0) + 1 end\n"
                "function OnClickLuaButton() clicks = (clicks or 0) + 1 end\n"
                "function SetActionType() actions = (actions or 0) + 1 end\n"
                "function NotifyCreatePlayer() return 0 end\n"
                "function Call(text) calls = (calls or 0) + 1 end\n"
                "value = 5\n"
                "GetScene():SetControlMouse(1)\n"
                "GetScene():SetCallProcessTimerMil(10)\n"
                "GetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("target.lua", 0, 0, nullptr));
    sim::Advance(10);
    LeaveRaisingGarbage();
    GetParam().call(*host);
    lua_gc(L, LUA_GCSETPAUSE, 200);
    lua_gc(L, LUA_GCSETSTEPMUL, 200);
    RunLua(L, "collectgarbage()");  // what is left, protected
    EXPECT_GE(Number("gcRan"), 1);
    EXPECT_EQ(Reported("lua error", "boom in __gc"), GetParam().allocates);
    EXPECT_TRUE(HostStillRunsAScene());
}

INSTANTIATE_TEST_SUITE_P(
    EveryEntry, CollectionAtEntryTest,
    ::testing::Values(
        EntryPoint{"Update", [](LuaScriptMgr& h) { h.Update(); }},
        EntryPoint{"RunScript", [](LuaScriptMgr& h) { h.RunScript("target.lua", 0, 0, nullptr); }},
        EntryPoint{
            "RunScriptFunc",
            [](LuaScriptMgr& h) { h.RunScriptFunc("target.lua", "Call", "x", nullptr, false); }},
        EntryPoint{
            "RunScriptFunc2",
            [](LuaScriptMgr& h) { h.RunScriptFunc2("target.lua", "Call", 1, 2, nullptr, true); }},
        EntryPoint{"GetInt", [](LuaScriptMgr& h) { h.GetInt("value"); }},
        EntryPoint{"GetStr", [](LuaScriptMgr& h) { h.GetStr("value"); }},
        EntryPoint{"SetGlobalInt", [](LuaScriptMgr& h) { h.SetGlobalInt("value", 6); }},
        EntryPoint{"OnKeyUp", [](LuaScriptMgr& h) { h.OnKeyUp(13, 1); }},
        EntryPoint{"SetActionType", [](LuaScriptMgr& h) { h.SetActionType(3); }},
        EntryPoint{"NotifyCreatePlayer", [](LuaScriptMgr& h) { h.NotifyCreatePlayer(); }},
        EntryPoint{"OnClickLuaButton", [](LuaScriptMgr& h) { h.OnClickLuaButton(0); }},
        EntryPoint{"EndAllMainWaits", [](LuaScriptMgr& h) { h.EndAllMainWaits(); }, false},
        EntryPoint{"WakeSceneCoroutines",
                   [](LuaScriptMgr& h) { h.WakeSceneCoroutines("target.lua"); }, false},
        EntryPoint{"StopScript", [](LuaScriptMgr& h) { h.StopScript("target.lua", true); }, false},
        EntryPoint{"ClearScenes", [](LuaScriptMgr& h) { h.ClearScenes(false); }, false}),
    [](const ::testing::TestParamInfo<EntryPoint>& info) { return std::string(info.param.name); });
