// The instruction budget of a run on bare threads of a fresh Lua state whose
// coroutine library counts the coroutines a script makes against the run.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "script_host/InstructionBudget.h"
#include "script_host/LuaScriptMgr.h"

namespace {

class InstructionBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        InstallBudgetedCoroutines(L);
    }
    void TearDown() override {
        LuaScriptMgr::GetInstance()->SetInstructionBudget(0);
        lua_close(L);
    }

    // A new thread (anchored in the registry) with chunk `code` ready to run.
    lua_State* ThreadWith(const std::string& code, const char* name = "@loop.lua") {
        lua_State* thread = lua_newthread(L);
        luaL_ref(L, LUA_REGISTRYINDEX);
        EXPECT_EQ(luaL_loadbuffer(thread, code.data(), code.size(), name), 0);
        return thread;
    }

    // Resumes with a fresh budget; the error text when the run failed.
    int Resume(lua_State* thread, std::string* error = nullptr) {
        BeginBudgetedResume(thread, true);
        int status = EndBudgetedResume(thread, lua_resume(thread, 0));
        if (status != 0 && status != LUA_YIELD && error != nullptr) {
            const char* text = lua_tostring(thread, -1);
            *error = text ? text : "";
        }
        return status;
    }

    lua_State* L = nullptr;
};

TEST_F(InstructionBudgetTest, OffByDefaultLetsLongRunsFinish) {
    EXPECT_EQ(LuaScriptMgr::GetInstance()->GetInstructionBudget(), 0u);
    lua_State* thread = ThreadWith("local n = 0\nfor i = 1, 3000000 do n = n + i end\nresult = n");
    EXPECT_EQ(Resume(thread), 0);
    EXPECT_EQ(lua_gethook(thread), nullptr);
}

TEST_F(InstructionBudgetTest, EndlessLoopsFailWithFileAndLine) {
    LuaScriptMgr::GetInstance()->SetInstructionBudget(10000);
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"local x = 0\nwhile true do x = x + 1 end", "loop.lua:2: instruction budget exceeded"},
        // The first error is caught, but the budget stays exceeded.
        {"while true do\n  pcall(function() while true do end end)\nend",
         "loop.lua:2: instruction budget exceeded"},
        {"local function f() return f() end\nf()", "loop.lua:1: instruction budget exceeded"},
        // A coroutine the script makes inherits the budget.
        {"local co = coroutine.wrap(function()\n  while true do end\nend)\nco()",
         "loop.lua:2: instruction budget exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        lua_State* thread = ThreadWith(c.code);
        std::string error;
        EXPECT_EQ(Resume(thread, &error), LUA_ERRRUN);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(InstructionBudgetTest, TheBudgetIsPerResume) {
    // Each run between yields takes a few thousand instructions; together
    // they take far more than the budget.
    LuaScriptMgr::GetInstance()->SetInstructionBudget(20000);
    lua_State* thread = ThreadWith(
        "for round = 1, 200 do\n"
        "  local n = 0\n"
        "  for i = 1, 1000 do n = n + i end\n"
        "  coroutine.yield()\n"
        "end");
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(Resume(thread), LUA_YIELD) << "round " << round;
    }
    EXPECT_EQ(Resume(thread), 0);
}

