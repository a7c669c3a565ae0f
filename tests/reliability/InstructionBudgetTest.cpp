// The per-resume instruction budget on bare threads of a fresh Lua state.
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
        ApplyInstructionBudget(thread);
        int status = TakeBudgetFailure(thread, lua_resume(thread, 0));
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
    ApplyInstructionBudget(budgeted);
    ApplyInstructionBudget(hooked);
    EXPECT_EQ(lua_gethook(budgeted), nullptr);
    EXPECT_EQ(lua_gethook(hooked), static_cast<lua_Hook>(ownHook));
}

}  // namespace
