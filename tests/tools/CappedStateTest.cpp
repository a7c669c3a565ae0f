// The input files' states: a file read once is ended by its deadline as by
// its instruction limit, in Lua code and inside the library's own C loops.
#include <gtest/gtest.h>

#include <string>

#include "tools/scene_player/CappedState.h"

namespace {

using player::StateLimits;

void CountInstructions(lua_State* L, lua_Debug*) {
    if (player::CountedPastLimit(L)) luaL_error(L, "the file runs too long");
}

// Runs code in a capped state whose instruction limit is out of reach and
// whose deadline has passed; the error, or "" when it ran through.
std::string RunPastDeadline(const std::string& code) {
    StateLimits limits(size_t{64} << 20, 1'000'000'000'000L);
    limits.SetDeadlineFromNow(std::chrono::milliseconds(-1));
    lua_State* L = lua_newstate(player::CappedAlloc, &limits);
    lua_pushcfunction(L, [](lua_State* S) {
        player::OpenInputLibraries(S);
        return 0;
    });
    std::string error;
    if (lua_pcall(L, 0, 0, 0) != 0) return "libraries not opened";
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, player::kHookEvery);
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        error = lua_tostring(L, -1);
    }
    lua_close(L);
    return error;
}

TEST(CappedState, AFileReadOnceEndsAtItsDeadline) {
    for (const char* code : {"while true do end", "string.find(('a'):rep(200000), '.-b')"}) {
        SCOPED_TRACE(code);
        EXPECT_NE(RunPastDeadline(code).find("runs too long"), std::string::npos);
    }
    EXPECT_EQ(RunPastDeadline("local x = 1 + 1"), "");
}

}  // namespace
