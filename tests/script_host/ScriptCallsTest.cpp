// The client reads and writes script globals and forwards events into scenes.
#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

using ScriptCallsTest = SceneTest;

// Reads go through the host while a sentinel lies on the Lua stack, and each row then compares
// three things: the value returned, the stack height and the number of reports filed.
TEST_F(ScriptCallsTest, GlobalsReadAsIntegersTextsAndBooleans) {
    lua_State* L = State();
    Lua("pos = 3.9; neg = -3.9; digits = '12'; yes = true; no = false; big = 3000000000\n"
        "minus = -1; word = 'abc'; five = 5; tbl = {}");
    lua_pushstring(L, "sentinel");  // something on the stack that must stay
    int top = lua_gettop(L);
    // Fractions are cut toward zero, so -3.9 gives -3, and as unsigned that wraps to 2^32 - 3 =
    // 4294967293. A number past INT_MAX wraps too: 3000000000 - 2^32 = -1294967296. Booleans read
    // as 1 and 0; a missing name, a non-numeric text or a table gives 0 and a report.
    struct IntCase {
        const char* name;
        int asInt;
        unsigned asUInt;
        bool reported;
    } ints[] = {
        {"pos", 3, 3u, false},
        {"neg", -3, 4294967293u, false},
        {"digits", 12, 12u, false},
        {"yes", 1, 1u, false},
        {"no", 0, 0u, false},
        {"big", -1294967296, 3000000000u, false},
        {"minus", -1, 4294967295u, false},
        {"missing", 0, 0u, true},
        {"word", 0, 0u, true},
        {"tbl", 0, 0u, true},
    };
    for (const IntCase& c : ints) {
        // Clearing here ties the report count below to the current row.
        sim::ClearJournal();
        EXPECT_EQ(host->GetInt(c.name), c.asInt) << c.name;
        EXPECT_EQ(host->GetUInt(c.name), c.asUInt) << c.name;
        EXPECT_EQ(lua_gettop(L), top) << c.name;
        auto reports = sim::FindEntries("Report");
        // GetInt and GetUInt file one report apiece, hence two, and both carry the GetInt() text.
        ASSERT_EQ(reports.size(), c.reported ? 2u : 0u) << c.name;
        if (c.reported) {
            EXPECT_EQ(reports[0]->args[0].s, "Invalid var_name in Script::GetInt()");
            EXPECT_EQ(reports[1]->args[0].s, "Invalid var_name in Script::GetInt()");
            EXPECT_EQ(reports[0]->args[1]["name"].s, c.name);
            EXPECT_EQ(reports[0]->args[1].fields.size(), 4u);
        }
    }

    // A number converts to text but a boolean does not, although GetInt accepts it: yes is 1 as an
    // integer, but an empty string plus a report as text.
    struct TextCase {
        const char* name;
        const char* text;
        bool reported;
    } texts[] = {
        {"five", "5", false}, {"word", "abc", false}, {"yes", "", true}, {"missing", "", true}};
    for (const TextCase& c : texts) {
        sim::ClearJournal();
        EXPECT_EQ(host->GetStr(c.name), c.text) << c.name;
        EXPECT_EQ(lua_gettop(L), top);
        const sim::Entry* report = sim::LastEntry("Report");
        EXPECT_EQ(report != nullptr, c.reported) << c.name;
        if (report) {
            EXPECT_EQ(report->args[0].s, "Invalid var_name in Script::GetStr()");
            EXPECT_EQ(report->args[1]["name"].s, c.name);
        }
    }

    host->SetGlobalInt("count", -7);
    EXPECT_EQ(host->GetInt("count"), -7);
    // Checked from Lua's side, since GetInt would accept a numeric string as well.
    Lua("assert(type(count) == 'number')");
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
}

