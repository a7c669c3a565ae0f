// The dispatcher's remembered block (binding/FastPaths.h) can be turned off:
// then no call uses the block of the last call or remembers its own, and
// every call checks the block's size and tag.
//
// A light userdata with the address of a block shows which check ran: it
// has no size, so only the remembered-block comparison can take it for the
// class.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <string>

#include "binding/ClassBinder.h"
#include "binding/FastPaths.h"
#include "support/LuaTestUtil.h"

namespace {

class Gamma {
public:
    explicit Gamma(int v = 0) : value(v) {}
    virtual ~Gamma() { ClassBinder<Gamma>::Invalidate(this); }
    static const char className[];
    static const MethodEntry<Gamma> methods[];
    int Get(lua_State* L) {
        lua_pushinteger(L, value);
        return 1;
    }
    int value;
};
const char Gamma::className[] = "Gamma";
const MethodEntry<Gamma> Gamma::methods[] = {
    {"Get", &Gamma::Get},
    {nullptr, nullptr},
};

class RememberedBlockSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        ClassBinder<Gamma>::Register(L);
        for (int i = 0; i < 2; ++i) {
            ClassBinder<Gamma>::Push(L, &objects[i], false);  // Stack: ud
            blocks[i] = lua_touserdata(L, -1);
            lua_setglobal(L, i == 0 ? "a" : "b");  // Stack: (empty)
            lua_pushlightuserdata(L, blocks[i]);
            lua_setglobal(L, i == 0 ? "aliasA" : "aliasB");
        }
    }
    void TearDown() override {
        binding::fastPaths = saved;
        lua_close(L);
    }
    void Switch(bool on) { binding::fastPaths.rememberedBlock = on; }
    // Runs code and returns "ok", or the error text.
    std::string Run(const std::string& code) {
        LuaResult r = RunLua(L, code);
        return r.ok ? "ok" : r.message;
    }

    binding::FastPaths saved = binding::fastPaths;
    Gamma objects[2] = {Gamma(1), Gamma(2)};
    void* blocks[2] = {};
    lua_State* L = nullptr;
};

constexpr const char* kAliasIsRefused =
    "local ok, err = pcall(Gamma.Get, %s)\n"
    "assert(not ok, 'the alias was taken for a Gamma')\n"
    "assert(err:find('Gamma expected, got userdata', 1, true), err)";

std::string Refused(const char* alias) {
    char code[256];
    std::snprintf(code, sizeof code, kAliasIsRefused, alias);
    return code;
}

TEST_F(RememberedBlockSwitchTest, OnTheBlockOfTheLastCallIsTakenOnItsAddress) {
    Switch(true);
    ASSERT_EQ(Run("assert(a:Get() == 1)"), "ok");
    EXPECT_EQ(Run("assert(Gamma.Get(aliasA) == 1)"), "ok");
    EXPECT_EQ(Run(Refused("aliasB")), "ok") << "only the last call's block is remembered";
}

TEST_F(RememberedBlockSwitchTest, OffEveryCallChecksTheSizeAndRemembersNothing) {
    Switch(true);
    ASSERT_EQ(Run("assert(a:Get() == 1)"), "ok");  // remembers a's block
    Switch(false);
    EXPECT_EQ(Run(Refused("aliasA")), "ok") << "the remembered block was used";
    ASSERT_EQ(Run("assert(b:Get() == 2); assert(a:Get() == 1); assert(b:Get() == 2)"), "ok");
    // Had the calls above remembered their blocks, b's would be the one now.
    Switch(true);
    EXPECT_EQ(Run(Refused("aliasB")), "ok") << "a call with the switch off remembered its block";
    EXPECT_EQ(Run("assert(Gamma.Get(aliasA) == 1)"), "ok");
}

// Off, blocks that Lua frees and hands out again are still told apart.
TEST_F(RememberedBlockSwitchTest, OffCollectedAndNewUserdataDispatchCorrectly) {
    Switch(false);
    EXPECT_EQ(Run("for i = 1, 300 do\n"
                  "  local g = Gamma(); assert(g:Get() == 0)\n"
                  "  if i % 50 == 0 then collectgarbage() end\n"
                  "end\n"
                  "collectgarbage()\n"
                  "assert(a:Get() == 1 and b:Get() == 2)"),
              "ok");
}

}  // namespace
