// The scene's coroutine machinery: starting, repeating, finishing, side
// coroutines, what happens when a script finishes its scene from inside a
// callback, and the threads that must never be resumed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "binding/ProtectedCall.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "scene/SceneTestUtil.h"
#include "timers/LuaMyTimer.h"

namespace {

using SceneLifecycleTest = SceneTest;

// Distinct registry references prove that no reference was released twice:
// a doubly released slot sits twice in Lua's free list and is handed out twice.
void ExpectRegistryIntact(lua_State* L) {
    std::set<int> refs;
    for (int i = 0; i < 8; ++i) {
        lua_pushinteger(L, i);
        refs.insert(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    EXPECT_EQ(refs.size(), 8u);
    for (int ref : refs)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

TEST_F(SceneLifecycleTest, RepeatsAtOnceWithoutAnInterval) {
    LuaSceneScript* scene = Start("rep.lua", "runs = (runs or 0) + 1", 2, 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Number("runs"), 3);  // all three runs inside the start
    EXPECT_EQ(scene->GetState(), 1u);
    Frame(0);
    EXPECT_TRUE(host->scenes.empty());
}

TEST_F(SceneLifecycleTest, RepeatsAfterTheIntervalCountedFromTheEndOfEachRun) {
    StepRecorder recorder;
    LuaSceneScript* scene = Start("rep.lua",
                                  "runs = (runs or 0) + 1\n"
                                  "if runs == 2 then GetScene():WaitMilSec(300) end\n"
                                  "if runs == 1 then GetScene():OnStepEnd(1, 1) end\n",
                                  2, 500, &recorder);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Number("runs"), 1);
    Frame(499);
    EXPECT_EQ(Number("runs"), 1);
    Frame(1);  // 500
    EXPECT_EQ(Number("runs"), 2);
    Frame(300);  // 800: the second run returns now
    EXPECT_EQ(Number("runs"), 2);
    Frame(499);  // 1299
    EXPECT_EQ(Number("runs"), 2);
    Frame(1);  // 1300
    EXPECT_EQ(Number("runs"), 3);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(scene->listener, nullptr);  // later runs have no listener
}

TEST_F(SceneLifecycleTest, ChunkThatReturnsAtOnceIsDeletedOnTheNextUpdate) {
    LuaSceneScript* scene = Start("quick.lua", "x = 1");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_TRUE(Listed(scene));
    Frame(0);
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(sim::WasNotifiedDelete(scene));
}

TEST_F(SceneLifecycleTest, KeptAliveSceneGoesOnAnsweringCallbacks) {
    LuaSceneScript* scene = Start("alive.lua",
                                  "local scene = GetScene()\n"
                                  "ticks = 0\n"
                                  "function ProcessTimer() ticks = ticks + 1 end\n"
                                  "function OnClickLuaButton(value, index) clicked = index end\n"
                                  "scene:SetCallProcessTimerMil(50)\n"
                                  "scene:WaitMilSec(100)\n"
                                  "done = 1\n");
    ASSERT_NE(scene, nullptr);
    scene->SetKeepAlive(true);
    Frame(100);
    EXPECT_EQ(Number("done"), 1);
    EXPECT_EQ(scene->GetState(), 0u);
    double before = Number("ticks");
    Frame(50);
    Frame(50);
    EXPECT_EQ(Number("ticks"), before + 2);
    host->OnClickLuaButton(5);
    EXPECT_EQ(Number("clicked"), 5);
    EXPECT_TRUE(scene->coroutines.empty());  // every finished callback was released
}

// Stop inside ProcessTimer ends the scene; the calling coroutine runs on to
// its end, is never resumed again and its anchor is released exactly once.
TEST_F(SceneLifecycleTest, StopInsideProcessTimerEndsTheCallbackOnce) {
    struct Case {
        const char* stop;
        double after;
    } cases[] = {
        {"scene:Stop()", 1},
        {"pcall(scene.Stop, scene)", 1},
        // Unanchored and running on, the coroutine lets a full collection run
        // while it waits for another coroutine: it must still be alive (the
        // collector frees an unreferenced thread even while it is on the C
        // stack), or the rest of its run would execute in freed memory.
        {"pcall(scene.Stop, scene)\n"
         "  local weak = setmetatable({}, {__mode = 'k'})\n"
         "  weak[coroutine.running()] = true\n"
         "  coroutine.wrap(function()\n"
         "    collectgarbage('collect')\n"
         "    survived = next(weak) ~= nil\n"
         "  end)()",
         1},
    };
    for (const Case& c : cases) {
        host->ClearScenes(false);
        Lua("calls = 0; after = nil; survived = true");
        LuaSceneScript* scene = Start("stop.lua", std::string("local scene = GetScene()\n"
                                                              "function ProcessTimer()\n"
                                                              "  calls = calls + 1\n  ") +
                                                      c.stop +
                                                      "\n  after = 1\n"
                                                      "end\n"
                                                      "scene:SetCallProcessTimerMil(10)\n"
                                                      "scene:WaitMilSec(100000)\n");
        ASSERT_NE(scene, nullptr) << c.stop;
        sim::Advance(10);
        scene->Process();
        EXPECT_EQ(scene->GetState(), 1u) << c.stop;
        EXPECT_EQ(Number("calls"), 1) << c.stop;
        EXPECT_EQ(Number("after"), c.after) << c.stop;
        Lua("assert(survived == true, 'the running coroutine was collected')");
        EXPECT_TRUE(scene->coroutines.empty());
        EXPECT_TRUE(scene->waits.empty());
        lua_gc(State(), LUA_GCCOLLECT, 0);
        sim::Advance(100000);
        scene->Process();  // does nothing once finished
        EXPECT_EQ(Number("calls"), 1) << c.stop;
        ExpectRegistryIntact(State());
        host->Update();
        EXPECT_FALSE(Listed(scene));
        ExpectRegistryIntact(State());
    }
}

// A function the client calls (or a callback) that finishes its scene runs
// on to its next wait, which never returns: the statements between the call
// and that wait are not dropped, and nothing resumes the thread afterwards.
TEST_F(SceneLifecycleTest, ClientCalledFunctionRunsOnToItsNextWaitAfterFinishing) {
    // EndWaitMain wakes the main line, which stops the scene.
    const char* finishes[] = {"scene:Stop()", "scene:OnStepEnd(1, 0)", "StopScript('fin.lua')",
                              "pcall(scene.Stop, scene)", "scene:EndWaitMain()"};
    struct Entry {
        const char* label;
        void (*call)(LuaScriptMgr* host, LuaSceneScript* scene);
    } entries[] = {
        {"RunScriptFunc",
         [](LuaScriptMgr* h, LuaSceneScript*) {
             EXPECT_TRUE(h->RunScriptFunc("fin.lua", "Call", "x", nullptr, false));
         }},
        {"RunScriptFunc2",
         [](LuaScriptMgr* h, LuaSceneScript*) {
             EXPECT_TRUE(h->RunScriptFunc2("fin.lua", "Call", 1, 2, nullptr, false));
         }},
        {"OnClickLuaButton", [](LuaScriptMgr* h, LuaSceneScript*) { h->OnClickLuaButton(0); }},
        {"ProcessTimer",
         [](LuaScriptMgr*, LuaSceneScript* scene) {
             sim::Advance(10);
             scene->Process();
         }},
    };
    for (const char* finish : finishes) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(entry.label) + ": " + finish);
            host->ClearScenes(false);
            LuaSceneScript* scene = Start("fin.lua", std::string("local scene = GetScene()\n"
                                                                 "trail = ''\n"
                                                                 "local function body()\n"
                                                                 "  trail = trail .. 'a'\n  ") +
                                                         finish +
                                                         "\n  trail = trail .. 'b'\n"
                                                         "  scene:WaitMilSec(10)\n"
                                                         "  trail = trail .. 'c'\n"
                                                         "end\n"
                                                         "Call = body\n"
                                                         "OnClickLuaButton = body\n"
                                                         "ProcessTimer = body\n"
                                                         "scene:SetCallProcessTimerMil(10)\n"
                                                         "scene:WaitMilSec(100000)\n"
                                                         "scene:Stop()\n");
            ASSERT_NE(scene, nullptr);
            entry.call(host, scene);
            EXPECT_EQ(scene->GetState(), 1u);
            EXPECT_EQ(Text("trail"), "ab");
            EXPECT_TRUE(scene->coroutines.empty());
            EXPECT_TRUE(scene->waits.empty());
            lua_gc(State(), LUA_GCCOLLECT, 0);
            sim::Advance(100000);
            scene->Process();
            scene->EndAllWaits();
            host->EndAllMainWaits();
            EXPECT_EQ(Text("trail"), "ab");  // the wait never returned
            ExpectRegistryIntact(State());
            host->Update();
            EXPECT_FALSE(Listed(scene));
            ExpectRegistryIntact(State());
        }
    }
}

