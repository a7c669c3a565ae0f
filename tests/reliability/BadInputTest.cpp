// Bad input must end in a reported error and a host that keeps running: a
// script error in every kind of callback, missing and unusable folders and
// files, and log messages longer than the log's line buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "reliability/ReliabilityTestUtil.h"
#include "scene/LuaSceneScript.h"

namespace {

using reliability::HostTest;
namespace fs = std::filesystem;

// ---- callbacks -------------------------------------------------------------

struct CallbackCase {
    const char* kind;
    const char* handler;  // Lua source defining the failing handler
    std::function<void(LuaScriptMgr*)> trigger;
    const char* event;    // the report the failure files
    const char* message;  // part of its err_msg ("" for reports without one)
};

void PrintTo(const CallbackCase& c, std::ostream* out) {
    *out << c.kind;
}

class CallbackErrorTest : public HostTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackErrorTest, IsReportedAndTheSceneAndHostKeepRunning) {
    const CallbackCase& c = GetParam();
    sim::AddWorldRole(1001, "Guest", sim::kOtherPlayerRoleKind, {3, 3});
    WriteScript("cb.lua", std::string(c.handler) +
                              "\n"
                              "GetScene():SetControlMouse(1)\n"
                              "mainLine = 1\n"
                              "GetScene():WaitMilSec(1000)\n"
                              "mainLine = 2\n");
    ASSERT_TRUE(host->RunScript("cb.lua", 0, 0, nullptr));
    ASSERT_EQ(host->scenes.size(), 1u);
    LuaSceneScript* scene = host->scenes.front();

    c.trigger(host);
    EXPECT_TRUE(Reported(c.event, c.message)) << c.kind;
    EXPECT_EQ(scene->GetState(), 0u) << "an error in a callback must not end the scene";

    // The main line goes on after its wait, and the handler can run again.
    Frame(1000);
    EXPECT_EQ(Number("mainLine"), 2);
    Frame(0);
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(HostStillRunsAScene());
}

void Click(LuaScriptMgr* host) {
    host->OnClickLuaButton(0);
}
void KeyUp(LuaScriptMgr* host) {
    EXPECT_TRUE(host->OnKeyUp(65, 1));
}
void ActionType(LuaScriptMgr* host) {
    host->SetActionType(3);
}
void CreatePlayer(LuaScriptMgr* host) {
    host->NotifyCreatePlayer();
}
void ScriptFunc(LuaScriptMgr* host) {
    EXPECT_TRUE(host->RunScriptFunc("cb.lua", "Plot", "x", nullptr, false));
}
void Timer(LuaScriptMgr* host) {
    sim::Advance(10);
    host->Update();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, CallbackErrorTest,
    ::testing::Values(
        CallbackCase{"ProcessTimer",
                     "function ProcessTimer() error('boom in ProcessTimer') end\n"
                     "GetScene():SetCallProcessTimerMil(10)",
                     Timer, "lua error", "boom in ProcessTimer"},
        CallbackCase{"OnClickLuaButton",
                     "function OnClickLuaButton(v, i) error('boom in OnClickLuaButton') end", Click,
                     "lua error", "boom in OnClickLuaButton"},
        CallbackCase{"OnKeyUp", "function OnKeyUp(key) error('boom in OnKeyUp') end", KeyUp,
                     "lua error", "boom in OnKeyUp"},
        CallbackCase{"SetActionType",
                     "function SetActionType(kind) error('boom in SetActionType') end", ActionType,
                     " SetActionType Runtime Error. ", ""},
        CallbackCase{"NotifyCreatePlayer",
                     "function NotifyCreatePlayer(id) error('boom in NotifyCreatePlayer') end",
                     CreatePlayer, "lua error", "boom in NotifyCreatePlayer"},
        CallbackCase{"RunScriptFunc", "function Plot(text) error('boom in Plot ' .. text) end",
                     ScriptFunc, "lua error", "boom in Plot x"}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) { return info.param.kind; });

// ---- folders and files -------------------------------------------------------

struct EnvironmentCase {
    const char* name;
    bool needsPermissions;  // the case relies on file permissions (not root)
    std::function<void(const fs::path&)> prepare;
    bool starts;          // RunScript("env.lua") succeeds
    const char* message;  // part of the load failure's report when it does not
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.name;
}

