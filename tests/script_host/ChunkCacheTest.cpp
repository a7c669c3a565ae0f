// Repeated loads of one script file share its compiled code: every load of a
// file must still behave exactly like its first, whatever the text does.
#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"
#include "script_host/ChunkCache.h"

namespace {

constexpr int kLoads = 4;  // the first compiles plainly, the second shares, the rest reuse

class ChunkCacheTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        host->SetDebugEnabled(true);  // script errors are reported
    }

    // The message of the last "lua error" report ("" when none).
    std::string LastError() {
        const sim::Entry* report = sim::LastEntry("Report");
        return report ? report->args[1]["err_msg"].s : std::string();
    }

    // Starts the file again; the scene runs its chunk to the end and finishes.
    bool Run(const char* name) { return host->RunScript(name, 0, 0, nullptr); }

    // Loads the file into a scene of its own and tells what Lua says the
    // loaded function is: "main" for a chunk compiled on its own, "Lua" for a
    // function of shared code ("" when the load failed).
    std::string LoadedKind(const char* name) {
        LuaSceneScript scene;
        scene.InitThread(State());
        std::string kind;
        if (scene.LoadSceneFile(name, 0, 0, nullptr, false)) {
            lua_Debug info;
            if (lua_getinfo(scene.GetMainThread(), ">S", &info) != 0) kind = info.what;
        }
        scene.Cleanup(State());
        return kind;
    }
};

TEST_F(ChunkCacheTest, LoadsAfterTheFirstShareTheCompiledCode) {
    WriteScript("shared.lua", "x = 1");
    EXPECT_EQ(LoadedKind("shared.lua"), "main");
    for (int load = 2; load <= kLoads; ++load)
        EXPECT_EQ(LoadedKind("shared.lua"), "Lua") << load;

    // A changed text starts over, and so does a cleared cache.
    WriteScript("shared.lua", "x = 2");
    EXPECT_EQ(LoadedKind("shared.lua"), "main");
    EXPECT_EQ(LoadedKind("shared.lua"), "Lua");
    ChunkCache::Clear(State());
    EXPECT_EQ(LoadedKind("shared.lua"), "main");

    // A text using the chunk's own varargs is compiled on its own each time.
    WriteScript("varargs.lua", "local n = select('#', ...)");
    for (int load = 1; load <= kLoads; ++load)
        EXPECT_EQ(LoadedKind("varargs.lua"), "main") << load;
}

TEST_F(ChunkCacheTest, SharedCodeIsBoundedAndStartsOverWhenFull) {
    // Two texts of 3 MiB (mostly a comment): the cache cannot share both at
    // once, so sharing one drops the other's code.
    const std::string filler = "--" + std::string(3u << 20, '-') + "\n";
    WriteScript("big_a.lua", filler + "a = (a or 0) + 1");
    WriteScript("big_b.lua", filler + "b = (b or 0) + 1");
    EXPECT_EQ(LoadedKind("big_a.lua"), "main");
    EXPECT_EQ(LoadedKind("big_a.lua"), "Lua");
    EXPECT_EQ(LoadedKind("big_b.lua"), "main");
    EXPECT_EQ(LoadedKind("big_b.lua"), "Lua");  // started over: big_a.lua forgotten
    EXPECT_EQ(LoadedKind("big_a.lua"), "main");
    EXPECT_EQ(LoadedKind("big_a.lua"), "Lua");
    EXPECT_EQ(LoadedKind("big_a.lua"), "Lua");

    // A text over the whole budget is never shared, and still runs.
    WriteScript("huge.lua", "--" + std::string(5u << 20, '-') + "\nhuge = (huge or 0) + 1");
    for (int load = 1; load <= 3; ++load) {
        EXPECT_EQ(LoadedKind("huge.lua"), "main") << load;
        ASSERT_TRUE(Run("huge.lua")) << LastError();
        EXPECT_EQ(Number("huge"), load);
    }
}

