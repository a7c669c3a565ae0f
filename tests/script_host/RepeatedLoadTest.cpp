// Repeated loads of one script file: every load of a file behaves exactly like
// its first, and like the same text compiled afresh, whatever the text does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"

namespace {

constexpr int kLoads = 4;

class RepeatedLoadTest : public SceneTest {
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

    // What lua_getinfo says of the function on top of thread's stack: its
    // kind, source, first and last line and number of upvalues.
    static std::string FunctionFacts(lua_State* thread) {
        lua_Debug info;
        lua_pushvalue(thread, -1);
        if (lua_getinfo(thread, ">Su", &info) == 0) return "(no information)";
        return std::string(info.what) + " " + info.source + " " + info.short_src + " " +
               std::to_string(info.linedefined) + " " + std::to_string(info.lastlinedefined) + " " +
               std::to_string(info.nups);
    }

    // FunctionFacts of the file's chunk loaded into a scene of its own (""
    // when the load failed).
    std::string LoadedFacts(const char* name) {
        LuaSceneScript scene;
        scene.InitThread(State());
        std::string facts;
        if (scene.LoadSceneFile(name, 0, 0, nullptr, false))
            facts = FunctionFacts(scene.GetMainThread());
        scene.Cleanup(State());
        return facts;
    }

