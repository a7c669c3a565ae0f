// The check Init makes of the process's Lua: the C++ build the tests link
// passes it, and it leaves the stack as it found it. The C build's refusal
// is shown by tests/packaging (a program that links liblua5.1 first).
#include <gtest/gtest.h>

#include "script_host/LuaBuildCheck.h"
#include "script_host/LuaScriptMgr.h"

TEST(LuaBuildCheck, TheCxxBuildUnwindsFrames) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    lua_pushinteger(L, 7);
    EXPECT_TRUE(lua_build::ErrorsUnwindFrames(L));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_close(L);
    EXPECT_TRUE(LuaScriptMgr::GetInstance()->Init());
}
