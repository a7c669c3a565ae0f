// While no scene's quiet time can have ended, the per-frame pass skips the
// whole list (scene/SceneQuietBound.h). These tests let every scene sit idle
// long enough for frames to be skipped, then do something from outside the
// frame's work and check that the next frames see it exactly as a pass over
// the list would, with the quiet frames on and off.
#include <gtest/gtest.h>

#include <string>

#include "binding/FastPaths.h"
#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

class SceneQuietFramesTest : public SceneTest {
protected:
    void TearDown() override {
        binding::fastPaths = saved;
        SceneTest::TearDown();
    }

    // Two scenes whose main lines wait 10 s from 0 ms, 1000 ms of frames with
    // nothing due, then `event` (run by the test body). Returns the waiting
    // scene that reacts to clicks.
    LuaSceneScript* StartIdleScenes(const char* onClick) {
        host->ClearScenes(false);
        sim::SetTime(0);
        Lua("log = ''");
        Start("other.lua", "GetScene():WaitMilSec(10000)\nlog = log .. 'other'\n");
        LuaSceneScript* scene = Start("quiet.lua", std::string("local scene = GetScene()\n"
                                                               "function ProcessTimer() log = "
                                                               "log .. 'tick' end\n"
                                                               "function OnClickLuaButton(value, "
                                                               "index)\n  ") +
                                                       onClick +
                                                       "\nend\n"
                                                       "scene:WaitMilSec(10000)\n"
                                                       "log = log .. 'main'\n");
        for (int i = 0; i < 10; ++i)
            Frame(100);
        return scene;
    }

    binding::FastPaths saved = binding::fastPaths;
};

// An event at 1000 ms (a click on one scene, or a new scene); `firesAt` is the first frame time
// (ms) at which `log` must read `expected`, one frame earlier it must still be empty.
TEST_F(SceneQuietFramesTest, EventsBetweenSkippedFramesAreSeenOnTheirFrame) {
    struct Case {
        const char* name;
        const char* onClick;
        uint32_t firesAt;
        const char* expected;
    } cases[] = {
        {"side wait", "scene:WaitMilSec(50); log = log .. 'side'", 1050, "side"},
        {"shortened main wait", "scene:AddMainWaitMilSec(-8900)", 1100, "main"},
        {"process timer", "scene:SetCallProcessTimerMil(30)", 1030, "tick"},
        {"a new scene that waits", nullptr, 1020, "late"},  // started by the host
    };
    for (bool quietFrames : {true, false}) {
        binding::fastPaths.quietFrames = quietFrames;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (quietFrames ? ", quiet frames" : ", every frame"));
            WriteScript("late.lua", "GetScene():WaitMilSec(20)\nlog = log .. 'late'\n");
            LuaSceneScript* scene = StartIdleScenes(c.onClick ? c.onClick : "");
            ASSERT_NE(scene, nullptr);
            ASSERT_EQ(Text("log"), "");
            if (c.onClick != nullptr) {
                scene->OnClickLuaButton(0);  // the scenes share their globals: only this one
            } else {
                ASSERT_TRUE(host->RunScript("late.lua", 0, 0, nullptr));
            }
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
}

// A scene finished from outside, and one that a client put into the list by
// hand (finished before the skipped frames), are deleted by the next Update.
TEST_F(SceneQuietFramesTest, FinishedScenesAreDeletedOnTheNextFrame) {
    for (bool quietFrames : {true, false}) {
        SCOPED_TRACE(quietFrames ? "quiet frames" : "every frame");
        binding::fastPaths.quietFrames = quietFrames;
        auto* byHand = new LuaSceneScript();
        byHand->InitThread(State());
        byHand->Finish();
        LuaSceneScript* last = StartIdleScenes("scene:Stop()");
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(host->scenes.size(), 2u);

        host->scenes.push_back(byHand);
        Frame(1);
        EXPECT_EQ(host->scenes.size(), 2u) << "the scene put in by hand was not deleted";

        host->StopScript("other.lua", false);
        Frame(1);
        ASSERT_EQ(host->scenes.size(), 1u) << "the stopped scene was not deleted";

        last->OnClickLuaButton(0);  // the last scene stops itself
        Frame(1);
        EXPECT_EQ(host->scenes.size(), 0u);
        EXPECT_EQ(Text("log"), "");
    }
}

}  // namespace
