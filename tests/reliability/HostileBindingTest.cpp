// Scripts that use the bound classes in ways no scene means to: every form of
// "new", and metatables changed through the debug library. Each must end in
// an object, a Lua error the script can catch or nothing, never in a crash,
// a leak or an object taken for another class (the asan build checks all
// three).
#include <gtest/gtest.h>

#include <string>

#include "reliability/ReliabilityTestUtil.h"

namespace {

using HostileBindingTest = reliability::HostTest;

// Every class the host binds, as its scripts name it.
const char* const kBoundClasses[] = {
    "LuaSceneScript",   "LuaProgress",       "Lua3DMapEffect", "LuaMyTimer", "LuaScreen3DEffect",
    "Lua3DMapMergeObj", "Lua3DMapSingleObj", "LuaRoleSet",     "LuaPlayer",
};

TEST_F(HostileBindingTest, NewInTheDotFormWithoutArgumentsConstructs) {
    for (const char* name : kBoundClasses) {
        SCOPED_TRACE(name);
        const std::string className = name;
        LuaResult r = RunLua(L, "local o = " + className +
                                    ".new()\n"
                                    "assert(tostring(o):find('" +
                                    className +
                                    " (', 1, true) == 1, tostring(o))\n"
                                    "o = nil\n"
                                    "collectgarbage(); collectgarbage()");
        EXPECT_TRUE(r.ok) << r.message;
    }
    LuaResult r = RunLua(L,
                         "local t = LuaMyTimer.new()\n"
                         "t:Startup(250)\n"
                         "assert(t:GetInterval() == 250)");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(HostStillRunsAScene());
}

// A timer given the scene class's metatable is no scene: its methods refuse
// it, and collecting it releases it as the timer it is (the script's own
// timer is deleted, the scene's stays the scene's until the scene ends).
TEST_F(HostileBindingTest, AnotherClassesMetatableMakesNoObjectOfThatClass) {
    // The debug library whole: only a trusted tool's scripts have it.
    TrustScripts();
    WriteScript("swap.lua",
                "local reg = debug.getregistry()\n"
                "local own, kept = LuaMyTimer(), GetScene():CreateTimer()\n"
                "for _, t in ipairs({own, kept}) do\n"
                "  debug.setmetatable(t, reg.LuaSceneScript)\n"
                "  local ok, err = pcall(function() return t:GetCurStep() end)\n"
                "  assert(not ok and err:find('LuaSceneScript expected, got userdata', 1, true),\n"
                "         tostring(err))\n"
                "end\n"
                "own, kept = nil, nil\n"
                "collectgarbage(); collectgarbage()\n"
                "swapped = 1\n"
                "GetScene():WaitMilSec(100)\n");
    ASSERT_TRUE(host->RunScript("swap.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("swapped"), 1);
    EXPECT_FALSE(Reported("lua error", ""));
    Frame(100);
    Frame(0);
    EXPECT_TRUE(host->scenes.empty());  // the scene deleted its timer
    EXPECT_TRUE(HostStillRunsAScene());
}

// A script can take a userdata's finalizer away through the debug library:
// Lua then frees the block without telling the binder. The library deleting
// the object afterwards must not write into the freed block (the sanitizer
// build sees such a write).
TEST_F(HostileBindingTest, BlocksFreedWithoutTheirFinalizerAreNeverWrittenTo) {
    TrustScripts();  // the debug library whole
    WriteScript("nogc.lua",
                "local t = GetScene():CreateTimer()\n"
                "debug.setmetatable(t, nil)\n"
                "t = nil\n"
                "local p = GetScene():InitProgress(0, 0)\n"
                "debug.getregistry().LuaProgress.__gc = nil\n"
                "p = nil\n"
                "collectgarbage(); collectgarbage()\n"
                "GetScene():WaitMilSec(10)\n");
    ASSERT_TRUE(host->RunScript("nogc.lua", 0, 0, nullptr));
    Frame(10);
    Frame(0);  // the scene is deleted, and its timer and progress bar with it
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_TRUE(HostStillRunsAScene());
}

}  // namespace
