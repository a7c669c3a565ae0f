// Work run protected on a state: its results stay, and whatever it raises
// (a Lua error, a standard C++ exception) comes back as a status with the
// error text on the stack, never as an exception out of the call.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <new>
#include <stdexcept>
#include <string>

#include "binding/ProtectedCall.h"

namespace {

struct ProtectedCallTest : ::testing::Test {
    void SetUp() override { L = luaL_newstate(); }
    void TearDown() override { lua_close(L); }
    lua_State* L = nullptr;
};

TEST_F(ProtectedCallTest, ResultsStayAndFailuresComeBackAsAStatusWithTheirText) {
    auto pushes = [](lua_State* S) -> int {
        lua_pushinteger(S, 7);
        lua_pushliteral(S, "seven");
        return 2;
    };
    ASSERT_EQ(protected_call::RunProtected(L, pushes, 2), 0);
    EXPECT_EQ(lua_tointeger(L, -2), 7);
    EXPECT_STREQ(lua_tostring(L, -1), "seven");
    lua_settop(L, 0);

    // A long text on the heap: it must be copied before the exception goes.
    const std::string longText = std::string(200, 'x') + " thrown";
    struct Case {
        const char* name;
        int (*work)(lua_State*);
        std::string message;
    } cases[] = {
        {"lua error", [](lua_State* S) -> int { return luaL_error(S, "raised"); }, "raised"},
        {"bad_alloc", [](lua_State*) -> int { throw std::bad_alloc(); }, "not enough memory"},
        {"runtime_error",
         [](lua_State*) -> int { throw std::runtime_error(std::string(200, 'x') + " thrown"); },
         longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto work = [&c](lua_State* S) { return c.work(S); };
        EXPECT_NE(protected_call::RunProtected(L, work), 0);
        ASSERT_EQ(lua_gettop(L), 1);
        EXPECT_EQ(std::string(lua_tostring(L, -1)), c.message);
        lua_settop(L, 0);
    }
}

}  // namespace
