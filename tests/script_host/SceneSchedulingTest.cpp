// Starting, stopping and advancing scenes; the queue of timed start requests.
#include <gtest/gtest.h>

#include <string>

#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "scene/SceneTestUtil.h"

namespace {

using SceneSchedulingTest = SceneTest;

TEST_F(SceneSchedulingTest, SameFileRunsTwiceAndStopsTogether) {
    WriteScript("twice.lua", "GetScene():WaitMilSec(100000)");
    ASSERT_TRUE(host->RunScript("twice.lua", 0, 0, nullptr));
    ASSERT_TRUE(host->RunScript("twice.lua", 0, 0, nullptr));
    ASSERT_EQ(host->scenes.size(), 2u);
    LuaSceneScript* first = host->scenes[0];
    LuaSceneScript* second = host->scenes[1];
    // Stopping goes by file name and marks each matching scene with state 1. The objects live on
    // until the next Update, so both pointers can still be read here; after that they serve just
    // as keys for WasNotifiedDelete.
    host->StopScript("twice.lua", false);
    EXPECT_EQ(host->scenes.size(), 2u);  // finished, deleted by the next update
    EXPECT_EQ(first->GetState(), 1u);
    EXPECT_EQ(second->GetState(), 1u);
    host->Update();
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(sim::WasNotifiedDelete(first));
    EXPECT_TRUE(sim::WasNotifiedDelete(second));
}

// By the time bad.lua fails, its call to RunScript has already added the scene of other.lua.
// Removing the failed scene must therefore pick out that very scene and leave the one it started
// running.
TEST_F(SceneSchedulingTest, FailedFirstRunLeavesOnlyTheScenesItStarted) {
    host->SetDebugEnabled(true);
    WriteScript("other.lua", "GetScene():WaitMilSec(100000)");
    WriteScript("bad.lua", "RunScript('other.lua', 0, 0)\nerror('first run fails')\n");
    EXPECT_FALSE(host->RunScript("bad.lua", 0, 0, nullptr));
    ASSERT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(host->scenes[0]->GetFileName(), "other.lua");
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["file_name"].s, "bad.lua");
    EXPECT_EQ(report->args[1]["err_msg"].s, "script/bad.lua:2: first run fails");

    EXPECT_FALSE(host->RunScript("missing.lua", 0, 0, nullptr));  // cannot be compiled
    EXPECT_EQ(host->scenes.size(), 1u);
}

// A delay counts from the due tick of the record queued before it, not from now: 5000 + 1000 =
// 6000, then 6000 + 500 = 6500 instead of 5500. AddPendingStart also writes the due tick back into
// the caller's record, which is why the test passes named variables.
TEST_F(SceneSchedulingTest, PendingStartDelaysChain) {
    sim::SetTime(5000);
    PendingStart first{7, 1000, "a"};
    PendingStart second{7, 500, "b"};
    host->AddPendingStart(first);
    host->AddPendingStart(second);
    EXPECT_EQ(first.due, 6000u);
    EXPECT_EQ(second.due, 6500u);
    ASSERT_EQ(host->pendingStarts.size(), 2u);
    EXPECT_EQ(host->pendingStarts.back().due, 6500u);
    EXPECT_TRUE(host->IsRunning());
}