// Wraps the host state's allocator; while armed it refuses every request
// that grows a block, as a machine out of memory would.
struct RefusingAllocator {
    lua_Alloc inner = nullptr;
    void* innerData = nullptr;
    bool armed = false;
};

void* RefusingAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* allocator = static_cast<RefusingAllocator*>(data);
    if (allocator->armed && newSize > oldSize) return nullptr;
    return allocator->inner(allocator->innerData, block, oldSize, newSize);
}

// A real allocation failure while a side coroutine's run takes its anchor
// (the registry must grow) ends that call with a reported memory error: the
// function never runs, the coroutine is released, and the host goes on.
TEST_F(SceneLifecycleTest, OutOfMemoryWhileAnchoringASideRunEndsTheCallWithAReport) {
    host->SetDebugEnabled(true);
    LuaSceneScript* scene = Start("oom.lua",
                                  "clicks = 0\n"
                                  "function OnClickLuaButton() clicks = clicks + 1 end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    lua_State* L = State();
    host->OnClickLuaButton(0);  // the protected calls' closures exist from now on
    ASSERT_EQ(Number("clicks"), 1);

    const lua_Number args[2] = {0, 0};
    lua_State* co = scene->NewCall("OnClickLuaButton", nullptr, args, 2);
    ASSERT_NE(co, nullptr);
    RefusingAllocator allocator;
    allocator.inner = lua_getallocf(L, &allocator.innerData);
    lua_setallocf(L, RefusingAlloc, &allocator);
    // Fill the registry until the next reference needs it to grow: taking a
    // reference with every growth refused fails, and leaves it as it was.
    std::vector<int> filler;
    auto take = [&filler](lua_State* S) -> int {
        lua_pushboolean(S, 1);
        filler.push_back(luaL_ref(S, LUA_REGISTRYINDEX));
        return 0;
    };
    protected_call::RunProtected(L, take);  // its own closure exists from now on
    for (int status = 0; status == 0 && filler.size() < 100000;) {
        allocator.armed = true;
        status = protected_call::RunProtected(L, take);
        allocator.armed = false;
        if (status != 0) lua_pop(L, 1);
    }
    sim::ClearJournal();
    allocator.armed = true;
    const int status = scene->ResumeSide(co, 2);
    allocator.armed = false;
    lua_setallocf(L, allocator.inner, allocator.innerData);

    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_EQ(Number("clicks"), 1);  // never resumed
    EXPECT_EQ(scene->coroutines.count(co), 0u);
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["err_msg"].s, "not enough memory");
    for (int ref : filler)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ExpectRegistryIntact(L);
    host->OnClickLuaButton(0);
    EXPECT_EQ(Number("clicks"), 2);
    EXPECT_EQ(scene->GetState(), 0u);
}

