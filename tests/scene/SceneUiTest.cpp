// The scene's UI and control commands called from Lua: the talk window,
// buttons, control switches, screen shake, messages, logs and the web page.
#include <gtest/gtest.h>

#include <string>

#include "binding/ClassBinder.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "presentation/LuaWnd.h"
#include "scene/LuaSceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

// The scene is a plain member bound to the Lua global `scene`; these tests never put it in
// `host->scenes`, so no frame drives it and no script of its own runs. Each test calls commands
// from a bare chunk and then reads the scene's fields or the simulation's journal.
class SceneUiTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Expose("scene", &scene);
    }

    // ASSERT_TRUE leaves only this helper, so after a failed chunk the test body still goes on. A
    // Lua `assert` that fails inside the chunk also ends up here, with its text in
    // `result.message`.
    void Run(const std::string& code) {
        LuaResult result = RunLua(L, code);
        ASSERT_TRUE(result.ok) << result.message;
    }

    LuaSceneScript scene;
};

// ---- talk window --------------------------------------------------------------

TEST_F(SceneUiTest, OpenTalkWndWithTooFewArgumentsDoesNothingAndReportsNothing) {
    host->SetDebugEnabled(true);
    // Six arguments are one short of the seven that open a window. The debug switch is on, so the
    // empty log below can't be put down to the switch being off.
    Run("scene:OpenTalkWnd(1, 'hi', 3000, 0, 0, 600)");
    EXPECT_EQ(scene.talkWnd, nullptr);
    EXPECT_EQ(DebugLog(), "");
}

TEST_F(SceneUiTest, OpenTalkWndFillsOneWindowAndKeepsTheName) {
    sim::SetTime(500);
    // Seven arguments are enough: style and name are left out and read back as 0 and empty. The
    // start time is the clock's 500, not a value from the script.
    Run("scene:OpenTalkWnd(7, 'hello', 3000, 10, -20, 600, 150)");
    ASSERT_NE(scene.talkWnd, nullptr);
    LuaWnd* wnd = scene.talkWnd;
    EXPECT_EQ(wnd->faceId, 7u);
    EXPECT_EQ(wnd->text, "hello");
    EXPECT_EQ(wnd->duration, 3000u);
    EXPECT_EQ(wnd->startTime, 500u);
    EXPECT_EQ(wnd->boxX, 10);
    EXPECT_EQ(wnd->boxY, -20);
    EXPECT_EQ(wnd->width, 600u);
    EXPECT_EQ(wnd->height, 150u);
    EXPECT_EQ(wnd->style, 0u);
    EXPECT_EQ(wnd->name, "");

    // Style and name are the eighth and ninth arguments. The second call leaves out the name, and
    // the reused window keeps "Ann" while its text changes, so a script that changes the speaker
    // has to pass the new name.
    Run("scene:OpenTalkWnd(3, 'one', 1000, 0, 0, 0, 0, 2, 'Ann')");
    Run("scene:OpenTalkWnd(3, 'two', 1000, 0, 0, 0, 0, 2)");
    EXPECT_EQ(scene.talkWnd, wnd);  // reused
    EXPECT_EQ(wnd->text, "two");
    EXPECT_EQ(wnd->style, 2u);
    EXPECT_EQ(wnd->name, "Ann");

    // The window is shown through the scene's drawing.
    sim::ClearJournal();
    scene.ShowTalkWnd();
    EXPECT_EQ(sim::LastEntry("ui::ShowText")->args[2].s, "two");
}

