// Waits, steps, timers and the all-wait countdown of a scene script.
#include <gtest/gtest.h>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"
#include "timers/LuaMyTimer.h"

namespace {

using SceneWaitsTest = SceneTest;

// Each click starts a coroutine of its own beside the main line, with its own wait. The clicked
// index chooses the length: 100 ms for 0 and 300 ms for 1.
TEST_F(SceneWaitsTest, MainLineAndCallbacksWaitIndependently) {
    LuaSceneScript* scene = Start("wait.lua",
                                  "local scene = GetScene()\n"
                                  "done = {}\n"
                                  "function OnClickLuaButton(value, index)\n"
                                  "  scene:WaitMilSec(index == 0 and 100 or 300)\n"
                                  "  done[#done + 1] = 'side' .. index\n"
                                  "  scene:WaitMilSec(100)\n"
                                  "  done[#done + 1] = 'again' .. index\n"
                                  "end\n"
                                  "scene:WaitMilSec(1000)\n"
                                  "done[#done + 1] = 'main'\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    host->OnClickLuaButton(1);
    // One wait belongs to the main line and two to the clicked callbacks.
    EXPECT_EQ(scene->waits.size(), 3u);
    struct Step {
        // This is the time added by the step, not the time since the start; the running total
        // stands beside each row.
        uint32_t ms;
        const char* done;
    } steps[] = {
        {99, ""},
        {1, "side0"},                           // 100
        {100, "side0,again0"},                  // 200: a second wait of the same coroutine
        {100, "side0,again0,side1"},            // 300
        {100, "side0,again0,side1,again1"},     // 400
        {599, "side0,again0,side1,again1"},     // 999
        {1, "side0,again0,side1,again1,main"},  // 1000
    };
    for (const Step& s : steps) {
        Frame(s.ms);
        // The second argument of the Lua `assert` is its message, so a failure shows the list as
        // it really was.
        Lua(std::string("assert(table.concat(done, ',') == '") + s.done +
            "', table.concat(done, ','))");
    }
    // Finished callbacks are taken out of the scene's list. State 1 below is a finished scene; a
    // scene still running has state 0.
    EXPECT_TRUE(scene->coroutines.empty());
    EXPECT_EQ(scene->GetState(), 1u);
}

// A button callback changes the main line's wait while 300 ms are left.
TEST_F(SceneWaitsTest, CallbackLengthensShortensOrEndsTheMainWait) {
    struct Case {
        int add;
        // With 300 ms left, adding 500 gives 800 and adding -100 gives 200. At -300 nothing is
        // left, and -5000 behaves the same instead of wrapping to a huge wait.
        uint32_t resumesAfter;  // ms after the click; 0: inside the click
    } cases[] = {{500, 800}, {-100, 200}, {-300, 0}, {-5000, 0}};
    for (const Case& c : cases) {
        // The cases share one Lua state and one clock, so the last scene, the time and the two
        // globals have to be reset; a leftover `resumed` would make the next case look finished.
        host->ClearScenes(false);
        sim::SetTime(0);
        Lua("resumed = nil; afterAdd = nil");
        LuaSceneScript* scene = Start("add.lua",
                                      "local scene = GetScene()\n"
                                      "function OnClickLuaButton(value, index)\n"
                                      "  scene:AddMainWaitMilSec(index)\n"
                                      "  afterAdd = resumed or 0\n"
                                      "end\n"
                                      "scene:WaitMilSec(1000)\n"
                                      "resumed = 1\n"
                                      "scene:WaitMilSec(100000)\n");
        ASSERT_NE(scene, nullptr);
        // 1000 - 700 leaves the 300 ms that the table counts from.
        Frame(700);
        // The button's index is used to carry the number of milliseconds into the callback; it
        // does not name a real button here.
        host->OnClickLuaButton(c.add);
        if (c.resumesAfter == 0) {
            // `afterAdd` copies `resumed` right after AddMainWaitMilSec returns. A 1 therefore
            // means that the main line was resumed, and had run to its next wait, before the
            // callback went on.
            EXPECT_EQ(Number("afterAdd"), 1) << c.add;  // the main line ran inside the call
            continue;
        }
        EXPECT_EQ(Number("afterAdd"), 0) << c.add;
        Frame(c.resumesAfter - 1);
        // Number gives -1 for a global that is not set, so -1 means the main line has not got
        // there yet. One millisecond later it has.
        EXPECT_EQ(Number("resumed"), -1) << c.add;
        Frame(1);
        EXPECT_EQ(Number("resumed"), 1) << c.add;
    }
}

TEST_F(SceneWaitsTest, AddingNothingWithoutAWaitChangesNothing) {
    LuaSceneScript* scene = Start("add.lua",
                                  "local scene = GetScene()\n"
                                  "scene:AddMainWaitMilSec(0)\n"
                                  "goesOn = 1\n"
                                  "scene:AddMainWaitMilSec(200)\n"
                                  "resumed = 1\n"
                                  "scene:WaitMilSec(10)\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Number("goesOn"), 1);  // ms < 1 without a wait: the main line just goes on
    // With no wait to lengthen, a positive amount starts one: the main line stops for 200 ms.
    EXPECT_EQ(Number("resumed"), -1);
    Frame(200);
    EXPECT_EQ(Number("resumed"), 1);

    // Kept alive after its chunk returned, the scene's main line has no wait;
    // adding 0 from a callback starts none.
    scene->SetKeepAlive(true);
    // The callback is defined only now, after the chunk has run; the click still finds it, because
    // it is looked up when the button is clicked.
    Lua("function OnClickLuaButton() GetScene():AddMainWaitMilSec(0) end");
    // The last wait of 10 ms ends and the chunk returns. Without the keep-alive flag the scene's
    // state would now be 1.
    Frame(10);
    ASSERT_EQ(scene->GetState(), 0u);
    host->OnClickLuaButton(0);
    EXPECT_TRUE(scene->waits.empty());
    EXPECT_EQ(scene->GetState(), 0u);
}

// A thread the frame resumes has no wait of its own any more while it runs:
// adding nothing to the main line's wait lets it go on, and a callback that
// suspends without waiting leaves no wait behind.
TEST_F(SceneWaitsTest, AThreadResumedByTheFrameHasNoWaitLeft) {
    LuaSceneScript* scene = Start("resumed.lua",
                                  "local scene = GetScene()\n"
                                  "function OnClickLuaButton()\n"
                                  "  scene:WaitMilSec(50)\n"
                                  "  sideResumed = 1\n"
                                  "  coroutine.yield()\n"
                                  "  never = 1\n"
                                  "end\n"
                                  "scene:WaitMilSec(100)\n"
                                  "scene:AddMainWaitMilSec(0)\n"
                                  "goesOn = 1\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    // The clock stands at 50: the callback's wait is over while the main line still has 50 ms to
    // go.
    Frame(50);
    EXPECT_EQ(Number("sideResumed"), 1);
    EXPECT_EQ(scene->waits.size(), 1u);  // the main line's
    Frame(50);
    EXPECT_EQ(Number("goesOn"), 1);
    ASSERT_EQ(scene->waits.size(), 1u);
    // Waits are keyed by their Lua thread. The one left is the new long wait that the main line
    // began after `goesOn`.
    EXPECT_EQ(scene->waits.begin()->first, scene->GetMainThread());
    // The callback gave up control with a plain yield and has no wait, so no frame resumes it and
    // the line after the yield does not run.
    EXPECT_EQ(Number("never"), -1);
    EXPECT_EQ(scene->GetState(), 0u);
}

// When the main line finishes inside the callback's call, the callback's
// coroutine (no longer the scene's) stops there and is released only once.
TEST_F(SceneWaitsTest, CallbackRunsOnWhenTheResumedMainLineFinishesTheScene) {
    LuaSceneScript* scene = Start("end.lua",
                                  "local scene = GetScene()\n"
                                  "function OnClickLuaButton()\n"
                                  "  scene:EndWaitMain()\n"
                                  "  afterEnd = 1\n"
                                  "end\n"
                                  "scene:WaitMilSec(1000)\n"
                                  "mainDone = 1\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(Number("mainDone"), 1);
    EXPECT_EQ(Number("afterEnd"), 1);
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_TRUE(scene->coroutines.empty());
}

TEST_F(SceneWaitsTest, StepEndsReachTheListenerAfterTheSceneFinished) {
    struct Case {
        const char* where;  // "main" or "side"
        int goOn;
        int stateAtCall;
        double after;
    } cases[] = {
        // The main line and a callback alike run on after finishing their scene.
        {"main", 0, 1, 1},
        {"main", 1, 0, 1},
        {"side", 0, 1, 1},
        {"side", 1, 0, 1},
    };
    for (const Case& c : cases) {
        host->ClearScenes(false);
        Lua("after = nil");
        LuaSceneScript* scene = nullptr;
        StepRecorder recorder(&scene);
        std::string call = "scene:OnStepEnd(3, " + std::to_string(c.goOn) + "); after = 1\n";
        std::string code = "local scene = GetScene()\n";
        if (std::string(c.where) == "main") {
            code += call + "scene:WaitMilSec(100000)\n";
        } else {
            code += "function OnClickLuaButton() " + call + " end\nscene:WaitMilSec(100000)\n";
        }
        WriteScript("step.lua", code);
        // The recorder reads the scene's state through this pointer; set it
        // before the first run by starting the scene by hand.
        scene = new LuaSceneScript();
        scene->InitThread(State());
        host->scenes.push_back(scene);
        ASSERT_TRUE(scene->Start("step.lua", 0, 0, &recorder, false));
        if (std::string(c.where) == "side") scene->OnClickLuaButton(0);
        EXPECT_EQ(recorder.calls, 1) << c.where << c.goOn;
        EXPECT_EQ(recorder.step, 3);
        EXPECT_EQ(recorder.goOn, c.goOn != 0);
        EXPECT_EQ(recorder.stateAtCall, c.stateAtCall) << c.where << c.goOn;
        EXPECT_EQ(scene->GetState(), c.goOn ? 0u : 1u);
        EXPECT_EQ(Number("after"), c.after) << c.where << c.goOn;
    }
}

TEST_F(SceneWaitsTest, StepNumbersAreTruncatedTowardZero) {
    LuaSceneScript scene;
    lua_State* L = State();
    EXPECT_EQ(scene.GetCurStepValue(), -1);
    ClassBinder<LuaSceneScript>::Push(L, &scene, false);
    lua_setglobal(L, "s");
    Lua("assert(s:GetCurStep() == -1)");
    struct Case {
        const char* argument;
        // 4294967297 is 2^32 + 1, and only the low 32 bits are kept, which gives 1. The string '7'
        // is converted, and NaN becomes 0. The -1 from -1.5 equals a new scene's step, but it
        // follows the 2, so it shows a real store.
        int step;
    } cases[] = {{"2.9", 2}, {"-1.5", -1}, {"'7'", 7}, {"4294967297", 1}, {"0/0", 0}};
    for (const Case& c : cases) {
        Lua(std::string("s:SetCurStep(") + c.argument + ")");
        EXPECT_EQ(scene.GetCurStepValue(), c.step) << c.argument;
    }
    Lua("s:SetCurStep(5, 6)");  // wrong count: unchanged
    // The 0 is left from the last case, 0/0.
    EXPECT_EQ(scene.GetCurStepValue(), 0);
    Lua("assert(s:GetCurStep() == 0)");
}

TEST_F(SceneWaitsTest, CountdownRebasesOnTheClientsMarks) {
    LuaSceneScript scene;
    lua_State* L = State();
    ClassBinder<LuaSceneScript>::Push(L, &scene, false);
    lua_setglobal(L, "s");
    // The tip has to be set first: with an empty one SendAwardTip returns false and no text is
    // sent, as checked further down.
    scene.awardTip = "tip";
    Lua("s:AllWaitMilSec(30000)");
    EXPECT_EQ(scene.allWaitTotal, 30000u);

    struct Step {
        uint32_t now;
        // This value becomes the new mark. The time taken off is the previous call's mark minus
        // `reference`, and only when there is an old mark and the difference is positive.
        int value;
        uint32_t reference;
        uint32_t left;
        const char* text;
    } steps[] = {
        {1000, 100, 0, 30000, "tip 31000"},    // the old mark is 0: nothing taken off
        {2000, 102, 101, 30000, "tip 32000"},  // 100 - 101 is negative
        {3000, 103, 101, 29999, "tip 32999"},  // 102 - 101 = 1 ms
    };
    for (const Step& s : steps) {
        sim::SetTime(s.now);
        sim::ClearJournal();
        // The text ends with the clock plus the time left, so it names the moment at which the
        // countdown is over: 1000 + 30000 = 31000, and in the last step 3000 + 29999 = 32999.
        scene.UpdateAllWait(s.value, s.reference);
        EXPECT_EQ(scene.allWaitLeft, s.left);
        EXPECT_EQ(scene.allWaitStart, s.now);
        EXPECT_EQ(scene.allWaitMark, static_cast<uint32_t>(s.value));
        const sim::Entry* tip = sim::LastEntry("role::NotifyText");
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->args[0].AsInt(), 4048);
        EXPECT_EQ(tip->args[1].AsInt(), 0);
        EXPECT_EQ(tip->args[2].s, s.text);
        EXPECT_EQ(tip->args[3].AsInt(), 0);
    }

    sim::ClearJournal();
    // A value of 0 is ignored altogether, so the mark of the last step, 103, stays.
    scene.UpdateAllWait(0, 0);  // not positive: nothing
    EXPECT_EQ(scene.allWaitMark, 103u);
    scene.awardTip.clear();
    EXPECT_FALSE(scene.SendAwardTip(true));
    EXPECT_EQ(sim::CountEntries("role::NotifyText"), 0u);

    Lua("s:AllWaitMilSec()");  // wrong count: only the start and the mark are reset
    EXPECT_EQ(scene.allWaitStart, 0u);
    EXPECT_EQ(scene.allWaitMark, 0u);
    // The time left is still that of the last step; a wrong count does not start a new countdown.
    EXPECT_EQ(scene.allWaitLeft, 29999u);
}

// What the marks say has passed is taken off what is left, never more: the
// countdown is then over (nothing left, no wait bar, the tip at the re-basing
// tick) instead of wrapping to some 49 days. A reference above the old mark
// is nothing passed, however far above it lies.
TEST_F(SceneWaitsTest, CountdownRebasingTakesOffNoMoreThanIsLeft) {
    LuaSceneScript scene;
    lua_State* L = State();
    ClassBinder<LuaSceneScript>::Push(L, &scene, false);
    lua_setglobal(L, "s");
    scene.awardTip = "tip";
    struct Case {
        int oldMark;
        uint32_t reference;
        uint32_t left;
    } cases[] = {
        {10001, 0, 0},            // more than the 10000 ms left
        {10000, 0, 0},            // exactly what is left
        {9999, 0, 1},             // one ms short of it
        {2147483647, 0, 0},       // the largest mark
        {1, 3000000000u, 10000},  // far above the mark: nothing passed
        {2147483647, 4294967295u, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.oldMark << " - " << c.reference);
        Lua("s:AllWaitMilSec(10000)");
        sim::SetTime(500);
        scene.UpdateAllWait(c.oldMark, 0);  // sets the mark; the old one is 0
        ASSERT_EQ(scene.allWaitLeft, 10000u);
        sim::SetTime(700);
        sim::ClearJournal();
        scene.UpdateAllWait(c.oldMark + (c.oldMark < 2147483647 ? 1 : 0), c.reference);
        EXPECT_EQ(scene.allWaitLeft, c.left);
        const sim::Entry* tip = sim::LastEntry("role::NotifyText");
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->args[2].s, "tip " + std::to_string(700 + c.left));
    }
}

TEST_F(SceneWaitsTest, ProcessTimerRunsAtTheSetPeriod) {
    LuaSceneScript* scene = Start("tick.lua",
                                  "local scene = GetScene()\n"
                                  "ticks = 0\n"
                                  "function ProcessTimer() ticks = ticks + 1 end\n"
                                  "scene:SetCallProcessTimerMil(100)\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    // Seven frames of 50 ms make 350 ms, which passes the marks at 100, 200 and 300. The frame
    // after that ends at 450, passes the one at 400 and adds a single tick.
    for (int i = 0; i < 7; ++i)
        Frame(50);
    EXPECT_EQ(Number("ticks"), 3);
    Frame(100);
    EXPECT_EQ(Number("ticks"), 4);
}

TEST_F(SceneWaitsTest, CreatedTimersBelongToTheScene) {
    LuaSceneScript* scene = Start("timer.lua",
                                  "local scene = GetScene()\n"
                                  "t = scene:CreateTimer()\n"
                                  "t:Startup(100)\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->createdTimers.size(), 1u);
    // This drops the script's only reference and forces a full collection, the moment at which a
    // timer owned by Lua would be deleted. The scene's list must still hold it.
    Lua("t = nil; collectgarbage('collect')");
    ASSERT_EQ(scene->createdTimers.size(), 1u);
    // The reference is valid only as long as the scene keeps the timer.
    const CMyTimer& timer = *scene->createdTimers[0];
    EXPECT_TRUE(timer.IsActive());  // not deleted by the collector
    // Only the clock moves here and no frame is run, so the test itself asks the timer whether its
    // 100 ms are over.
    sim::Advance(100);
    EXPECT_TRUE(timer.IsTimeOut());
}

TEST_F(SceneWaitsTest, WrongArgumentCountsChangeNothing) {
    // The switch must be on before Start, because the wrong calls run inside it.
    host->SetDebugEnabled(true);
    LuaSceneScript* scene = Start("count.lua",
                                  "local scene = GetScene()\n"
                                  "scene:WaitMilSec()\n"
                                  "scene:OnStepEnd(1)\n"
                                  "scene:SetCallProcessTimerMil(1, 2)\n"
                                  "scene:AddMainWaitMilSec()\n"
                                  "reached = 1\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    // WaitMilSec without an argument does not suspend the main line, nor does AddMainWaitMilSec.
    // The script therefore reaches this assignment, and stops only at the last, correct wait.
    EXPECT_EQ(Number("reached"), 1);
    EXPECT_FALSE(scene->processTimer.IsActive());
    std::string log = DebugLog();
    EXPECT_NE(log.find("ErrorMsg: check param num, expect num = 1, file: count.lua!"),
              std::string::npos)
        << log;
    // Of the four wrong calls only OnStepEnd takes two arguments, so this report is its own. The
    // reports name the script's file, which tells the author where to look.
    EXPECT_NE(log.find("expect num = 2, file: count.lua!"), std::string::npos);
}

}  // namespace
