// The instruction budget on real scenes: an endless loop in a scene's main
// line or in a callback is reported with its file and line and ends only
// what looped, however it spreads its work over the scenes it starts; with
// the budget off long runs are left alone.
#include <gtest/gtest.h>

#include "reliability/ReliabilityTestUtil.h"
#include "scene/LuaSceneScript.h"

namespace {

class SceneBudgetTest : public reliability::HostTest {
protected:
    // The budget is a setting of the host, so it goes back to 0, which is off, before the base
    // class tears down its part.
    void TearDown() override {
        host->SetInstructionBudget(0);
        HostTest::TearDown();
    }
};

TEST_F(SceneBudgetTest, AnEndlessMainLineIsReportedAndEndsItsScene) {
    host->SetInstructionBudget(100000);
    WriteScript("loop.lua", "looping = 1\nwhile true do end\n");
    // The first resume happens inside RunScript, so the loop uses up the budget there and the call
    // itself returns false; no frame is needed.
    EXPECT_FALSE(host->RunScript("loop.lua", 0, 0, nullptr));
    EXPECT_TRUE(Reported("lua error", "script/loop.lua:2: instruction budget exceeded"));
    // What the script did before the loop stays done: the run is cut off, but its globals are not
    // rolled back.
    EXPECT_EQ(Number("looping"), 1);
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(HostStillRunsAScene());
}

TEST_F(SceneBudgetTest, AnEndlessLoopAfterAWaitEndsTheSceneOnThatFrame) {
    host->SetInstructionBudget(100000);
    WriteScript("late.lua",
                "GetScene():WaitMilSec(50)\n"
                "local n = 0\n"
                "while true do n = n + 1 end\n");
    ASSERT_TRUE(host->RunScript("late.lua", 0, 0, nullptr));
    Frame(50);
    EXPECT_TRUE(Reported("lua error", "script/late.lua:3: instruction budget exceeded"));
    ASSERT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(host->scenes.front()->GetState(), 1u);
    // The frame that stopped the scene only marks it finished (state 1); the next update takes it
    // off the list, even with no time passed.
    Frame(0);
    EXPECT_TRUE(host->scenes.empty());
}

TEST_F(SceneBudgetTest, AnEndlessCallbackEndsOnlyItsCoroutine) {
    host->SetInstructionBudget(100000);
    WriteScript("cb.lua",
                "function ProcessTimer() while true do end end\n"
                "GetScene():SetCallProcessTimerMil(10)\n"
                "GetScene():WaitMilSec(100)\n"
                "mainDone = 1\n");
    ASSERT_TRUE(host->RunScript("cb.lua", 0, 0, nullptr));
    Frame(10);
    EXPECT_TRUE(Reported("lua error", "script/cb.lua:1: instruction budget exceeded"));
    EXPECT_EQ(host->scenes.front()->GetState(), 0u);
    // 10 + 90 reaches the 100 ms the main line waits for, so it goes on although its timer
    // callback was stopped.
    Frame(90);
    EXPECT_EQ(Number("mainDone"), 1);
}

TEST_F(SceneBudgetTest, TheBudgetCountsEachResumeOnItsOwn) {
    host->SetInstructionBudget(100000);
    // About 40000 instructions between waits, ten times over.
    WriteScript("steady.lua",
                "for round = 1, 10 do\n"
                "  local n = 0\n"
                "  for i = 1, 10000 do n = n + i end\n"
                "  GetScene():WaitMilSec(10)\n"
                "end\n"
                "steadyDone = 1\n");
    // RunScript runs round 1 up to its wait, and each of the ten frames ends one wait. The rounds
    // together exceed 100000 instructions, so a count carried across waits would stop the script
    // early.
    ASSERT_TRUE(host->RunScript("steady.lua", 0, 0, nullptr));
    for (int i = 0; i < 10; ++i)
        Frame(10);
    EXPECT_EQ(Number("steadyDone"), 1);
    EXPECT_FALSE(Reported("lua error", "instruction budget exceeded"));
}

// Scenes a scene starts run inside its run and count against its budget. A
// loop of starts used to give each started scene a budget of its own: about
// 10,000 turns here, each worth half a budget.
TEST_F(SceneBudgetTest, ScenesStartedInARunShareItsBudget) {
    host->SetInstructionBudget(100000);
    WriteScript("inner.lua", "for i = 1, 50000 do end\ninnerDone = (innerDone or 0) + 1\n");
    WriteScript("starter.lua",
                "starts = 0\n"
                "while true do\n"
                "  starts = starts + 1\n"
                "  RunScript('inner.lua', 0, 0)\n"
                "end\n");
    EXPECT_FALSE(host->RunScript("starter.lua", 0, 0, nullptr));
    EXPECT_TRUE(Reported("lua error", "instruction budget exceeded"));
    EXPECT_GE(Number("innerDone"), 1);
    EXPECT_LE(Number("innerDone") * 50000, 2 * 100000);
    // Once the budget is used up, a start fails at its first instruction and
    // the starter at the end of its own small share.
    EXPECT_LE(Number("starts"), 20);
    EXPECT_TRUE(HostStillRunsAScene());
}

TEST_F(SceneBudgetTest, OffByDefault) {
    WriteScript("long.lua", "local n = 0\nfor i = 1, 3000000 do n = n + i end\nlongDone = 1\n");
    EXPECT_TRUE(host->RunScript("long.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("longDone"), 1);
}

}  // namespace