TEST_F(SceneUiTest, OpenTalkWndOffSetsTheTextPositionFirst) {
    host->SetDebugEnabled(true);
    Run("scene:OpenTalkWndOff_L(30, 40, 7, 'hello', 3000, 10, 20, 600)");
    EXPECT_EQ(scene.talkWnd, nullptr);  // nine arguments are the least
    // The two text coordinates come first and the rest follows the order of OpenTalkWnd. This call
    // has twelve arguments; the surplus 'extra' is ignored.
    Run("scene:OpenTalkWndOff_L(30, 40, 7, 'hello', 3000, 10, 20, 600, 150, 4, 'Bo', 'extra')");
    ASSERT_NE(scene.talkWnd, nullptr);
    const LuaWnd& wnd = *scene.talkWnd;
    EXPECT_EQ(wnd.textX, 30);
    EXPECT_EQ(wnd.textY, 40);
    EXPECT_EQ(wnd.faceId, 7u);
    EXPECT_EQ(wnd.text, "hello");
    EXPECT_EQ(wnd.duration, 3000u);
    EXPECT_EQ(wnd.boxX, 10);
    EXPECT_EQ(wnd.boxY, 20);
    EXPECT_EQ(wnd.width, 600u);
    EXPECT_EQ(wnd.height, 150u);
    EXPECT_EQ(wnd.style, 4u);
    EXPECT_EQ(wnd.name, "Bo");
    // One check covers both calls: neither eight arguments nor twelve lead to a report.
    EXPECT_EQ(DebugLog(), "");
}

TEST_F(SceneUiTest, DeleteTalkWndAnnouncesTheDeletion) {
    Run("scene:OpenTalkWnd(7, 'hello', 3000, 0, 0, 0, 0)");
    // DeleteTalkWnd clears the field, so the pointer is kept beforehand. After the deletion the
    // test uses it only as an address to look up and must not read through it.
    LuaWnd* wnd = scene.talkWnd;
    scene.DeleteTalkWnd();
    EXPECT_EQ(scene.talkWnd, nullptr);
    EXPECT_TRUE(sim::WasNotifiedDelete(wnd));
    scene.DeleteTalkWnd();  // nothing left to delete
}

TEST_F(SceneUiTest, ABadTalkWindowArgumentRaisesTheLuaError) {
    // RunLua is called directly because Run would fail the test on the expected error. Seven
    // arguments pass the count, so the call gets as far as converting 'x', and the error leaves no
    // window behind.
    LuaResult result = RunLua(L, "scene:OpenTalkWnd('x', 'hi', 3000, 0, 0, 0, 0)");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("number expected, got string"), std::string::npos)
        << result.message;
    EXPECT_EQ(scene.talkWnd, nullptr);
}

// ---- buttons --------------------------------------------------------------------

TEST_F(SceneUiTest, AddButtonInAKeptSlotStoresTheValueAndSendsTheScaledRecord) {
    sim::Screen().width = 2048;  // twice the layout width: x doubles
    // The last two arguments are the value, 77, and the slot, 0. The value goes into
    // `buttonValues`, while the message carries the slot, the place, the text and the other two
    // numbers.
    Run("scene:AddButton('Go', 900, 700, 120, 40, 77, 0)");
    EXPECT_EQ(scene.buttonValues[0], 77u);
    EXPECT_EQ(scene.buttonValues[1], 0u);

    const sim::Entry* scale = sim::LastEntry("GameInterface::ScaleUIPos");
    ASSERT_NE(scale, nullptr);
    // The scaling call gets the layout position as the script gave it, (900, 700); the message
    // further down must carry the result instead.
    EXPECT_EQ(scale->args[0].AsInt(), 5);
    EXPECT_EQ(scale->args[1].AsInt(), 900);
    EXPECT_EQ(scale->args[2].AsInt(), 700);

    const sim::Entry* sent = sim::LastEntry("MySendMessage");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->args[0].AsInt(), 3253);
    const sim::Value& desc = sent->args[1];
    EXPECT_EQ(desc["slot"].AsInt(), 0);
    // 900 * 2048 / 1024 = 1800. Only the screen's width was changed, so y stays 700, and the 120
    // and 40 below are sent as given, without scaling.
    EXPECT_EQ(desc["x"].AsInt(), 1800);
    EXPECT_EQ(desc["y"].AsInt(), 700);
    EXPECT_EQ(desc["arg4"].AsInt(), 120);
    EXPECT_EQ(desc["arg5"].AsInt(), 40);
    EXPECT_EQ(desc["text"].s, "Go");
}