    // Loads the file into a scene of its own and tells what Lua says the
    // loaded function is: "main" for a chunk, "Lua" for a function defined in
    // one ("" when the load failed).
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

TEST_F(RepeatedLoadTest, EveryLoadOfAFileIsAMainChunk) {
    WriteScript("repeated.lua", "x = 1");
    for (int load = 1; load <= kLoads; ++load)
        EXPECT_EQ(LoadedKind("repeated.lua"), "main") << load;

    // A changed text too.
    WriteScript("repeated.lua", "x = 2");
    EXPECT_EQ(LoadedKind("repeated.lua"), "main");
    EXPECT_EQ(LoadedKind("repeated.lua"), "main");

    // A text using the chunk's own varargs.
    WriteScript("varargs.lua", "local n = select('#', ...)");
    for (int load = 1; load <= kLoads; ++load)
        EXPECT_EQ(LoadedKind("varargs.lua"), "main") << load;
}

TEST_F(RepeatedLoadTest, LargeFilesLoadAndRunOnEveryLoad) {
    // Two texts of 3 MiB (mostly a comment), loaded in turns.
    const std::string filler = "--" + std::string(3u << 20, '-') + "\n";
    WriteScript("big_a.lua", filler + "a = (a or 0) + 1");
    WriteScript("big_b.lua", filler + "b = (b or 0) + 1");
    for (const char* name : {"big_a.lua", "big_a.lua", "big_b.lua", "big_b.lua", "big_a.lua"})
        EXPECT_EQ(LoadedKind(name), "main") << name;
    for (int load = 1; load <= 3; ++load) {
        ASSERT_TRUE(Run("big_a.lua")) << LastError();
        ASSERT_TRUE(Run("big_b.lua")) << LastError();
        EXPECT_EQ(Number("a"), load);
        EXPECT_EQ(Number("b"), load);
    }

    // A text of 5 MiB.
    WriteScript("huge.lua", "--" + std::string(5u << 20, '-') + "\nhuge = (huge or 0) + 1");
    for (int load = 1; load <= 3; ++load) {
        EXPECT_EQ(LoadedKind("huge.lua"), "main") << load;
        ASSERT_TRUE(Run("huge.lua")) << LastError();
        EXPECT_EQ(Number("huge"), load);
    }
}

TEST_F(RepeatedLoadTest, EveryLoadOfAFileRunsLikeTheFirst) {
    struct Case {
        const char* text;
        const char* global;  // counts the runs
    } cases[] = {
        // A global named `arg` stays a global (no hidden vararg table).
        {"arg = (arg or 0) + 1", "arg"},
        // The chunk's own varargs: none are passed.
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

// What Lua says of every load of a file, from inside the chunk (its debug
// information, tracebacks through it, its varargs, `arg`, its environment) and
// from outside (the loaded function), is what it says of the same text
// compiled afresh with luaL_loadbuffer and run in a thread of its own.
TEST_F(RepeatedLoadTest, EveryLoadIsTheMainChunkOfAFreshLoad) {
    struct Case {
        const char* text;   // leaves its findings in the global `probe`, or fails
        const char* fresh;  // the probe or error of a fresh load
    } cases[] = {
        {"local info = debug.getinfo(1, 'Sl')\n"
         "probe = table.concat({info.what, info.source, info.short_src, info.linedefined,\n"
         "                      info.lastlinedefined, info.currentline}, ' ')\n"
         "        .. '\\n' .. debug.traceback('here')\n",
         "main @script/probe1.lua script/probe1.lua 0 0 1\n"
         "here\nstack traceback:\n\tscript/probe1.lua:4: in main chunk"},
        // A traceback taken in a function the chunk calls, and one of an error.
        {"local function inner() return debug.traceback('inner') end\n"
         "probe = inner()\n",
         "inner\nstack traceback:\n\tscript/probe2.lua:1: in function 'inner'\n"
         "\tscript/probe2.lua:2: in main chunk"},
        {"local ok, message = xpcall(function() error('boom') end, debug.traceback)\n"
         "probe = message\n",
         "script/probe3.lua:1: boom\nstack traceback:\n\t[C]: in function 'error'\n"
         "\tscript/probe3.lua:1: in function <script/probe3.lua:1>\n"
         "\t[C]: in function 'xpcall'\n\tscript/probe3.lua:1: in main chunk"},
        // An error that ends the chunk.
        {"local t\nprobe = 'ran'\nreturn t.field\n",
         "script/probe4.lua:3: attempt to index local 't' (a nil value)"},
        // The chunk's own varargs (none are passed) and `arg`.
        {"probe = select('#', ...) .. ' ' .. tostring((...)) .. ' ' .. type(arg)\n", "0 nil nil"},
        {"local function count(...) return select('#', ...) end\n"
         "probe = count(1, 2, nil) .. ' ' .. type(arg)\n",
         "3 nil"},
        // The environment: the globals, its own, and changing it.
        {"local before = getfenv(1) == _G and getfenv(0) == _G\n"
         "setfenv(1, {tostring = tostring, getfenv = getfenv, _G = _G})\n"
         "_G.probe = tostring(before) .. ' ' .. tostring(getfenv(1) == _G)\n",
         "true false"},
    };
    constexpr int kRounds = 5;
    lua_State* L = State();
    int file = 0;
    for (const Case& c : cases) {
        const std::string name = "probe" + std::to_string(++file) + ".lua";
        const std::string chunkName = "@script/" + name;
        const size_t size = std::strlen(c.text);
        WriteScript(name, c.text);

        // A fresh load, run the way a scene runs its chunk.
        lua_State* thread = lua_newthread(L);  // Stack: thread
        ASSERT_EQ(luaL_loadbuffer(thread, c.text, size, chunkName.c_str()), 0) << c.text;
        const std::string freshFacts = FunctionFacts(thread);
        const bool freshOk = lua_resume(thread, 0) == 0;
        const std::string fresh = freshOk ? Text("probe") : lua_tostring(thread, -1);
        lua_pop(L, 1);
        EXPECT_EQ(fresh, c.fresh) << c.text;
        EXPECT_EQ(freshFacts, "main " + chunkName + " script/" + name + " 0 0 0");

        // Two loads a round: one looked at from outside, one run.
        for (int round = 1; round <= kRounds; ++round) {
            const std::string loads = " (loads " + std::to_string(2 * round - 1) + " and " +
                                      std::to_string(2 * round) + ")";
            Lua("probe = nil");
            EXPECT_EQ(LoadedFacts(name.c_str()), freshFacts) << c.text << loads;
            ASSERT_EQ(Run(name.c_str()), freshOk) << c.text << loads;
            EXPECT_EQ(freshOk ? Text("probe") : LastError(), fresh) << c.text << loads;
        }
    }
}

TEST_F(RepeatedLoadTest, ErrorsNameTheFileAndLineOnEveryLoad) {
    WriteScript("fails.lua", "local x = 1\n\nerror('boom ' .. x)\n");
    for (int load = 1; load <= kLoads; ++load) {
        EXPECT_FALSE(Run("fails.lua"));
        EXPECT_EQ(LastError(), "script/fails.lua:3: boom 1") << "load " << load;
    }
}

TEST_F(RepeatedLoadTest, AnInvalidTextIsRefusedOnEveryLoad) {
    // A stray `end` and, further down, a missing one: refused by Lua on every
    // load (inside a function body the two would balance out).
    WriteScript("broken.lua", "if a then x() end end\nfor i = 1, 3 do ran = true\n");
    for (int load = 1; load <= kLoads; ++load) {
        EXPECT_FALSE(Run("broken.lua"));
        EXPECT_EQ(LastError(), "script/broken.lua:1: '<eof>' expected near 'end'") << load;
    }
    EXPECT_EQ(Text("ran"), "(nil)");
}

TEST_F(RepeatedLoadTest, AnEditedFileRunsItsNewText) {
    WriteScript("edited.lua", "version = 'first'");
    for (int load = 1; load <= kLoads; ++load)
        ASSERT_TRUE(Run("edited.lua"));
    WriteScript("edited.lua", "version = 'second'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "second");
    WriteScript("edited.lua", "version = 'first'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "first");
    WriteScript("edited.lua", "version = 'third'");
    ASSERT_TRUE(Run("edited.lua"));
    EXPECT_EQ(Text("version"), "third");
}

// An included file loaded again and again from a side coroutine into the main
// thread while the main line waits, which then goes on.
TEST_F(RepeatedLoadTest, IncludedFilesLoadAgainWhileTheMainLineWaits) {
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
    EXPECT_EQ(LoadedKind("inc.lua"), "main");  // a scene start after DoFileEx's loads
    Frame(1000);
    EXPECT_EQ(Number("mainGoesOn"), 1);
}

TEST_F(RepeatedLoadTest, ATextAtTheNestingLimitRunsOnEveryLoad) {
    // The most deeply nested expression Lua compiles: one level deeper (as
    // inside a function body) it is refused, so every load must compile it
    // at the chunk's own depth.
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