// Scripts that guard their globals with metamethods that raise must not take
// the client down when the client reads, writes or calls a missing name.
TEST_F(ScriptCallsTest, GuardedGlobalsRaiseNothingIntoTheClient) {
    LuaSceneScript* scene = Start("strict.lua",
                                  "local scene = GetScene()\n"
                                  "scene:SetCallProcessTimerMil(10)\n"
                                  "scene:WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    // Without this flag OnKeyUp would return false just because no scene took the input, and the
    // guarded lookup would go untested.
    scene->controlMouse = true;
    // Both metamethods fire for absent keys alone, so existing globals keep working while reading
    // or assigning a new name raises.
    Lua("setmetatable(_G, {\n"
        "  __index = function(_, k) error('undefined ' .. k) end,\n"
        "  __newindex = function(_, k) error('read-only ' .. k) end})");
    lua_State* L = State();
    // Measured once before the whole series, so anything a failed call leaves behind shows in the
    // check at the end.
    int top = lua_gettop(L);
    EXPECT_EQ(host->GetInt("nothing"), 0);
    EXPECT_EQ(host->GetStr("nothing"), "");
    host->SetGlobalInt("nothing", 1);
    EXPECT_FALSE(host->OnKeyUp(13, 1));
    host->SetActionType(2);
    host->OnClickLuaButton(0);
    EXPECT_FALSE(host->NotifyCreatePlayer());
    EXPECT_FALSE(host->RunScriptFunc("strict.lua", "NoSuch", "", nullptr, false));
    // Matches the 10 ms given to SetCallProcessTimerMil, so the timer callback is due in this
    // frame.
    Frame(10);  // ProcessTimer is looked up too
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(scene->GetState(), 0u);
    EXPECT_TRUE(scene->coroutines.empty());
}

TEST_F(ScriptCallsTest, KeyReleasesReachScenesThatTookTheInput) {
    host->SetDebugEnabled(true);
    LuaSceneScript* taker = Start("taker.lua",
                                  "function OnKeyUp(key)\n"
                                  "  keys = (keys or '') .. key .. ';'\n"
                                  "  if key == 99 then error('bad key') end\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    LuaSceneScript* other = Start("other.lua", "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(taker, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(host->OnKeyUp(13, 1));  // no scene took the input
    taker->controlMouse = true;

    EXPECT_FALSE(host->OnKeyUp(13, 0));  // only event value 1 is a release
    EXPECT_EQ(Text("keys"), "(nil)");
    // The handler is a global shared by both scenes, so a second delivery would make the text
    // 13;13; instead of 13;.
    EXPECT_TRUE(host->OnKeyUp(13, 1));
    EXPECT_EQ(Text("keys"), "13;");  // the other scene did not take the input

    sim::ClearJournal();
    EXPECT_TRUE(host->OnKeyUp(99, 1));  // started, even though it failed
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[0].s, "lua error");
    EXPECT_EQ(report->args[1]["file_name"].s, "taker.lua");
    // The failed handler's coroutine is dropped from the scene, whereas one that waits stays
    // listed.
    EXPECT_TRUE(taker->coroutines.empty());

    // With taker finished, no scene that took the input is left, because other never set
    // controlMouse.
    taker->Finish();
    EXPECT_FALSE(host->OnKeyUp(13, 1));
}

// The handler runs in a coroutine beside the waiting main line: type 4 suspends it for 100 ms
// before acted is set, and type 0 raises before it reaches the wait.
TEST_F(ScriptCallsTest, ActionTypeHandlersMayWaitAndFailuresAreReportedAlways) {
    LuaSceneScript* scene = Start("act.lua",
                                  "function SetActionType(t)\n"
                                  "  if t == 0 then error('no type') end\n"
                                  "  GetScene():WaitMilSec(100)\n"
                                  "  acted = t\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    host->SetActionType(4);
    EXPECT_EQ(scene->coroutines.size(), 1u);  // waiting
    // Number gives -1 for a global that is not set yet.
    EXPECT_EQ(Number("acted"), -1);
    Frame(100);
    EXPECT_EQ(Number("acted"), 4);
    EXPECT_TRUE(scene->coroutines.empty());

    sim::ClearJournal();  // the debug switch is off: the report is filed anyway
    host->SetActionType(0);
    auto reports = sim::FindEntries("Report");
    // Type 0 fails inside the call itself, so the report is there without another frame.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->args[0].s, " SetActionType Runtime Error. ");
    EXPECT_EQ(reports[0]->args[1].fields.size(), 3u);
}

}  // namespace
