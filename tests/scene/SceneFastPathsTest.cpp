// The scene update's fast paths (binding/FastPaths.h) can be turned off:
// without the quiet time every frame looks at every scene's timers, and no
// combination of switches changes what the scenes do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "binding/FastPaths.h"
#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

// Sets the switches for one test and puts the previous ones back.
class SceneFastPathsTest : public SceneTest {
protected:
    void TearDown() override {
        host->SetFastPaths(saved);
        SceneTest::TearDown();
    }
    binding::FastPaths saved = binding::fastPaths;
};

// The process timer is started past the scene's bookkeeping (StartTimer),
// so the quiet bound of the 10 s wait does not know about it. With the quiet
// time on the scene is not looked at until that bound ends; with it off the
// timer fires on its own frame, so neither Update nor ProcessAt skipped it.
TEST_F(SceneFastPathsTest, WithoutTheQuietTimeEveryFrameLooksAtTheTimers) {
    for (bool quietTime : {true, false}) {
        SCOPED_TRACE(quietTime ? "quiet time on" : "quiet time off");
        host->SetFastPaths({quietTime, true, true});
        host->ClearScenes(false);
        sim::SetTime(0);
        Lua("log = ''");
        LuaSceneScript* scene = Start("quiet.lua",
                                      "function ProcessTimer() log = log .. 'tick' end\n"
                                      "GetScene():WaitMilSec(10000)\n"
                                      "log = log .. 'main'\n");
        ASSERT_NE(scene, nullptr);
        for (int i = 0; i < 10; ++i)
            Frame(100);
        ASSERT_EQ(Text("log"), "");
        ASSERT_TRUE(scene->IsQuietAt(1000));
        scene->processTimer.Startup(30);
        for (int i = 0; i < 29; ++i)
            Frame(1);
        ASSERT_EQ(Text("log"), "");
        Frame(1);  // 1030 ms: the timer is due
        EXPECT_EQ(Text("log"), quietTime ? "" : "tick");
        scene->Process();  // the client's call takes the same way
        EXPECT_EQ(Text("log"), quietTime ? "" : "tick");
        Frame(8970);  // 10000 ms: the wait ends, and with it any quiet time
        EXPECT_EQ(Text("log").substr(Text("log").size() - 4), "main");
    }
}

// Scenes that wait on their main line and in side coroutines, process
// timers, a repetition, a scene that starts another from its timer and
// scenes that finish during a pass. Every event is logged with its frame
// time; each combination of switches must give the events of the defaults.
TEST_F(SceneFastPathsTest, NoCombinationOfSwitchesChangesWhatScenesDo) {
    WriteScript("child.lua",
                "Log('child')\n"
                "GetScene():WaitMilSec(25)\n"
                "Log('child-end')\n");
    const std::string parent =
        "local scene = GetScene()\n"
        "function ProcessTimer()\n"
        "  Log('tick')\n"
        "  RunScript('child.lua', 0, 0)\n"
        "end\n"
        "scene:SetCallProcessTimerMil(40)\n"
        "scene:WaitMilSec(70)\n"
        "Log('parent')\n";
    // A scene whose wait lengths and count come from its index, with a
    // function to call in a side coroutine that waits too. (A scene whose
    // main line ends in the frame in which its side coroutine's wait ends
    // may or may not run the side coroutine, depending on the threads'
    // addresses: the main line waits longer.)
    auto waiter = [](int index) {
        return fmt::format(R"(local scene = GetScene()
function Side()
  scene:WaitMilSec({2})
  Log('s{0}')
end
for i = 1, {3} do
  scene:WaitMilSec({1})
  Log('w{0}')
end
scene:WaitMilSec(200) -- its side coroutine ends first
Log('w{0}-end')
)",
                           index, 7 * index % 60, 13 * index % 50, 1 + index % 4);
    };
    // Threads of one scene due on the same frame run in the order of their
    // addresses, which differ from run to run: the log is compared sorted,
    // by frame time and then by name.
    Lua("function Log(name) log[#log + 1] = string.format('%04d %s', now, name) end");
    auto run = [&](const binding::FastPaths& paths) {
        host->SetFastPaths(paths);
        host->ClearScenes(false);
        sim::SetTime(0);
        Lua("log = {} now = 0");
        for (int i = 0; i < 40; ++i) {
            std::string name = "w" + std::to_string(i) + ".lua";
            EXPECT_NE(Start(name, waiter(i)), nullptr) << name;
            if (i % 3 == 0) host->RunScriptFunc(name, "Side", "", nullptr, false);
        }
        EXPECT_NE(Start("parent.lua", parent), nullptr);
        EXPECT_NE(Start("repeat.lua", "Log('r')", 3, 30), nullptr);
        for (uint32_t t = 1; t <= 500; t += 3) {
            sim::SetTime(t);
            Lua("now = " + std::to_string(t));
            host->Update();
        }
        EXPECT_EQ(host->scenes.size(), 0u) << "every scene has finished";
        Lua("table.sort(log) log = table.concat(log, ' ')");
        return Text("log");
    };
    const std::string expected = run(binding::FastPaths{});
    ASSERT_NE(expected.find("child-end"), std::string::npos) << expected;
    ASSERT_NE(expected.find("s39"), std::string::npos) << expected;
    for (int bits = 0; bits < 32; ++bits) {
        binding::FastPaths paths{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                                 (bits & 16) != 0};
        SCOPED_TRACE("quiet time " + std::to_string(paths.quietTime) + ", prefetch " +
                     std::to_string(paths.prefetch) + ", remembered block " +
                     std::to_string(paths.rememberedBlock) + ", row dispatchers " +
                     std::to_string(paths.rowDispatchers) + ", quiet frames " +
                     std::to_string(paths.quietFrames));
        EXPECT_EQ(run(paths), expected);
    }
}

}  // namespace