// Kind 5 is looked up as the name plot5, which gives both the file plot5.lua and the function
// called in it. The chunk has to wait at its end, because a scene that finishes during its start
// gets no function call.
TEST_F(SceneSchedulingTest, PlotStartReplacesTheRunningPlotAndCallsItsFunction) {
    sim::SetPlotName(5, "plot5");
    WriteScript("plot5.lua",
                "runs = (runs or 0) + 1\n"
                "function plot5(text) got = text; GetScene():WaitMilSec(100); late = text end\n"
                "GetScene():WaitMilSec(3000)\n");
    ASSERT_TRUE(host->RunScript("plot5.lua", 0, 0, nullptr));
    LuaSceneScript* old = host->scenes[0];

    PendingStart skip{0, 0, "ignored"};
    PendingStart plot{5, 100, "x"};
    host->AddPendingStart(skip);
    host->AddPendingStart(plot);
    host->Update();  // the kind-0 record goes at once, without waiting
    ASSERT_EQ(host->pendingStarts.size(), 1u);
    sim::SetTime(100);
    host->Update();  // due means later than the due tick
    EXPECT_EQ(host->pendingStarts.size(), 1u);
    EXPECT_EQ(Number("runs"), 1);
    sim::SetTime(101);
    host->Update();
    EXPECT_TRUE(host->pendingStarts.empty());
    EXPECT_TRUE(sim::WasNotifiedDelete(old));  // stopped and removed at once
    ASSERT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(host->scenes[0]->GetFileName(), "plot5.lua");
    EXPECT_EQ(Number("runs"), 2);
    EXPECT_EQ(Text("got"), "x");
    // The function's own wait of 100 ends well before the chunk's wait of 3000, so the two must be
    // able to wait side by side in one scene.
    Frame(100);  // the called function goes on through the scene's waits
    EXPECT_EQ(Text("late"), "x");
}

// The name with its extension has 74 characters and is cut to 63, which leaves 63 times 'p' and no
// ".lua". The "script/" prefix is added afterwards and does not count towards the limit.
TEST_F(SceneSchedulingTest, PlotNamesAreCutToTheFileNameBuffer) {
    const std::string base(70, 'p');
    sim::SetPlotName(9, base);
    PendingStart plot{9, 0, ""};
    host->AddPendingStart(plot);
    sim::Advance(1);
    host->Update();
    // The start fails (no such file); the record is gone either way.
    EXPECT_TRUE(host->pendingStarts.empty());
    const sim::Entry* open = sim::LastEntry("FileOpen");
    ASSERT_NE(open, nullptr);
    std::string expected = "script/" + std::string(base + ".lua").substr(0, 63);
    EXPECT_EQ(open->args[0].s, expected);
}

TEST_F(SceneSchedulingTest, NoticesAndUnknownPlotKindsLeaveTheQueue) {
    sim::HeroSetup hero;
    hero.id = 42;
    sim::SetupHero(hero);
    PendingStart notice{1, 0, "hello"};
    PendingStart unknown{77, 0, "x"};
    host->AddPendingStart(notice);
    host->AddPendingStart(unknown);
    // Both records are due at the current tick, and due means strictly later, so the clock has to
    // move by one before Update takes them.
    sim::Advance(1);
    host->Update();
    const sim::Entry* built = sim::LastEntry("role::BuildMessage");
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->args[0].AsInt(), 709);
    EXPECT_EQ(built->args[1].s, "42 hello 0");
    EXPECT_EQ(sim::CountEntries("role::SendMessage"), 1u);
    // The queue is checked after a second update, so the test does not demand that both records
    // leave in one pass.
    host->Update();
    EXPECT_TRUE(host->pendingStarts.empty());
    EXPECT_TRUE(host->scenes.empty());

    // When the message cannot be built nothing is sent, so the count stays at 1, and the record is
    // still dropped rather than tried again.
    sim::FailOperation("BuildMessage");
    PendingStart dropped{1, 0, "lost"};
    host->AddPendingStart(dropped);
    sim::Advance(1);
    host->Update();
    EXPECT_TRUE(host->pendingStarts.empty());
    EXPECT_EQ(sim::CountEntries("role::SendMessage"), 1u);
}

