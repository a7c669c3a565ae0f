// The argument numbers of the library's argument errors, as the script
// wrote its call: bound methods called with a colon, with a dot and the
// receiver given, from C (pcall), the global functions, and a wrong
// receiver, which keeps Lua's own "bad self" wording.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <string>

#include "roles/RoleTestSupport.h"
#include "scene/LuaSceneScript.h"

namespace {

class ArgNumbersTest : public RoleTest {
protected:
    void SetUp() override {
        RoleTest::SetUp();
        Expose("scene", &scene);
        ASSERT_TRUE(Run("p = rs:AddPlayer(3, 10, 20, 'Ann')\nt = LuaMyTimer()").ok);
    }

    LuaSceneScript scene;
};

TEST_F(ArgNumbersTest, ErrorsNumberTheArgumentAsTheScriptWroteIt) {
    struct Case {
        const char* code;
        const char* message;  // the whole error text after "test:<line>: "
    } cases[] = {
        // A colon call: the receiver is not counted.
        {"p:WalkTo(5, 'x')", "bad argument #2 to 'WalkTo' (number expected, got string)"},
        {"p:WalkTo('x', 5)", "bad argument #1 to 'WalkTo' (number expected, got string)"},
        {"return p:WalkTo(5, 'x')", "bad argument #2 to 'WalkTo' (number expected, got string)"},
        {"scene:AddButton('b', 1, 2, 3, 4, 5, 'slot')",
         "bad argument #7 to 'AddButton' (number expected, got string)"},
        {"scene:AddButton({}, 1, 2, 3, 4, 5, 0)",
         "bad argument #1 to 'AddButton' (string expected, got table)"},
        {"rs:AddPlayer(3, 10, 20)",
         "bad argument #4 to 'AddPlayer' (string expected, got no value)"},
        {"scene:DelButton('x')", "bad argument #1 to 'DelButton' (number expected, got string)"},
        {"scene:OpenTalkWnd(1, 'hi', 3, 4, 5, 6, 7, 8, {})",
         "bad argument #9 to 'OpenTalkWnd' (string expected, got table)"},
        {"scene:CleanEffect(5)",
         "bad argument #1 to 'CleanEffect' (Lua3DMapEffect expected, got number)"},
        {"t:Startup('soon')", "bad argument #1 to 'Startup' (number expected, got string)"},
        // A dot call with the receiver given: the receiver is argument 1.
        {"LuaPlayer.WalkTo(p, 5, 'x')",
         "bad argument #3 to 'WalkTo' (number expected, got string)"},
        {"p.WalkTo(p, 'x', 5)", "bad argument #2 to 'WalkTo' (number expected, got string)"},
        {"local walk = p.WalkTo\nwalk(p, 5, 'x')",
         "bad argument #3 to 'walk' (number expected, got string)"},
        {"LuaSceneScript.AddButton(scene, 'b', 1, 2, 3, 4, 5, 'slot')",
         "bad argument #8 to 'AddButton' (number expected, got string)"},
        {"LuaSceneScript.CleanEffect(scene, p)",
         "bad argument #2 to 'CleanEffect' (Lua3DMapEffect expected, got userdata)"},
        // Called from C: no name, and the arguments counted as pcall passes them.
        {"assert(pcall(p.WalkTo, p, 5, 'x'))",
         "bad argument #3 to '?' (number expected, got string)"},
        // Global functions.
        {"Random('a', 'b')", "bad argument #1 to 'Random' (number expected, got string)"},
        {"RunScript('a.lua', 'x', 0)",
         "bad argument #2 to 'RunScript' (number expected, got string)"},
        // A wrong receiver: Lua's own receiver error.
        {"LuaPlayer.WalkTo(t, 1, 2)",
         "bad argument #1 to 'WalkTo' (LuaPlayer expected, got userdata)"},
        {"p.WalkTo(5, 1, 2)", "bad argument #1 to 'WalkTo' (LuaPlayer expected, got number)"},
        {"local fake = {WalkTo = LuaPlayer.WalkTo}\nfake:WalkTo(1, 2)",
         "calling 'WalkTo' on bad self (LuaPlayer expected, got table)"},
        {"LuaMyTimer.WalkTo = LuaPlayer.WalkTo\nt:WalkTo(1, 2)",
         "calling 'WalkTo' on bad self (LuaPlayer expected, got userdata)"},
    };
    for (const Case& c : cases) {
        LuaResult r = Run(c.code);
        EXPECT_FALSE(r.ok) << c.code;
        // The error is raised on the snippet's last line.
        const std::string code = c.code;
        const int line = 1 + static_cast<int>(std::count(code.begin(), code.end(), '\n'));
        EXPECT_EQ(r.message, "test:" + std::to_string(line) + ": " + c.message) << c.code;
    }
}

}  // namespace