TEST_F(SceneUiTest, AddButtonInAnotherSlotStoresNothingAndDoesNotReadTheValue) {
    // Only slots 0 and 1 have a kept value. For slot 2 the sixth argument must not be converted at
    // all: reading 'not a number' as a number would raise an error and make Run fail.
    Run("scene:AddButton('Go', 1, 2, 3, 4, 'not a number', 2)");
    EXPECT_EQ(scene.buttonValues[0], 0u);
    EXPECT_EQ(scene.buttonValues[1], 0u);
    const sim::Entry* sent = sim::LastEntry("MySendMessage");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->args[1]["slot"].AsInt(), 2);

    Run("scene:AddButton('Go', 1, 2, 3, 4, 55, 1)");
    EXPECT_EQ(scene.buttonValues[1], 55u);
}

TEST_F(SceneUiTest, AddButtonWithSixArgumentsReportsTheCountAndSendsNothing) {
    host->SetDebugEnabled(true);
    // The slot is missing. Unlike OpenTalkWnd, this command reports a wrong count, and it does so
    // before it stores or sends anything. The chunk itself still succeeds.
    Run("scene:AddButton('Go', 900, 700, 120, 40, 77)");
    EXPECT_EQ(sim::CountEntries("MySendMessage"), 0u);
    EXPECT_EQ(scene.buttonValues[0], 0u);
    EXPECT_NE(DebugLog().find("ErrorMsg: check param num, expect num = 7"), std::string::npos);
}

TEST_F(SceneUiTest, DelButtonRemovesTheSlotAndClearsOnlyKeptValues) {
    scene.buttonValues[0] = 77;
    scene.buttonValues[1] = 55;
    // Slot 5 has no kept value, so the message goes out but neither stored number changes.
    Run("scene:DelButton(5)");
    EXPECT_EQ(sim::LastEntry("MySendMessage")->args[1].AsInt(), 5);
    EXPECT_EQ(scene.buttonValues[0], 77u);
    EXPECT_EQ(scene.buttonValues[1], 55u);

    Run("scene:DelButton(1)");
    EXPECT_EQ(sim::LastEntry("MySendMessage")->args[1].AsInt(), 1);
    EXPECT_EQ(scene.buttonValues[1], 0u);

    // Without an argument the slot is 0, so this removes the first button and clears its 77 rather
    // than doing nothing.
    Run("scene:DelButton()");
    const sim::Entry* sent = sim::LastEntry("MySendMessage");
    EXPECT_EQ(sent->args[0].AsInt(), 3254);
    EXPECT_EQ(sent->args[1].AsInt(), 0);
    EXPECT_EQ(scene.buttonValues[0], 0u);
    // Each of the three calls sent one message, the one for slot 5 included.
    EXPECT_EQ(sim::CountEntries("MySendMessage"), 3u);
}

// ---- control switches -------------------------------------------------------------

TEST_F(SceneUiTest, FlagsAreTheLowThirtyTwoBitsOfTheInteger) {
    struct Case {
        const char* method;
        // A pointer to member lets one loop check four setters that share the same rule, each
        // against its own field.
        bool LuaSceneScript::*field;
    };
    const Case cases[] = {
        {"SetControlMouse", &LuaSceneScript::controlMouse},
        {"SetHideCtrl", &LuaSceneScript::hideCtrl},
        {"SetCanUseEsc", &LuaSceneScript::canUseEsc},
        {"SetQutMode", &LuaSceneScript::qutMode},
    };
    for (const Case& c : cases) {
        const std::string call = std::string("scene:") + c.method;
        Run(call + "(3)");
        EXPECT_TRUE(scene.*c.field) << c.method;
        Run(call + "(4294967296)");  // 2^32: the low 32 bits are 0
        EXPECT_FALSE(scene.*c.field) << c.method;
        // The low 32 bits of -1 are all set, so a negative number switches the flag on just as 3
        // does.
        Run(call + "(-1)");
        EXPECT_TRUE(scene.*c.field) << c.method;
        Run(call + "(1, 2)");  // wrong count: unchanged
        EXPECT_TRUE(scene.*c.field) << c.method;
    }
}

// A C function tells Lua how many results it returns, and Lua takes that many from the top of the
// stack. These setters push nothing but answer 1, so `SetHideCtrl(9)` yields its own argument, 9.
TEST_F(SceneUiTest, SettersReportOneResultWithoutPushing) {
    // Lua hands back the topmost value: the last argument.
    Run("assert(select('#', scene:SetHideCtrl(9)) == 1 and scene:SetHideCtrl(9) == 9)");
    Run("assert(scene:AwardTip('tip') == 'tip')");
    Run("assert(select('#', scene:SetHideCtrl()) == 0)");  // count mismatch: none
}

