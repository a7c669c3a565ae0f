/*
 * Checks the `unpack` that scripts see: ordinary ranges must give the stock results, and ranges
 * too large for the Lua stack must raise an error that a script can catch. Each case is a small
 * chunk run on the host's own Lua state.
 */
#include <gtest/gtest.h>

#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

class CheckedUnpackTest : public WorldTest {};

TEST_F(CheckedUnpackTest, ValidRangesBehaveAsTheStockFunction) {
    lua_State* L = LuaScriptMgr::GetInstance()->GetLuaState();
    // Both ends of a range count, so -1 to 1 gives three values, while 3 to 1 gives none.
    const char* cases[] = {
        "assert(select('#', unpack({1, 2, 3})) == 3)",
        "local a, b = unpack({1, 2, 3}, 2); assert(a == 2 and b == 3)",
        "assert(select('#', unpack({}, 1, 0)) == 0)",
        "assert(select('#', unpack({1, 2, 3}, 3, 1)) == 0)",
        "local a, b, c = unpack({1, 2}, -1, 1); assert(a == nil and b == nil and c == 1)",
        "local a, b = unpack({n = 1, 'x', 'y'}); assert(a == 'x' and b == 'y')",
        "assert(select('#', unpack({}, 1, 7000)) == 7000)",
    };
    for (const char* code : cases) {
        LuaResult r = RunLua(L, code);
        EXPECT_TRUE(r.ok) << code << ": " << r.message;
    }
}

TEST_F(CheckedUnpackTest, OverflowingCountsRaiseInsteadOfCrashing) {
    lua_State* L = LuaScriptMgr::GetInstance()->GetLuaState();
    // The range 0 to 2^31 - 1 holds 2^31 values, one more than a 32-bit int can count, and the
    // second range holds 2^32, which would wrap to 0. The last two counts fit an int but not the
    // stack.
    const char* cases[] = {
        "unpack({}, 0, 2^31 - 1)",
        "unpack({}, -2^31, 2^31 - 1)",
        "unpack({}, 1, 2^31 - 1)",
        "unpack({}, 1, 100000)",
    };
    for (const char* code : cases) {
        LuaResult r = RunLua(L, code);
        EXPECT_FALSE(r.ok) << code;
        EXPECT_NE(r.message.find("too many results to unpack"), std::string::npos)
            << code << ": " << r.message;
    }
    LuaResult r = RunLua(L, "unpack('x')");
    EXPECT_NE(r.message.find("bad argument #1 to 'unpack' (table expected, got string)"),
              std::string::npos)
        << r.message;
}

}  // namespace
