// A scene whose timers cannot have run out is skipped by the per-frame pass.
// These tests start timers while a scene sits in such a quiet stretch (a long
// main wait already seen by several frames) and check that every one of them
// still fires on its frame, and that the clock's wrap-around and a clock set
// back end the quiet stretch as they end the engine's timers.
#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

using SceneQuietTimeTest = SceneTest;

// The main line waits 10 s; a click at 1 s starts something from outside the
// frame's work; `firesAt` is the first frame time (ms) at which `log` must
// read `expected`, one frame earlier it must still be empty.
TEST_F(SceneQuietTimeTest, TimersStartedWhileQuietFireOnTheirFrame) {
    struct Case {
        const char* name;
        const char* onClick;
        uint32_t firesAt;
        const char* expected;
    } cases[] = {
        {"side wait", "scene:WaitMilSec(50); log = log .. 'side'", 1050, "side"},
        {"shortened main wait", "scene:AddMainWaitMilSec(-8900)", 1100, "main"},
        {"process timer", "scene:SetCallProcessTimerMil(30)", 1030, "tick"},
        // the second wait starts inside the frame at 1001 that ends the first
        {"second side wait", "scene:WaitMilSec(0); scene:WaitMilSec(70); log = log .. 'side'", 1071,
         "side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->ClearScenes(false);
        sim::SetTime(0);
        Lua("log = ''");
        LuaSceneScript* scene =
            Start("quiet.lua", std::string("local scene = GetScene()\n"
                                           "function ProcessTimer() log = log .. 'tick' end\n"
                                           "function OnClickLuaButton(value, index)\n  ") +
                                   c.onClick +
                                   "\nend\n"
                                   "scene:WaitMilSec(10000)\n"
                                   "log = log .. 'main'\n");
        ASSERT_NE(scene, nullptr);
        for (int i = 0; i < 10; ++i)
            Frame(100);  // 1000 ms of frames with nothing due
        ASSERT_EQ(Text("log"), "");
        host->OnClickLuaButton(0);
        uint32_t now = 1000;
        while (now + 1 < c.firesAt) {
            Frame(1);
            ++now;
        }
        ASSERT_EQ(Text("log"), "") << "fired early, at " << now;
        Frame(1);
        EXPECT_EQ(Text("log"), c.expected);
    }
}

// The quiet stretch is counted in unsigned milliseconds like the engine's
// timers: a wait across the clock's wrap-around ends on time, and a clock set
// back (which the engine's timers count as a very long time) ends it at once.
TEST_F(SceneQuietTimeTest, WrapAroundAndAClockSetBackEndTheQuietStretch) {
    sim::SetTime(0xFFFFFF00u);
    LuaSceneScript* scene = Start("wrap.lua",
                                  "local scene = GetScene()\n"
                                  "resumes = 0\n"
                                  "while true do\n"
                                  "  scene:WaitMilSec(1000)\n"
                                  "  resumes = resumes + 1\n"
                                  "end\n");
    ASSERT_NE(scene, nullptr);
    Frame(500);  // 0x000000F4: across the wrap, 500 ms into the wait
    EXPECT_EQ(Number("resumes"), 0);
    Frame(499);
    EXPECT_EQ(Number("resumes"), 0);
    Frame(1);  // 1000 ms
    EXPECT_EQ(Number("resumes"), 1);
    Frame(10);
    sim::SetTime(5);  // set back, 990 ms before the wait's end
    host->Update();
    EXPECT_EQ(Number("resumes"), 2);
}

}  // namespace