// A loop that hands its work to a new coroutine at every turn: each
// coroutine alone stays well inside the budget, the run as a whole does not.
// Before the coroutines counted against their run, each started with a full
// budget of its own, and the loop ran about budget / (its own instructions)
// turns, each worth almost a budget.
TEST_F(InstructionBudgetTest, CoroutinesAScriptMakesCountAgainstItsRun) {
    constexpr double kBudget = 50000;
    LuaScriptMgr::GetInstance()->SetInstructionBudget(static_cast<uint32_t>(kBudget));
    struct Case {
        const char* code;
        double turnCost;  // instructions the coroutines run in one turn, at least
    } cases[] = {
        {"turns = 0\n"
         "while true do\n"
         "  turns = turns + 1\n"
         "  coroutine.resume(coroutine.create(function() for i = 1, 10000 do end end))\n"
         "end",
         10000},
        {"turns = 0\n"
         "while true do\n"
         "  turns = turns + 1\n"
         "  coroutine.wrap(function() for i = 1, 10000 do end end)()\n"
         "end",
         10000},
        // Coroutines that make coroutines.
        {"turns = 0\n"
         "local function nest(depth)\n"
         "  for i = 1, 2000 do end\n"
         "  if depth > 0 then coroutine.wrap(nest)(depth - 1) end\n"
         "end\n"
         "while true do turns = turns + 1; nest(3) end",
         8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        lua_State* thread = ThreadWith(c.code);
        std::string error;
        EXPECT_EQ(Resume(thread, &error), LUA_ERRRUN);
        EXPECT_NE(error.find("instruction budget exceeded"), std::string::npos) << error;
        // A thread may run uncounted at most what it was counted, so the
        // run does at most twice its budget.
        lua_getglobal(L, "turns");
        EXPECT_LE(lua_tonumber(L, -1) * c.turnCost, 2 * kBudget);
        lua_pop(L, 1);
    }
}

// Coroutines made by one run and resumed by the next count against the
// next. Outside any run (resumed by Lua code the host calls itself) nothing
// is counted, even after a run used up its budget.
TEST_F(InstructionBudgetTest, AKeptCoroutineCountsAgainstTheRunThatResumesIt) {
    LuaScriptMgr::GetInstance()->SetInstructionBudget(50000);
    lua_State* maker = ThreadWith(
        "kept = coroutine.create(function()\n"
        "  while true do\n"
        "    for i = 1, 10000 do end\n"
        "    coroutine.yield()\n"
        "  end\n"
        "end)\n"
        "spare = coroutine.create(function() for i = 1, 300000 do end end)");
    ASSERT_EQ(Resume(maker), 0);
    // Three turns of the kept coroutine fit a budget, ten do not.
    lua_State* three = ThreadWith("for i = 1, 3 do assert(coroutine.resume(kept)) end");
    EXPECT_EQ(Resume(three), 0);
    lua_State* ten = ThreadWith("for i = 1, 10 do\n  assert(coroutine.resume(kept))\nend");
    std::string error;
    EXPECT_EQ(Resume(ten, &error), LUA_ERRRUN);
    EXPECT_NE(error.find("instruction budget exceeded"), std::string::npos) << error;

    ASSERT_EQ(luaL_dostring(L, "assert(coroutine.resume(spare))"), 0) << lua_tostring(L, -1);
}

TEST_F(InstructionBudgetTest, TheCoroutineMakersReportWrongArgumentsByTheirNames) {
    for (const char* name : {"create", "wrap"}) {
        const std::string code = std::string("local ok, e = pcall(function() return coroutine.") +
                                 name + "(print) end)\nmessage = e";
        ASSERT_EQ(luaL_dostring(L, code.c_str()), 0);
        lua_getglobal(L, "message");
        EXPECT_NE(
            std::string(lua_tostring(L, -1))
                .find(std::string("bad argument #1 to '") + name + "' (Lua function expected)"),
            std::string::npos)
            << lua_tostring(L, -1);
        lua_pop(L, 1);
    }
}

TEST_F(InstructionBudgetTest, TurningItOffRemovesOnlyTheBudgetHook) {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->SetInstructionBudget(5000);
    lua_State* budgeted = ThreadWith("coroutine.yield()\nwhile true do end");
    EXPECT_EQ(Resume(budgeted), LUA_YIELD);
    EXPECT_NE(lua_gethook(budgeted), nullptr);

    lua_State* hooked = ThreadWith("coroutine.yield()");
    auto ownHook = [](lua_State*, lua_Debug*) {};
    lua_sethook(hooked, ownHook, LUA_MASKLINE, 0);

    host->SetInstructionBudget(0);
    for (lua_State* thread : {budgeted, hooked}) {
        BeginBudgetedResume(thread, true);
        EndBudgetedResume(thread, 0);
    }
    EXPECT_EQ(lua_gethook(budgeted), nullptr);
    EXPECT_EQ(lua_gethook(hooked), static_cast<lua_Hook>(ownHook));
}

}  // namespace