TEST_F(SceneUiTest, EscIsAllowedOnceTheDelayHasPassed) {
    sim::SetTime(1000);
    // The delay is added to the clock as it is: 1000 + 500 = 1500. It is therefore in the clock's
    // milliseconds, whatever the method's name suggests.
    Run("scene:SetCanUseEsc(1) scene:AftSecCanUseEsc(500)");
    EXPECT_EQ(scene.escAllowedAt, 1500u);
    // The limit is inclusive: 1499 is still refused and 1500 is allowed.
    sim::SetTime(1499);
    EXPECT_FALSE(scene.CanUseEscNow());
    sim::SetTime(1500);
    EXPECT_TRUE(scene.CanUseEscNow());
}

TEST_F(SceneUiTest, DarkAndLightScreenSetTheShade) {
    Run("scene:SetDarkScreen(40)");
    // Both start with values other than the expected 40 and true, so GetShade has to write them.
    // Before the second call they hold the dark screen's values, which serves the same purpose.
    uint32_t level = 0;
    bool on = false;
    scene.GetShade(level, on);
    EXPECT_EQ(level, 40u);
    EXPECT_TRUE(on);
    // Both commands store their level; they differ in the flag, which SetLightScreen turns off
    // even though its level is 10.
    Run("scene:SetLightScreen(10)");
    scene.GetShade(level, on);
    EXPECT_EQ(level, 10u);
    EXPECT_FALSE(on);
}

TEST_F(SceneUiTest, SetShakeScreenKeepsOneRecordAndOverwritesIt) {
    sim::SetTime(2000);
    Run("scene:SetShakeScreen(1000, 5)");
    ShakeRequest* request = scene.GetShakeRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->firstValue, 1000u);
    EXPECT_EQ(request->secondValue, 5u);
    EXPECT_EQ(request->requestTick, 2000u);
    request->started = true;  // as the host does once it starts the shake

    sim::SetTime(2500);
    // Zeros are a request like any other. The same record is filled again, so a pointer taken
    // earlier stays good, and `started` goes back to false so that the new request can be told
    // from the one already begun.
    Run("scene:SetShakeScreen(0, 0)");
    EXPECT_EQ(scene.GetShakeRequest(), request);
    EXPECT_EQ(request->zero, 0);
    EXPECT_EQ(request->firstValue, 0u);
    EXPECT_EQ(request->secondValue, 0u);
    EXPECT_EQ(request->requestTick, 2500u);
    EXPECT_FALSE(request->started);
}

TEST_F(SceneUiTest, AwardTipAndSoundEvents) {
    Run("scene:AwardTip('Well done')");
    EXPECT_EQ(scene.awardTip, "Well done");
    Run("scene:SoundPostEvent('boom')");
    const sim::Entry* sound = sim::LastEntry("PostSoundEvent");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->args[0].s, "boom");
    // The script passes just the event's name; the 1 is added by the command.
    EXPECT_EQ(sound->args[1].AsInt(), 1);
}

// ---- messages and logs ----------------------------------------------------------------

TEST_F(SceneUiTest, MessagesGoToTheGameInterfaceAndTheMessageInterface) {
    Run("scene:SendMsgLua('to client')");
    const sim::Entry* posted = sim::LastEntry("GameInterface::PostLuaMsg");
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->args[0].s, "to client");

    Run("scene:AddMsg('note')");
    const sim::Entry* added = sim::LastEntry("MsgInterface::AddMsg");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->args[0].s, "note");
    // The script gives only the text. The source name and the number 801 come from the command
    // itself.
    EXPECT_EQ(added->args[1].s, "LuaSceneScript");
    EXPECT_EQ(added->args[2].AsInt(), 801);
}

TEST_F(SceneUiTest, LogMyMsgAlwaysWritesAnErrorLine) {
    Run("scene:LogMyMsg('trouble')");
    // The debug switch was not turned on in this test, yet the line is there: LogMyMsg does not
    // depend on it, unlike DebugMsg.
    EXPECT_NE(DebugLog().find("--error ["), std::string::npos);
    EXPECT_NE(DebugLog().find("] Lua LogMsg: trouble"), std::string::npos);
}

