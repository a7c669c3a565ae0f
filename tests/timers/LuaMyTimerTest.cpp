#include <gtest/gtest.h>

#include "engine/sim/Sim.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"
#include "timers/LuaMyTimer.h"

namespace {

class LuaMyTimerTest : public WorldTest {
protected:
    void SetUp() override { WorldTest::SetUp(); }
    LuaResult Run(const std::string& code) { return RunLua(L, code); }
};

TEST_F(LuaMyTimerTest, ActiveStateFollowsStartupAndClear) {
    LuaResult r =
        Run("t = LuaMyTimer()\n"
            "assert(t:IsActive() == 0)\n"
            "t:Startup(1000)\n"
            "assert(t:IsActive() == 1 and t:GetInterval() == 1000)\n"
            "t:Clear()\n"
            "assert(t:IsActive() == 0)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(LuaMyTimerTest, TestsAnswerWithTheNumbersOneAndZero) {
    ASSERT_TRUE(Run("t = LuaMyTimer:new(); t:Startup(1000)").ok);
    sim::Advance(999);
    // Startup(1000) with 999 passed leaves 1. The type is checked too, because 0 counts as true in
    // Lua and a script has to compare the answer.
    LuaResult r =
        Run("local out = t:IsTimeOut()\n"
            "assert(type(out) == 'number' and out == 0)\n"
            "assert(t:GetLeaveTime() == 1 and t:GetPassTime() == 999)");
    EXPECT_TRUE(r.ok) << r.message;
    sim::Advance(1);
    // Exactly 1000 passed is already a time-out. ToNextTime answers 1 and begins the next
    // interval, so the same moment then reads as 0 passed.
    r =
        Run("assert(t:IsTimeOut() == 1)\n"
            "assert(t:ToNextTime() == 1)\n"
            "assert(t:IsTimeOut() == 0 and t:GetPassTime() == 0)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(LuaMyTimerTest, StartupWithAWrongCountChangesNothing) {
    LuaScriptMgr::GetInstance()->SetDebugEnabled(true);
    LuaResult r =
        Run("t = LuaMyTimer()\n"
            "t:Startup()\n"
            "t:Startup(10, 20)\n"
            "assert(t:IsActive() == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    std::string log = DebugLog();
    EXPECT_NE(log.find("ErrorMsg: check param num, expect num = 1, file: unknown!"),
              std::string::npos)
        << log;
    r = Run("t:Startup('soon')");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("bad argument #1 to 'Startup' (number expected, got string)"),
              std::string::npos)
        << r.message;
}

TEST_F(LuaMyTimerTest, ServerTimeManagerReadsTheServerClock) {
    // 2025-12-31 23:59:58 UTC.
    sim::SetServerTimeBase(1767225598);
    CLuaTimeManager manager;
    lua_State* S = luaL_newstate();
    luaL_openlibs(S);
    ClassBinder<CLuaTimeManager>::Register(S);
    ClassBinder<CLuaTimeManager>::Push(S, &manager, false);
    lua_setglobal(S, "clock");
    LuaResult r = RunLua(S,
                         "local y, mo, d, h, mi, s = clock:GetCurServerData()\n"
                         "assert(y == 2025 and mo == 12 and d == 31, y .. mo .. d)\n"
                         "assert(h == 23 and mi == 59 and s == 58)\n"
                         "assert(clock:GetCurServerSec(5) == 1767225598)");
    EXPECT_TRUE(r.ok) << r.message;
    r = RunLua(S, "clock:GetCurServerSec('x')");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("bad argument #1 to 'GetCurServerSec' (number expected, got string)"),
              std::string::npos)
        << r.message;

    sim::FailOperation("GetServerDate");
    r = RunLua(S, "assert(select('#', clock:GetCurServerData()) == 0)");
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(S);
}

TEST_F(LuaMyTimerTest, TimeManagerIsNotRegisteredByTheHost) {
    EXPECT_TRUE(Run("assert(CLuaTimeManager == nil)").ok);
}

}  // namespace