class EnvironmentTest : public HostTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentTest, FailsWithAReportOrRunsAndTheHostKeepsRunning) {
    const EnvironmentCase& c = GetParam();
    if (c.needsPermissions && geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
#ifdef _WIN32
    if (std::string(c.name) == "ScriptUnreadable") {
        GTEST_SKIP() << "Windows (and Wine) keeps a file readable when its permissions are "
                        "taken away";
    }
#endif
    c.prepare(workDir);
    bool started = host->RunScript("env.lua", 0, 0, nullptr);
    EXPECT_EQ(started, c.starts);
    if (c.starts) {
        EXPECT_EQ(Number("envRan"), 1);
    } else {
        EXPECT_TRUE(Reported("lua error", c.message)) << "no report naming " << c.message;
    }
    // Whatever the folders look like, a script error and the log calls
    // must not bring the host down.
    WriteScript("fail.lua", "error('fails on purpose')");
    EXPECT_FALSE(host->RunScript("fail.lua", 0, 0, nullptr));
    host->LogError("an error line %d", 1);
    host->LogDebug("a debug line %s", "x");
    EXPECT_TRUE(HostStillRunsAScene());
    // Restore what the case took away, so the folder can be removed.
    std::error_code ignored;
    fs::permissions(workDir / "debug", fs::perms::owner_all, ignored);
    fs::permissions(workDir / "script" / "env.lua", fs::perms::owner_all, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"NoScriptFolder", false, [](const fs::path&) {}, false, "script/env.dat"},
        EnvironmentCase{"DebugIsAFile", false,
                        [](const fs::path& dir) {
                            WriteTextFile(dir / "debug", "not a folder");
                            WriteTextFile(dir / "script" / "env.lua", "envRan = 1");
                        },
                        true, ""},
        EnvironmentCase{"DebugFolderReadOnly", true,
                        [](const fs::path& dir) {
                            fs::create_directories(dir / "debug");
                            fs::permissions(dir / "debug",
                                            fs::perms::owner_read | fs::perms::owner_exec);
                            WriteTextFile(dir / "script" / "env.lua", "envRan = 1");
                        },
                        true, ""},
        EnvironmentCase{"ScriptUnreadable", true,
                        [](const fs::path& dir) {
                            WriteTextFile(dir / "script" / "env.lua", "envRan = 1");
                            fs::permissions(dir / "script" / "env.lua", fs::perms::none);
                        },
                        false, "env"},
        EnvironmentCase{
            "ScriptIsAFolder", false,
            [](const fs::path& dir) { fs::create_directories(dir / "script" / "env.lua"); }, false,
            "env"}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// ---- long log messages ----------------------------------------------------------

using LongMessageTest = HostTest;

// The longest run of `c` in text.
size_t LongestRun(const std::string& text, char c) {
    size_t best = 0;
    size_t run = 0;
    for (char x : text) {
        run = x == c ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST_F(LongMessageTest, LinesOf3000CharactersAreCutToTheLogBuffer) {
    const std::string x(3000, 'x');
    host->LogError("%s", x.c_str());
    host->LogDebug("%s", std::string(3000, 'd').c_str());
    WriteScript("long.lua",
                "GetScene():LogMyMsg(string.rep('y', 3000))\n"
                "GetScene():DebugMsg(string.rep('z', 3000))\n"
                "error(string.rep('e', 3000))\n");
    EXPECT_FALSE(host->RunScript("long.lua", 0, 0, nullptr));

    std::string log = DebugLog();
    // 2047 characters of formatted message reach the file.
    EXPECT_EQ(LongestRun(log, 'x'), 2047u);
    EXPECT_EQ(LongestRun(log, 'd'), 2047u);
    EXPECT_EQ(LongestRun(log, 'y'), 2047u - std::string("Lua LogMsg: ").size());
    EXPECT_EQ(LongestRun(log, 'z'), 2047u - std::string("Lua LogMsg: ").size());
    // The long error itself is reported.
    EXPECT_TRUE(Reported("lua error", std::string(100, 'e')));
    EXPECT_TRUE(HostStillRunsAScene());
}

// ---- extreme cells and offsets ------------------------------------------------------

// Scripts may pass any 32-bit cell or offset; the engine's conversions and
// the steps of a walking role must stay defined (the sanitizer build stops
// at the first signed overflow).
using ExtremeArgumentTest = HostTest;

TEST_F(ExtremeArgumentTest, ExtremeCellsAndOffsetsEndInAResult) {
    const char* const snippets[] = {
        "GetScene():SetViewPosByCell(-2147483648, 2147483647)",
        "GetScene():SetViewPosByCell(2147483647, -2147483648)",
        "GetScene():SetViewPosition(2147483647, -2147483648)",
        "GetScene():SetViewPosition(-2147483648, 2147483647)",
        // 2^25 cells of 64 pixels: the offset wraps to the lowest int.
        "GetScene():SetViewPosition(33554432, 67108864)",
        "GetScene():SetViewPosByCell(33554432, 67108864)",
        "local p = GetScene():RoleSetQuery():AddPlayer(1, -2147483648, 2147483647, 'far')\n"
        "p:WalkTo(2147483647, -2147483648)",
        "local p = GetScene():RoleSetQuery():AddPlayer(1, 2147483647, -2147483648, 'far')\n"
        "p:RunTo(-2147483648, 2147483647)",
    };
    for (const char* snippet : snippets) {
        SCOPED_TRACE(snippet);
        WriteScript("far.lua", std::string(snippet) +
                                   "\nfarDone = (farDone or 0) + 1\n"
                                   "GetScene():WaitMilSec(1000)\n");
        double before = std::max(Number("farDone"), 0.0);
        ASSERT_TRUE(host->RunScript("far.lua", 0, 0, nullptr));
        EXPECT_EQ(Number("farDone"), before + 1);
        for (int frame = 0; frame < 5; ++frame) {
            Frame(250);
            sim::ProcessRoles();
        }
        host->ClearScenes(false);
    }
    EXPECT_TRUE(HostStillRunsAScene());
}

// The overlays a script opens take any 32-bit offsets and sizes too, and so
// do the layout texts of the game data: drawing them wraps, never overflows.
TEST_F(ExtremeArgumentTest, ExtremeOverlayOffsetsAreDrawn) {
    for (unsigned id : {100430u, 100431u, 100705u, 506678u, 506679u, 506681u})
        sim::SetGameText(id, "-2147483647 5");
    sim::AddAnimation("ani/Control.ANI", "bar", {C3_POS{200, 16}});
    const char* const snippets[] = {
        "s:OpenTalkWnd(1, 'a', 60000, 2147483647, 2147483647, 600, 150)",
        "s:OpenTalkWnd(1, 'a', 60000, -2147483648, -2147483648, 2147483648, 4294967295)",
        "s:OpenTalkWnd(1, 'a', 60000, 2147483647, -2147483648, 0, 0, 2, 'Ann')",
        "s:OpenTalkWndOff_L(2147483647, -2147483648, 1, 'a', 60000, -2147483648, 2147483647, 0, "
        "0, 3, 'Bo')",
        "s:OpenTalkWndOff_L(-2147483647, 2147483647, 1, 'a', 60000, -1, 1, 0, 0, 3, 'Bo')",
        "s:InitProgress(2147483647, 2147483647):SetStyle('bar')",
        "s:InitProgress(-2147483648, -2147483648):SetStyle('bar')",
    };
    for (const char* snippet : snippets) {
        SCOPED_TRACE(snippet);
        WriteScript("overlay.lua", std::string("local s = GetScene()\ns:SetCanUseEsc(1)\n") +
                                       snippet +
                                       "\noverlayDone = (overlayDone or 0) + 1\n"
                                       "s:WaitMilSec(1000)\n");
        const double before = std::max(Number("overlayDone"), 0.0);
        ASSERT_TRUE(host->RunScript("overlay.lua", 0, 0, nullptr));
        EXPECT_EQ(Number("overlayDone"), before + 1);
        sim::ClearJournal();
        host->ShowScenes();
        for (LuaSceneScript* scene : host->scenes)
            scene->ShowEscInfo();
        EXPECT_GT(sim::CountEntries("ui::ShowText") + sim::CountEntries("CAni::ShowEx"), 0u);
        host->ClearScenes(false);
    }
    EXPECT_TRUE(HostStillRunsAScene());
}

// ---- bare objects --------------------------------------------------------------

using BareObjectTest = HostTest;

// A scene a script made with "new" never runs its clean-up; what it owns
// must go with it when it is collected (LeakSanitizer checks in the asan
// build).
TEST_F(BareObjectTest, ACollectedBareSceneTakesItsKeptEffectsWithIt) {
    EXPECT_TRUE(RunLua(L,
                       "local scene = LuaSceneScript()\n"
                       "assert(scene:AddEffect('effect', 1, 1, 1) ~= nil)\n"
                       "scene = nil\n"
                       "collectgarbage()\n")
                    .ok);
    EXPECT_TRUE(HostStillRunsAScene());
}

}  // namespace