TEST_F(ChunkCacheTest, EveryLoadOfAFileRunsLikeTheFirst) {
    struct Case {
        const char* text;
        const char* global;  // counts the runs
    } cases[] = {
        // A global named `arg` stays a global (no hidden vararg table).
        {"arg = (arg or 0) + 1", "arg"},
        // The chunk's own varargs (such a file is never shared): none are
        // passed.
        {"if select('#', ...) == 0 then noArgs = (noArgs or 0) + 1 end", "noArgs"},
        // Varargs of a function inside the chunk.
        {"local function count(...) return select('#', ...) end\n"
         "if count(1, 2) == 2 then inner = (inner or 0) + 1 end",
         "inner"},
        // A last line that is a comment, without a newline.
        {"commented = (commented or 0) + 1 -- the end", "commented"},
        // A chunk ending in return, and one returning from a nested block.
        {"returned = (returned or 0) + 1 return", "returned"},
        {"do nested = (nested or 0) + 1 return end", "nested"},
        // Each load's chunk has the globals as its environment, and moving
        // one load's chunk to another environment leaves the others alone.
        {"assert(getfenv(1) == _G, 'environment shared between loads')\n"
         "own = (own or 0) + 1\n"
         "setfenv(1, setmetatable({}, {__index = _G}))\n"
         "own = 100\n",
         "own"},
    };
    int file = 0;
    for (const Case& c : cases) {
        const std::string name = "case" + std::to_string(++file) + ".lua";
        WriteScript(name, c.text);
        for (int load = 1; load <= kLoads; ++load) {
            ASSERT_TRUE(Run(name.c_str())) << c.text << " (load " << load << "): " << LastError();
            EXPECT_EQ(LastError(), "") << c.text << " (load " << load << ")";
            EXPECT_EQ(Number(c.global), load) << c.text;
        }
    }
}

TEST_F(ChunkCacheTest, ErrorsNameTheFileAndLineOnEveryLoad) {
    WriteScript("fails.lua", "local x = 1\n\nerror('boom ' .. x)\n");
    for (int load = 1; load <= kLoads; ++load) {
        EXPECT_FALSE(Run("fails.lua"));
        EXPECT_EQ(LastError(), "script/fails.lua:3: boom 1") << "load " << load;
    }
}

TEST_F(ChunkCacheTest, AnInvalidTextIsRefusedOnEveryLoad) {
    // A stray `end` and, further down, a missing one: refused by Lua, and
    // never accepted because the text sits inside a function on later loads.
    WriteScript("broken.lua", "if a then x() end end\nfor i = 1, 3 do ran = true\n");
    for (int load = 1; load <= kLoads; ++load) {
        EXPECT_FALSE(Run("broken.lua"));
        EXPECT_EQ(LastError(), "script/broken.lua:1: '<eof>' expected near 'end'") << load;
    }
    EXPECT_EQ(Text("ran"), "(nil)");
}

TEST_F(ChunkCacheTest, AnEditedFileRunsItsNewText) {
    WriteScript("edited.lua", "version = 'first'");
    for (int load = 1; load <= kLoads; ++load)
        ASSERT_TRUE(Run("edited.lua"));
    WriteScript("edited.lua", "version = 'second'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "second");
    WriteScript("edited.lua", "version = 'first'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "first");

    // Dropping the shared code changes nothing a script sees either.
    ChunkCache::Clear(State());
    WriteScript("edited.lua", "version = 'third'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "third");
}

// An included file loaded again and again from a side coroutine shares its
// code on the main thread while the main line waits, which then goes on.
TEST_F(ChunkCacheTest, IncludedFilesShareTheirCodeWhileTheMainLineWaits) {
    WriteScript("inc.lua", "included = (included or 0) + 1\n");
    WriteScript("inc2.lua", "included2 = (included2 or 0) + 1\n");
    LuaSceneScript* scene = Start("main.lua",
                                  "function OnClickLuaButton()\n"
                                  "  for i = 1, 4 do\n"
                                  "    GetScene():DoFileEx('inc.lua', 0)\n"
                                  "    GetScene():DoFileNew('script/inc2.lua')\n"
                                  "  end\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(1000)\n"
                                  "mainGoesOn = 1\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Number("included"), 4);
    EXPECT_EQ(Number("included2"), 4);
    EXPECT_EQ(LoadedKind("inc.lua"), "Lua");  // the scene start shares DoFileEx's code
    Frame(1000);
    EXPECT_EQ(Number("mainGoesOn"), 1);
}

TEST_F(ChunkCacheTest, ATextTooDeepToShareStillRunsOnEveryLoad) {
    // The most deeply nested expression Lua compiles: inside the function of
    // a shared load it would be nested too deeply, so every load compiles it
    // plainly.
    lua_State* L = State();
    std::string text;
    for (int depth = 1;; ++depth) {
        std::string candidate =
            "deep = (deep or 0) + " + std::string(depth, '(') + "1" + std::string(depth, ')');
        bool compiles = luaL_loadstring(L, candidate.c_str()) == 0;
        lua_pop(L, 1);
        if (!compiles) break;
        text = candidate;
        ASSERT_LT(depth, 10000) << "no nesting limit found";
    }
    WriteScript("deep.lua", text);
    for (int load = 1; load <= kLoads; ++load) {
        ASSERT_TRUE(Run("deep.lua")) << LastError();
        EXPECT_EQ(Number("deep"), load);
        EXPECT_EQ(LoadedKind("deep.lua"), "main") << load;
    }
}

}  // namespace