TEST_F(SceneUiTest, DebugMsgDoesNothingWhileTheSwitchIsOff) {
    Run("scene:DebugMsg()");  // not even the count is tested
    Run("scene:DebugMsg('quiet')");
    EXPECT_EQ(DebugLog(), "");

    host->SetDebugEnabled(true);
    Run("scene:DebugMsg('loud')");
    EXPECT_NE(DebugLog().find("--debug ["), std::string::npos);
    EXPECT_NE(DebugLog().find("] Lua LogMsg: loud"), std::string::npos);
    // With the switch on, the same empty call that was silent before is now counted and reported.
    Run("scene:DebugMsg()");
    EXPECT_NE(DebugLog().find("expect num = 1"), std::string::npos);
}

// ---- in-game web page -------------------------------------------------------------------

TEST_F(SceneUiTest, InnerWebPostsThePageAsOneNumber) {
    Run("scene:OpenInnerWeb(12, 3)");
    const sim::Entry* cmd = sim::LastEntry("PostCmd");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->args[0].AsInt(), 4433);
    // The second argument is multiplied by 10000000 and the first is added: 30000012. A first
    // argument of 10000000 or more would run into the digits of the second.
    EXPECT_EQ(cmd->args[1].AsInt(), 3 * 10000000 + 12);

    // 300 * 10000000 does not fit: it wraps in 32 bits and keeps its sign.
    Run("scene:OpenInnerWeb(0, 300)");
    // 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(sim::LastEntry("PostCmd")->args[1].AsInt(), -1294967296);

    // The arguments are ignored: closing posts 0 through the same PostCmd call that opens a page.
    Run("scene:CloseInnerWeb(1, 2, 3)");
    EXPECT_EQ(sim::LastEntry("PostCmd")->args[1].AsInt(), 0);
    EXPECT_EQ(sim::CountEntries("PostCmd"), 3u);
}

// ---- a running scene -----------------------------------------------------------------

class RunningSceneUiTest : public SceneTest {};

TEST_F(RunningSceneUiTest, ClicksComeBackWithTheStoredValue) {
    // The long wait at the end keeps the scene running; without it the chunk would return and the
    // scene would finish before the clicks arrive.
    LuaSceneScript* scene = Start("buttons.lua",
                                  "clicks = ''\n"
                                  "function OnClickLuaButton(value, index)\n"
                                  "  clicks = clicks .. value .. ':' .. index .. ' '\n"
                                  "end\n"
                                  "local scene = GetScene()\n"
                                  "scene:AddButton('Go', 900, 700, 120, 40, 77, 0)\n"
                                  "scene:AddButton('Other', 10, 20, 30, 40, 88, 2)\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    host->OnClickLuaButton(2);
    // Slot 0 gives back its 77. Slot 2 keeps no value, so its click reports 0 and not the 88
    // passed to AddButton; scripts have to tell such buttons apart by index.
    EXPECT_EQ(Text("clicks"), "77:0 0:2 ");
}

TEST_F(RunningSceneUiTest, TheScenesTalkWindowIsDrawnAndDeletedWithTheScene) {
    LuaSceneScript* scene = Start("talk.lua",
                                  "local scene = GetScene()\n"
                                  "scene:OpenTalkWnd(7, 'hello', 3000, 0, 0, 600, 150)\n"
                                  "scene:WaitMilSec(1000)\n");
    ASSERT_NE(scene, nullptr);
    // The window's address is taken while the scene is alive, because `scene` itself can't be read
    // once the host has deleted it.
    LuaWnd* wnd = scene->talkWnd;
    ASSERT_NE(wnd, nullptr);
    // With the journal emptied, the text found below must come from ShowScenes.
    sim::ClearJournal();
    host->ShowScenes();
    const sim::Entry* text = sim::LastEntry("ui::ShowText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->args[2].s, "hello");

    Frame(1000);  // the main line returns: the scene finishes
    Frame(0);     // and is deleted
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(sim::WasNotifiedDelete(wnd));
}

}  // namespace
