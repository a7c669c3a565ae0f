// The five global functions, and that a Lua error raised inside a C++
// function unwinds the C++ frames (the library links Lua's C++ build).
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

using GlobalFunctionsTest = SceneTest;

TEST_F(GlobalFunctionsTest, GetSceneGivesTheCallersSceneAsOneLivingUserdata) {
    LuaSceneScript* scene =
        Start("me.lua",
              "mine = GetScene()\n"
              "same = rawequal(mine, GetScene())\n"
              "function OnClickLuaButton() fromSide = rawequal(GetScene(), mine) end\n"
              "local dropped = GetScene(); dropped = nil; collectgarbage('collect')\n"
              "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    Lua("assert(same == true)");
    host->OnClickLuaButton(0);
    Lua("assert(fromSide == true)");
    EXPECT_EQ(scene->GetState(), 0u);  // never deleted by the collector

    // From a thread of no scene: one result, nothing pushed, so the caller
    // receives the topmost value of the call's stack.
    Lua("assert(GetScene('extra') == 'extra')\n"
        "assert(GetScene() == GetScene)");
}

TEST_F(GlobalFunctionsTest, ANewSceneAtADeletedScenesAddressGetsItsOwnHandle) {
    lua_State* L = State();
    alignas(LuaSceneScript) unsigned char storage[sizeof(LuaSceneScript)];
    auto* first = new (storage) LuaSceneScript();
    ClassBinder<LuaSceneScript>::Push(L, first, false);
    lua_setglobal(L, "old");
    first->~LuaSceneScript();
    auto* second = new (storage) LuaSceneScript();
    ClassBinder<LuaSceneScript>::Push(L, second, false);
    lua_setglobal(L, "new");
    Lua("assert(new:GetCurStep() == -1)\n"
        "assert(not rawequal(old, new))");
    LuaResult r = RunLua(L, "old:GetCurStep()");
    EXPECT_NE(r.message.find("object has been deleted"), std::string::npos) << r.message;
    second->~LuaSceneScript();
}

TEST_F(GlobalFunctionsTest, RunScriptAndStopScriptFromAScene) {
    WriteScript("second.lua", "secondRan = 1\nGetScene():WaitMilSec(100000)\n");
    LuaSceneScript* first = Start("first.lua",
                                  "RunScript('second.lua', 0, 0)\n"
                                  "afterRun = secondRan\n"
                                  "function OnClickLuaButton()\n"
                                  "  StopScript('first.lua')\n"
                                  "  sideGoesOn = 1\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Number("afterRun"), 1);  // the new scene's first run happened inside the call
    ASSERT_EQ(host->scenes.size(), 2u);
    first->OnClickLuaButton(0);  // (the host would call the shared global in both scenes)
    EXPECT_EQ(first->GetState(), 1u);
    EXPECT_EQ(Number("sideGoesOn"), 1);  // the callback runs on after finishing its scene
    EXPECT_EQ(host->scenes.size(), 2u);
    host->Update();
    ASSERT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(host->scenes[0]->GetFileName(), "second.lua");

    // The main line stops its own scene and runs on.
    LuaSceneScript* self = Start("self.lua", "StopScript('self.lua')\nmainGoesOn = 1\n");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->GetState(), 1u);
    EXPECT_EQ(Number("mainGoesOn"), 1);
}

TEST_F(GlobalFunctionsTest, ArgumentChecks) {
    host->SetDebugEnabled(true);
    sim::SetRandomAnswer(7);
    sim::SetStringTableText(12, "hello");
    struct Case {
        const char* code;
        const char* error;  // null: must succeed
    } cases[] = {
        {"assert(Random(1, 10) == 7)", nullptr},
        {"Random('a', 'b')", "bad argument #1 to 'Random'"},
        {"assert(select('#', Random(1)) == 0)", nullptr},
        {"assert(GET_STR_LUA(12) == 'hello')", nullptr},
        {"assert(GET_STR_LUA(13) == nil)", nullptr},
        {"assert(select('#', GET_STR_LUA()) == 0)", nullptr},
        {"GET_STR_LUA('x')", "bad argument #1 to 'GET_STR_LUA'"},
        {"assert(select('#', RunScript('a.lua', 0)) == 0)", nullptr},
        {"RunScript('a.lua', 'x', 0)", "bad argument #2 to 'RunScript'"},
        {"RunScript({}, 0, 0)", "bad argument #1 to 'RunScript'"},
        {"assert(select('#', StopScript()) == 0)", nullptr},
        {"StopScript(nil)", "bad argument #1 to 'StopScript'"},
        {"assert(RunScript('nowhere.lua', 0, 0) == 0)", nullptr},  // the last argument comes back
    };
    for (const Case& c : cases) {
        LuaResult r = RunLua(State(), c.code);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok) << c.code << ": " << r.message;
        } else {
            EXPECT_NE(r.message.find(c.error), std::string::npos) << c.code << ": " << r.message;
        }
    }
    std::string log = DebugLog();
    EXPECT_NE(log.find("expect num = 2, file: unknown!"), std::string::npos) << log;
    EXPECT_NE(log.find("expect num = 3, file: unknown!"), std::string::npos);
    EXPECT_TRUE(host->scenes.empty());
}

// A live-object counter: every constructed Witness must be destroyed again.
struct Witness {
    static int alive;
    Witness() { ++alive; }
    ~Witness() { --alive; }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
};
int Witness::alive = 0;

int HoldsThenFails(lua_State* L) {
    Witness witness;
    std::string text(200, 'x');  // on the heap: LeakSanitizer sees it if skipped
    lua_pushinteger(L, luaL_checkinteger(L, 1) + static_cast<lua_Integer>(text.size()));
    return 1;
}

TEST_F(GlobalFunctionsTest, LuaErrorsUnwindTheCppFrames) {
    lua_State* L = State();
    lua_register(L, "HoldsThenFails", HoldsThenFails);
    Lua("assert(HoldsThenFails(1) == 201)");
    EXPECT_EQ(Witness::alive, 0);
    LuaResult r = RunLua(L, "HoldsThenFails('not a number')");
    EXPECT_NE(r.message.find("bad argument #1 to 'HoldsThenFails'"), std::string::npos)
        << r.message;
    EXPECT_EQ(Witness::alive, 0);

    // The same through a library method that holds a std::string when its
    // integer check fails.
    LuaSceneScript* scene = Start("unwind.lua", "GetScene():WaitMilSec(100000)\n");
    ASSERT_NE(scene, nullptr);
    ClassBinder<LuaSceneScript>::Push(L, scene, false);
    lua_setglobal(L, "scene");
    r = RunLua(L, "scene:DoFileEx(string.rep('n', 200), 'kind')");
    EXPECT_NE(r.message.find("bad argument #2 to 'DoFileEx' (number expected, got string)"),
              std::string::npos)
        << r.message;
}

}  // namespace
