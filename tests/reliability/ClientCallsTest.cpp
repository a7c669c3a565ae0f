// The client's own calls cannot take the host down: calls made from a
// listener in the middle of a scene's run, calls on a copy of the host, a
// second host, a call from another thread, and an exception thrown in the
// host's own code each end in defined behaviour (the asan build checks that
// nothing is used after it was freed).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <thread>

#include "engine/sim/Journal.h"
#include "engine/sim/WorldData.h"
#include "reliability/ReliabilityTestUtil.h"
#include "scene/IScriptListener.h"
#include "scene/LuaSceneScript.h"

namespace {

// A listener that makes one call into the host when a step ends.
class CallingListener : public IScriptListener {
public:
    explicit CallingListener(std::function<void()> call) : call(std::move(call)) {}
    void OnStepEnd(int, bool) override {
        ++heard;
        call();
    }
    std::function<void()> call;
    int heard = 0;
};

class ClientCallsTest : public reliability::HostTest {
protected:
    LuaSceneScript* Find(const std::string& file) {
        for (LuaSceneScript* scene : host->scenes) {
            if (scene->GetFileName() == file) return scene;
        }
        return nullptr;
    }
};

struct ReEntry {
    const char* name;
    void (*call)(LuaScriptMgr& host);
    bool closesState;
};

// The scene reports a step's end, its listener calls the host, and the
// script goes on after the call: the running scene must outlive the call.
// Its deletion (and a close of the state) waits for the next Update.
TEST_F(ClientCallsTest, ACallFromAListenerDeletesNothingUnderTheRun) {
    const ReEntry calls[] = {
        {"Update", [](LuaScriptMgr& h) { h.Update(); }, false},
        {"StopScript", [](LuaScriptMgr& h) { h.StopScript("step.lua", true); }, false},
        {"ClearScenes(false)", [](LuaScriptMgr& h) { h.ClearScenes(false); }, false},
        {"ClearScenes(true)", [](LuaScriptMgr& h) { h.ClearScenes(true); }, true},
    };
    for (const ReEntry& entry : calls) {
        SCOPED_TRACE(entry.name);
        L = host->GetLuaState();
        WriteScript("step.lua",
                    "local scene = GetScene()\n"
                    "scene:OnStepEnd(1, 1)\n"
                    "after = 1\n"
                    "scene:WaitMilSec(10)\n"
                    "after = 2\n");
        CallingListener listener([&] { entry.call(*host); });
        lua_State* before = L;
        ASSERT_TRUE(host->RunScript("step.lua", 0, 0, &listener) || entry.closesState);
        EXPECT_EQ(listener.heard, 1);
        LuaSceneScript* scene = Find("step.lua");
        if (std::string(entry.name) == "Update") {
            // Ignored: the scene goes on as if nothing was asked.
            ASSERT_NE(scene, nullptr);
            EXPECT_FALSE(scene->IsFinished());
            EXPECT_EQ(Number("after"), 1);
            host->ClearScenes(false);
            continue;
        }
        // Finished at once, kept until the next Update deletes it.
        ASSERT_NE(scene, nullptr);
        EXPECT_TRUE(scene->IsFinished());
        EXPECT_EQ(host->luaState, before);
        EXPECT_NE(DebugLog().find("during a scene's run"), std::string::npos);
        Frame(10);
        EXPECT_EQ(Find("step.lua"), nullptr);
        EXPECT_TRUE(sim::WasNotifiedDelete(scene));
        if (entry.closesState) {
            EXPECT_EQ(host->luaState, nullptr);
        }
        L = host->GetLuaState();  // a closed state is made anew
        EXPECT_TRUE(HostStillRunsAScene());
    }
}

// A copy hands every call to the instance: it deletes only what the instance
// lets go of, and never answers from a scene the instance has deleted.
TEST_F(ClientCallsTest, ACopyActsOnTheInstance) {
    WriteScript("kept.lua", "GetScene():WaitMilSec(100)\nkeptDone = 1\n");
    ASSERT_TRUE(host->RunScript("kept.lua", 0, 0, nullptr));
    LuaSceneScript* scene = Find("kept.lua");
    LuaScriptMgr copy(*host);
    EXPECT_TRUE(copy.IsSceneRunning("kept.lua"));
    copy.StopScript("kept.lua", true);  // deleted through the instance
    EXPECT_TRUE(sim::WasNotifiedDelete(scene));
    EXPECT_EQ(Find("kept.lua"), nullptr);
    EXPECT_FALSE(copy.IsSceneRunning("kept.lua"));
    EXPECT_FALSE(host->IsSceneRunning("kept.lua"));
    // A scene the instance starts and deletes later is never read through
    // the copy's snapshot.
    ASSERT_TRUE(copy.RunScript("kept.lua", 0, 0, nullptr));
    EXPECT_TRUE(host->IsSceneRunning("kept.lua"));
    host->StopScript("kept.lua", true);
    EXPECT_FALSE(copy.IsSceneRunning("kept.lua"));
    copy.Update();
    EXPECT_TRUE(HostStillRunsAScene());
}

// Only the process-wide instance runs scripts; a second host refuses Init
// and answers as a host with no scenes.
TEST_F(ClientCallsTest, ASecondHostRefusesToRunScripts) {
    WriteScript("plain.lua", "GetScene():WaitMilSec(100)\n");
    LuaScriptMgr second;
    EXPECT_FALSE(second.Init());
    EXPECT_EQ(second.GetLuaState(), nullptr);
    EXPECT_FALSE(second.RunScript("plain.lua", 0, 0, nullptr));
    EXPECT_FALSE(second.RunScriptFunc("plain.lua", "f", "x", nullptr, true));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_NE(DebugLog().find("a second host cannot run scripts"), std::string::npos);
    EXPECT_TRUE(host->RunScript("plain.lua", 0, 0, nullptr));
    EXPECT_TRUE(host->IsSceneRunning("plain.lua"));
}

#ifndef NDEBUG
// Debug builds stop a call from a thread other than the host's.
TEST_F(ClientCallsTest, ACallFromAnotherThreadStopsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([] { LuaScriptMgr::GetInstance()->IsRunning(); });
            other.join();
        },
        "");
}
#endif

// An exception thrown in the host's own work (here by the engine's file
// service while a scene's file is read, as an allocation that fails would)
// ends that call with its neutral result and an error line; nothing leaves
// the host, the half-started scene is gone, and the host goes on.
TEST_F(ClientCallsTest, AnExceptionInTheHostsOwnWorkEndsOnlyThatCall) {
    WriteScript("plain.lua", "GetScene():WaitMilSec(10)\n");
    sim::SetJournalListener([](const sim::Entry& entry) {
        if (entry.op == "FileOpen") throw std::bad_alloc();
    });
    bool started = true;
    EXPECT_NO_THROW(started = host->RunScript("plain.lua", 0, 0, nullptr));
    sim::SetJournalListener(nullptr);
    EXPECT_FALSE(started);
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_NE(DebugLog().find("RunScript stopped: std::bad_alloc"), std::string::npos);
    EXPECT_TRUE(HostStillRunsAScene());
}

}  // namespace