// The parent's timer starts child.lua while Update is walking the scene list, so the list grows
// during the walk. The loop must cope with that and with the removal of the finished scene at the
// front. The child's timer interval of 0 lets it tick on its first visit, which shows that the
// same pass reached it.
TEST_F(SceneSchedulingTest, UpdateDeletesFinishedScenesAndVisitsNewOnesInTheSamePass) {
    WriteScript("child.lua",
                "GetScene():SetCallProcessTimerMil(0)\n"
                "function ProcessTimer() childTicks = (childTicks or 0) + 1 end\n"
                "GetScene():WaitMilSec(100000)\n");
    LuaSceneScript* done = Start("done.lua", "x = 1");
    LuaSceneScript* parent = Start("parent.lua",
                                   "function ProcessTimer() RunScript('child.lua', 0, 0) end\n"
                                   "GetScene():SetCallProcessTimerMil(100000)\n"
                                   "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(done, nullptr);
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(done->GetState(), 1u);
    sim::Advance(100000);
    host->Update();
    EXPECT_TRUE(sim::WasNotifiedDelete(done));
    ASSERT_EQ(host->scenes.size(), 2u);
    EXPECT_EQ(host->scenes[0], parent);
    EXPECT_EQ(host->scenes[1]->GetFileName(), "child.lua");
    EXPECT_EQ(Number("childTicks"), 1);  // processed in the pass that started it
}

TEST_F(SceneSchedulingTest, RunScriptFuncReusesTheSceneOfThatFile) {
    WriteScript("f.lua",
                "function Sum(a, b) total = (total or 0) + a + b end\n"
                "function Say(text) said = text end\n"
                "GetScene():WaitMilSec(100000)\n");
    // The first call finds no scene and starts the file; the second finds that scene and calls
    // into it. A total of 5 from 2 + 3 shows that Sum ran once.
    EXPECT_TRUE(host->RunScriptFunc("f.lua", "Say", "hi", nullptr, false));
    EXPECT_TRUE(host->RunScriptFunc2("f.lua", "Sum", 2, 3, nullptr, false));
    EXPECT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(Text("said"), "hi");
    EXPECT_EQ(Number("total"), 5);
    // A missing function and a file that cannot be started both give false, although the first has
    // a live scene.
    EXPECT_FALSE(host->RunScriptFunc("f.lua", "NoSuchFunction", "", nullptr, false));
    EXPECT_FALSE(host->RunScriptFunc("missing.lua", "Say", "", nullptr, false));

    // A finished scene of that file is found too, but calls nothing.
    host->StopScript("f.lua", false);
    EXPECT_TRUE(host->RunScriptFunc("f.lua", "Say", "again", nullptr, false));
    EXPECT_EQ(Text("said"), "hi");
    // Passing true as the last argument starts a new scene even though one of that file is found.
    // The stopped scene is still in the list because no Update has run, hence two.
    EXPECT_TRUE(host->RunScriptFunc("f.lua", "Say", "new", nullptr, true));
    EXPECT_EQ(host->scenes.size(), 2u);
    EXPECT_EQ(Text("said"), "new");

    // A chunk that returns without waiting finishes its scene during the
    // start: the function is not called, and that is no failure.
    WriteScript("done.lua", "function Late() lateCalled = 1 end\n");
    EXPECT_TRUE(host->RunScriptFunc("done.lua", "Late", "", nullptr, false));
    // Number gives -1 for a global that was never set.
    EXPECT_EQ(Number("lateCalled"), -1);
}

// The single scene is kept apart from host->scenes, and the host takes over deleting it. It needs
// its thread from InitThread before Start. Finishing and deleting take two updates: the frame at
// 100 ends the script but keeps the object, and the next frame deletes it and clears the pointer.
TEST_F(SceneSchedulingTest, SingleSceneIsProcessedAndDeletedWhenFinished) {
    WriteScript("single.lua", "GetScene():WaitMilSec(100)\nsingleDone = 1\n");
    auto* scene = new LuaSceneScript();
    scene->InitThread(State());
    host->SetSingleScene(scene);
    ASSERT_TRUE(scene->Start("single.lua", 0, 0, nullptr, false));
    EXPECT_TRUE(host->scenes.empty());
    Frame(100);
    EXPECT_EQ(Number("singleDone"), 1);
    EXPECT_EQ(host->singleScene, scene);
    Frame(0);
    EXPECT_EQ(host->singleScene, nullptr);
    EXPECT_TRUE(sim::WasNotifiedDelete(scene));
}

}  // namespace