TEST_F(SceneLifecycleTest, WaitAfterStopSuspendsForGood) {
    LuaSceneScript* scene = Start("late.lua",
                                  "local scene = GetScene()\n"
                                  "function OnClickLuaButton()\n"
                                  "  pcall(scene.Stop, scene)\n"
                                  "  scene:WaitMilSec(10)\n"
                                  "  sideResumed = 1\n"
                                  "end\n"
                                  "scene:WaitMilSec(10)\n"
                                  "scene:Stop()\n"
                                  "scene:WaitMilSec(10)\n"
                                  "mainResumed = 1\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_TRUE(scene->waits.empty());
    sim::Advance(50);
    scene->Process();
    scene->EndAllWaits();
    EXPECT_EQ(Number("sideResumed"), -1);

    // The main line runs on after Stop, and its wait then suspends it for good.
    host->ClearScenes(false);
    scene = Start("late.lua",
                  "local scene = GetScene()\n"
                  "scene:Stop()\n"
                  "afterStop = 1\n"
                  "scene:WaitMilSec(10)\n"
                  "mainResumed = 1\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Number("afterStop"), 1);
    EXPECT_TRUE(scene->waits.empty());
    sim::Advance(50);
    scene->Process();
    host->EndAllMainWaits();
    EXPECT_EQ(Number("mainResumed"), -1);
}

// Lua 5.1 cannot yield inside pcall: the wait is recorded, the yield is
// refused with an error, and the coroutine runs on. The recorded wait must go
// with the coroutine, or a later frame would resume a freed thread.
TEST_F(SceneLifecycleTest, WaitRefusedInsidePcallNeverResumesALostThread) {
    LuaSceneScript* scene = Start("pcall.lua",
                                  "local scene = GetScene()\n"
                                  "function OnClickLuaButton()\n"
                                  "  local ok, err = pcall(scene.WaitMilSec, scene, 50)\n"
                                  "  refused = err\n"
                                  "end\n"
                                  "scene:WaitMilSec(1000)\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_NE(Text("refused").find("attempt to yield across"), std::string::npos)
        << Text("refused");
    EXPECT_TRUE(scene->coroutines.empty());
    EXPECT_EQ(scene->waits.size(), 1u);  // the main line's own wait only
    lua_gc(State(), LUA_GCCOLLECT, 0);
    Frame(50);
    Frame(50);
    EXPECT_EQ(scene->GetState(), 0u);
}

TEST_F(SceneLifecycleTest, WaitRefusedInsidePcallDoesNotCutTheNextRunShort) {
    LuaSceneScript* scene = Start("pcall.lua",
                                  "local scene = GetScene()\n"
                                  "runs = (runs or 0) + 1\n"
                                  "if runs == 1 then pcall(scene.WaitMilSec, scene, 50) end\n"
                                  "if runs == 2 then scene:WaitMilSec(1000); second = 1 end\n",
                                  1, 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Number("runs"), 2);
    Frame(50);
    EXPECT_EQ(Number("second"), -1);
    Frame(950);
    EXPECT_EQ(Number("second"), 1);
}

// Stand-ins for script methods that end a resume without a wait: one yields
// (the main line or callback stays suspended), the other returns -1 from C,
// which stock Lua 5.1 reports to the resumer as a finished run.
int HoldRun(lua_State* L) {
    return lua_yield(L, 0);
}
int EndRun(lua_State*) {
    return -1;
}

class ResumeEndsTest : public SceneLifecycleTest {
protected:
    void SetUp() override {
        SceneLifecycleTest::SetUp();
        lua_register(State(), "HoldRun", HoldRun);
        lua_register(State(), "EndRun", EndRun);
    }
};

TEST_F(ResumeEndsTest, MainLineHeldWithoutAWaitStaysUntilWoken) {
    LuaSceneScript* scene = Start("hold.lua", "HoldRun()\nresumed = 1\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 0u);
    EXPECT_TRUE(scene->waits.empty());
    Frame(1000);
    EXPECT_EQ(Number("resumed"), -1);
    host->EndAllMainWaits();
    EXPECT_EQ(Number("resumed"), 1);
    EXPECT_EQ(scene->GetState(), 1u);
}

TEST_F(ResumeEndsTest, MainLineEndedFromCCountsAsReturned) {
    host->SetDebugEnabled(true);
    LuaSceneScript* scene = Start("end.lua", "runs = (runs or 0) + 1\nEndRun()\nafter = 1\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_EQ(Number("after"), -1);

    // A repetition cannot resume a thread left inside a C call: it fails
    // through the error path instead of running garbage.
    host->ClearScenes(false);
    Lua("runs = 0");
    scene = Start("end.lua", "runs = (runs or 0) + 1\nEndRun()\n", 1, 0);
    ASSERT_EQ(scene, nullptr);
    EXPECT_EQ(Number("runs"), 1);
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["err_msg"].s, "cannot resume non-suspended coroutine");
}

TEST_F(ResumeEndsTest, SideCoroutinesKeepTheirAnchorOnlyWhileHeld) {
    LuaSceneScript* scene = Start("side.lua",
                                  "function OnClickLuaButton(value, index)\n"
                                  "  if index == 0 then HoldRun() else EndRun() end\n"
                                  "  after = index\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(scene->coroutines.size(), 1u);
    host->OnClickLuaButton(1);
    EXPECT_EQ(scene->coroutines.size(), 1u);  // the one ended from C was released
    EXPECT_EQ(Number("after"), -1);
    scene->Finish();
    EXPECT_TRUE(scene->coroutines.empty());
    ExpectRegistryIntact(State());
}

TEST_F(SceneLifecycleTest, RuntimeErrorsEndTheMainLineButNotTheScene) {
    host->SetDebugEnabled(true);
    LuaSceneScript* scene = Start("err.lua",
                                  "function OnClickLuaButton() error('in callback') end\n"
                                  "GetScene():WaitMilSec(100)\n"
                                  "error('in main')\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(scene->GetState(), 0u);
    EXPECT_TRUE(scene->coroutines.empty());
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["err_msg"].s, "script/err.lua:1: in callback");
    Frame(100);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_EQ(sim::LastEntry("Report")->args[1]["err_msg"].s, "script/err.lua:3: in main");
}

// The main line cannot resume itself: the nested resume fails, the scene
// ends through the error path, and the main line (like after Stop) runs on.
TEST_F(SceneLifecycleTest, EndWaitMainFromTheMainLineItselfEndsTheScene) {
    host->SetDebugEnabled(true);
    LuaSceneScript* scene = Start("self.lua", "GetScene():EndWaitMain()\nafter = 1\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_EQ(Number("after"), 1);
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["err_msg"].s, "cannot resume non-suspended coroutine");
}

// The role module cuts the callbacks' waits short (they run now, the main
// line keeps its wait) or ends the callbacks altogether.
TEST_F(SceneLifecycleTest, RoleModuleWakesOrEndsTheCallbacks) {
    const char* code =
        "local scene = GetScene()\n"
        "woken = ''\n"
        "function OnClickLuaButton(value, index)\n"
        "  scene:WaitMilSec(5000)\n"
        "  woken = woken .. index\n"
        "  if index == 8 then scene:Stop() end\n"
        "end\n"
        "scene:WaitMilSec(1000)\n"
        "mainDone = 1\n";
    LuaSceneScript* scene = Start("wake.lua", code);
    ASSERT_NE(scene, nullptr);
    for (int index : {3, 4})
        scene->OnClickLuaButton(index);
    host->WakeSceneCoroutines("wake.lua");
    std::string woken = Text("woken");
    EXPECT_TRUE(woken == "34" || woken == "43") << woken;
    EXPECT_TRUE(scene->coroutines.empty());
    EXPECT_EQ(Number("mainDone"), -1);
    Frame(1000);
    EXPECT_EQ(Number("mainDone"), 1);

    // One that finishes the scene keeps the rest from running.
    host->ClearScenes(false);
    scene = Start("wake.lua", code);
    ASSERT_NE(scene, nullptr);
    Lua("woken = ''");
    for (int index : {8, 8})
        scene->OnClickLuaButton(index);
    scene->EndAllWaits();
    EXPECT_EQ(Text("woken"), "8");
    EXPECT_EQ(scene->GetState(), 1u);

    host->ClearScenes(false);
    scene = Start("wake.lua", code);
    ASSERT_NE(scene, nullptr);
    Lua("woken = ''");
    for (int index : {3, 4})
        scene->OnClickLuaButton(index);
    host->StopSceneCoroutines("wake.lua");
    EXPECT_TRUE(scene->coroutines.empty());
    EXPECT_EQ(scene->waits.size(), 1u);  // the main line's
    Frame(5000);
    EXPECT_EQ(Text("woken"), "");
    EXPECT_EQ(Number("mainDone"), 1);
    ExpectRegistryIntact(State());
}

TEST_F(SceneLifecycleTest, NotifyCreatePlayerCallsOncePerOtherPlayer) {
    sim::HeroSetup hero;
    hero.id = 100;
    hero.groomId = 5;
    hero.brideId = 6;
    sim::SetupHero(hero);
    for (uint32_t id : {1u, 100u, 2u, 5u, 3u, 6u}) {
        sim::AddWorldRole(id, "p", sim::kOtherPlayerRoleKind, C3_POS{});
    }
    sim::AddWorldRole(7, "npc", 1000, C3_POS{});

    LuaSceneScript* scene = Start("players.lua", "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    lua_State* co = scene->NewCoroutine();
    EXPECT_EQ(scene->NotifyCreatePlayer(nullptr), -1);
    EXPECT_EQ(scene->NotifyCreatePlayer(co), -2);

    Lua("seen = {}\n"
        "function NotifyCreatePlayer(id)\n"
        "  seen[#seen + 1] = id\n"
        "  if id == failOn then error('no') end\n"
        "end\n");
    EXPECT_EQ(scene->NotifyCreatePlayer(co), 0);
    Lua("assert(table.concat(seen, ',') == '1,2,3', table.concat(seen, ','))");
    Lua("seen = {}; failOn = 2");
    EXPECT_EQ(scene->NotifyCreatePlayer(co), -99);
    Lua("assert(table.concat(seen, ',') == '1,2', table.concat(seen, ','))");
    EXPECT_EQ(lua_gettop(co), 0);

    Lua("seen = {}; failOn = nil");
    EXPECT_FALSE(host->NotifyCreatePlayer());
    Lua("assert(#seen == 3)");
    EXPECT_EQ(scene->coroutines.size(), 1u);  // only the test's own coroutine
}

TEST_F(SceneLifecycleTest, ButtonClickPassesTheSlotValueAndTheIndex) {
    LuaSceneScript* scene = Start("button.lua",
                                  "function OnClickLuaButton(value, index)\n"
                                  "  got = value .. ':' .. index\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    scene->buttonValues[1] = 77;
    struct Case {
        int index;
        const char* got;
    } cases[] = {{5, "0:5"}, {1, "77:1"}, {0, "0:0"}};
    for (const Case& c : cases) {
        scene->OnClickLuaButton(c.index);
        EXPECT_EQ(Text("got"), c.got);
    }
}

TEST_F(SceneLifecycleTest, CleanupUndoesTheSceneAndReleasesItsAnchors) {
    LuaSceneScript* scene = Start("clean.lua",
                                  "function OnClickLuaButton() GetScene():WaitMilSec(100) end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    ASSERT_EQ(scene->coroutines.size(), 1u);
    scene->buttonValues[1] = 9;
    sim::SceneRecord() = GameSceneRecord{1, 2, 3};
    sim::ClearJournal();

    host->StopScript("clean.lua", true);
    EXPECT_TRUE(host->scenes.empty());
    auto messages = sim::FindEntries("MySendMessage");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->args[0].AsInt(), 3254);
    EXPECT_EQ(messages[0]->args[1].AsInt(), 1);
    EXPECT_EQ(sim::SceneRecord().a, 0);
    EXPECT_EQ(sim::SceneRecord().b, 0);
    EXPECT_EQ(sim::SceneRecord().c, 0);
    ExpectRegistryIntact(State());
    lua_gc(State(), LUA_GCCOLLECT, 0);
}

TEST_F(SceneLifecycleTest, DeletionReleasesOwnedTimersLastFirstAndInvalidatesHandles) {
    LuaSceneScript* scene = Start("timers.lua",
                                  "local scene = GetScene()\n"
                                  "first = scene:CreateTimer()\n"
                                  "second = scene:CreateTimer()\n"
                                  "me = scene\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->createdTimers.size(), 2u);
    LuaMyTimer* first = scene->createdTimers[0];
    LuaMyTimer* second = scene->createdTimers[1];
    lua_gc(State(), LUA_GCCOLLECT, 0);  // library-owned: the collector leaves them
    Lua("second:Startup(10)");
    sim::ClearJournal();

    host->StopScript("timers.lua", true);
    std::vector<std::string> deleted;
    for (const sim::Entry* e : sim::FindEntries("NotifyDelete"))
        deleted.push_back(e->target);
    auto at = [&](const void* p) {
        auto it = std::find(deleted.begin(), deleted.end(), sim::DeleteNoticeName(p));
        return it - deleted.begin();
    };
    ASSERT_LT(static_cast<size_t>(at(first)), deleted.size());
    EXPECT_LT(at(scene), at(second));  // the scene is announced, then its destructor runs
    EXPECT_LT(at(second), at(first));

    LuaResult r = RunLua(State(), "first:IsActive()");
    EXPECT_NE(r.message.find("LuaMyTimer object has been deleted"), std::string::npos) << r.message;
    r = RunLua(State(), "me:GetCurStep()");
    EXPECT_NE(r.message.find("LuaSceneScript object has been deleted"), std::string::npos)
        << r.message;
}

// A client class that answers some hooks.
class ClientScene : public LuaSceneScript {
public:
    int ScreenToWorld(lua_State* L) override {
        lua_pushinteger(L, 11);
        lua_pushinteger(L, 22);
        return 2;
    }
    int WndMgrQuery(lua_State* L) override {
        lua_pushinteger(L, 1);
        return 0;  // pushed, but reports no result
    }
};

TEST_F(SceneLifecycleTest, HooksDispatchThroughTheVirtualTable) {
    lua_State* L = State();
    ClientScene client;
    LuaSceneScript plain;
    ClassBinder<LuaSceneScript>::Push(L, &client, false);
    lua_setglobal(L, "client");
    ClassBinder<LuaSceneScript>::Push(L, &plain, false);
    lua_setglobal(L, "plain");
    Lua("local x, y = client:ScreenToWorld()\n"
        "assert(x == 11 and y == 22)\n"
        "assert(select('#', client:WorldToScreen()) == 0)\n"
        "assert(select('#', client:WndMgrQuery()) == 0)\n"
        "assert(select('#', plain:ScreenToWorld()) == 0)\n"
        "assert(select('#', plain:LuaNetMsgQuery(1, 2)) == 0)\n");

    // Both ScreenToWorld rows of the method table reach the override.
    int rows = 0;
    for (const MethodEntry<LuaSceneScript>* row = LuaSceneScript::methods; row->name; ++row) {
        if (std::string(row->name) != "ScreenToWorld") continue;
        ++rows;
        int top = lua_gettop(L);
        EXPECT_EQ((client.*(row->method))(L), 2);
        EXPECT_EQ(lua_tointeger(L, -2), 11);
        lua_settop(L, top);
        EXPECT_EQ((plain.*(row->method))(L), 0);
    }
    EXPECT_EQ(rows, 2);
}

}  // namespace
