/*
 * Checks how script problems become visible: as lines in the daily debug log, as filed reports, as
 * a printed Lua stack, and as notes to the mistake observer. The tests act through the host or the
 * free functions of namespace host, then read back the log file or the simulation's journal. The
 * debug switch decides much of the outcome, so tests set it explicitly before they expect debug
 * lines or reports. The observer is global state, which its fixture clears after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binding/HostServices.h"
#include "binding/LuaBoundary.h"
#include "engine/Platform.h"
#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"
#include "script_host/Diagnostics.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/MistakeObserver.h"
#include "support/LuaTestUtil.h"

namespace {

class DiagnosticsTest : public WorldTest {
protected:
};

std::tm LocalDate(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts years from 1900 and months from 0, so 7 March 2025 is stored as 125, 2, 7.
    // The fields not set here stay zero.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The first two cases share a day and so must share a path; the third is a little over a minute
// later, past midnight, and gets a new one.
TEST(DebugLogPath, OneFilePerLocalDayWithoutLeadingZeros) {
    EXPECT_EQ(DebugLogPath(LocalDate(2025, 3, 7, 12, 0, 0)), "./debug/lua2025_3_7_x64.log");
    EXPECT_EQ(DebugLogPath(LocalDate(2025, 3, 7, 23, 59, 59)), "./debug/lua2025_3_7_x64.log");
    EXPECT_EQ(DebugLogPath(LocalDate(2025, 3, 8, 0, 0, 1)), "./debug/lua2025_3_8_x64.log");
    EXPECT_EQ(DebugLogPath(LocalDate(2026, 12, 31, 8, 0, 0)), "./debug/lua2026_12_31_x64.log");
}

TEST_F(DiagnosticsTest, DebugLinesNeedTheSwitchErrorLinesDoNot) {
    host->LogDebug("hidden %d", 1);
    host->LogError("shown %d", 2);
    host->SetDebugEnabled(true);
    host->LogDebug("now %s", "visible");
    // A null format only has to be survived; no expectation below depends on what it writes.
    host->LogDebug(nullptr);
    std::string log = DebugLog();
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    // The process id closes the bracketed header of a line, so matching it together with the text
    // shows that both stand on the same line.
    std::string pid = std::to_string(platform::GetCurrentProcessId());
    EXPECT_NE(log.find("--error ["), std::string::npos) << log;
    EXPECT_NE(log.find(" " + pid + "] shown 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--debug ["), std::string::npos) << log;
    EXPECT_NE(log.find("] now visible\n"), std::string::npos) << log;
}

TEST_F(DiagnosticsTest, LongMessagesAreCutTo2047Characters) {
    std::string message(3000, 'x');
    host->LogError("%s", message.c_str());
    std::string log = DebugLog();
    // The log holds just this one line, so the first "] " ends its header and the message runs
    // from there to the newline.
    size_t start = log.find("] ") + 2;
    size_t end = log.find('\n', start);
    EXPECT_EQ(end - start, 2047u);
}

TEST_F(DiagnosticsTest, UnwritableLogFolderLosesTheLineQuietly) {
    // A plain file named "debug" keeps the log folder from being created or opened. Reading it
    // back shows that the failed writes did not touch it.
    WriteTextFile(workDir / "debug", "a file where the folder should be");
    host->LogError("lost");
    host->SetDebugEnabled(true);
    host->LogDebug("lost too");
    EXPECT_EQ(ReadTextFile(workDir / "debug"), "a file where the folder should be");
}

TEST_F(DiagnosticsTest, ArgumentCountMessageNamesTheThreadsFile) {
    host->SetDebugEnabled(true);
    lua_State* L = host->GetLuaState();
    // The host's main state belongs to no scene, so the message falls back to "unknown" as the
    // file name.
    host->ReportParamCount(L, 3);
    EXPECT_NE(DebugLog().find("ErrorMsg: check param num, expect num = 3, file: unknown!"),
              std::string::npos);

    auto* scene = new LuaSceneScript;
    scene->fileName = "plot7.lua";
    scene->mainThread = lua_newthread(L);
    // luaL_ref pops the thread from L and anchors it in the registry. Without that reference the
    // collector could free the thread while the scene still points to it.
    scene->mainRef = luaL_ref(L, LUA_REGISTRYINDEX);
    host->scenes.push_back(scene);
    EXPECT_EQ(host->GetCurFileName(scene->mainThread), "plot7.lua");
    EXPECT_EQ(host->FindSceneByState(scene->mainThread), scene);
    host->ReportParamCount(scene->mainThread, 2);
    // The log still contains the earlier message, so the search includes the new count, 2, to find
    // the right one.
    EXPECT_NE(DebugLog().find("expect num = 2, file: plot7.lua!"), std::string::npos);
}

// The services the leaf classes reach the host through answer as the host
// does: one debug switch, one scene lookup, one id counter, one report path.
TEST_F(DiagnosticsTest, HostServicesAnswerAsTheHostDoes) {
    EXPECT_FALSE(host::DebugEnabled());
    // With the switch still off, this call must leave no message in the log.
    host::ReportParamCount(L, 3);
    EXPECT_EQ(DebugLog().find("ErrorMsg: check param num"), std::string::npos);
    host->SetDebugEnabled(true);
    EXPECT_TRUE(host::DebugEnabled());

    auto* scene = new LuaSceneScript;
    scene->fileName = "plot7.lua";
    scene->mainThread = lua_newthread(L);
    scene->mainRef = luaL_ref(L, LUA_REGISTRYINDEX);
    host->scenes.push_back(scene);
    // Two lookups cover both outcomes: L is not the thread of any scene, while the thread made
    // above belongs to plot7.lua.
    EXPECT_EQ(host::CurrentFileName(L), "unknown");
    EXPECT_EQ(host::CurrentFileName(scene->mainThread), "plot7.lua");
    host::ReportParamCount(scene->mainThread, 2);
    EXPECT_NE(DebugLog().find("ErrorMsg: check param num, expect num = 2, file: plot7.lua!"),
              std::string::npos);

    // Ids are taken in turn through the free function and the host's member. An unbroken run of
    // three values shows that both draw on one counter.
    const unsigned first = host::NewPlayerId();
    EXPECT_EQ(LuaScriptMgr::NewPlayerId(), first + 1);
    EXPECT_EQ(host::NewPlayerId(), first + 2);

    host::FileReport("leaf report", {report::Int("amount", 7)}, "roles/LuaRoleSet.cpp", 42);
    // The journal keeps the title as the first argument and the named fields as the second.
    const sim::Entry* filed = sim::LastEntry("Report");
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->args[0].s, "leaf report");
    EXPECT_EQ(filed->args[1]["amount"].AsInt(), 7);
}

// The scene's own services (the debug log, object ids, the protected lookup
// of a global function) answer as the host's members do.
TEST_F(DiagnosticsTest, SceneServicesAnswerAsTheHostDoes) {
    // The switch is off for this pair, so the debug line must vanish while the error line is
    // written.
    host::LogDebug("hidden %d", 1);
    host::LogError("shown %d", 2);
    host->SetDebugEnabled(true);
    host::LogDebug("now %s", "visible");
    // Neither call may crash on a null format.
    host::LogDebug(nullptr);
    host::LogError(nullptr);
    const std::string pid = std::to_string(platform::GetCurrentProcessId());
    std::string log = DebugLog();
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
    EXPECT_NE(log.find(" " + pid + "] shown 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--debug ["), std::string::npos) << log;
    EXPECT_NE(log.find("] now visible\n"), std::string::npos) << log;

    // A long line is cut where the host cuts its own.
    const std::string message(3000, 'x');
    host::LogError("%s", message.c_str());
    log = DebugLog();
    // Earlier lines are in the log too, so a bare "] " would match the first of them. Sixteen x
    // characters after it pick out the long line, and adding 2 steps over the bracket and the
    // space.
    const size_t start = log.find("] " + std::string(16, 'x')) + 2;
    EXPECT_EQ(log.find('\n', start) - start, 2047u);

    // As with player ids, alternating between the two ways in proves a shared counter for object
    // ids.
    const unsigned first = host::NewObjectId();
    EXPECT_EQ(LuaScriptMgr::NewObjectId(), first + 1);
    EXPECT_EQ(host::NewObjectId(), first + 2);

    ASSERT_TRUE(RunLua(L, "Answer = function() return 42 end  Plain = 7").ok);
    // The stack height is noted because the lookup has a strict contract: one value more on
    // success, no change on failure.
    const int top = lua_gettop(L);
    ASSERT_TRUE(host::PushGlobalFunction(L, "Answer"));
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    // A global that exists but is a number is turned down just like one that does not exist.
    EXPECT_FALSE(host::PushGlobalFunction(L, "Plain"));
    EXPECT_FALSE(host::PushGlobalFunction(L, "Missing"));
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(DiagnosticsTest, LuaErrorReportNamesStatusAndMessage) {
    lua_State* L = host->GetLuaState();
    LuaSceneScript scene;
    scene.fileName = "wedding.lua";
    // The new thread stays on the stack of L, which keeps it from being collected until the pop at
    // the end of the test.
    lua_State* thread = lua_newthread(L);

    // Nothing is filed with the switch off, and the value stays.
    lua_pushstring(thread, "boom");
    scene.ReportLuaError(thread, LUA_ERRRUN);
    EXPECT_EQ(sim::CountEntries("Report"), 0u);
    EXPECT_EQ(lua_gettop(thread), 1);
    // With the switch off the error value was left in place, so it is removed by hand before the
    // cases below count on an empty stack.
    lua_settop(thread, 0);

    host->SetDebugEnabled(true);
    // Each case pairs a status with the type text it must produce. A table as the error value has
    // no text and is reported as "no msg", and a status Lua does not define, 42, gives an empty
    // type but keeps its message.
    struct Case {
        int status;
        bool tableValue;
        const char* type;
        const char* message;
    } cases[] = {
        {LUA_ERRRUN, false, "a runtime error", "boom"},
        {LUA_ERRSYNTAX, false, "syntax error during pre-compilation", "boom"},
        {LUA_ERRMEM, false, "memory allocation error", "boom"},
        {LUA_ERRERR, false, "error while running the error handler function", "boom"},
        {LUA_ERRRUN, true, "a runtime error", "no msg"},
        {42, false, "", "boom"},
    };
    for (const Case& c : cases) {
        // Clearing the journal ensures that the entry read below comes from this case and not from
        // the one before.
        sim::ClearJournal();
        if (c.tableValue) {
            lua_newtable(thread);
        } else {
            lua_pushstring(thread, "boom");
        }
        scene.ReportLuaError(thread, c.status);
        // With the switch on, reporting also takes the error value off the thread's stack, unlike
        // the call made above with the switch off.
        EXPECT_EQ(lua_gettop(thread), 0) << c.type;
        const sim::Entry* report = sim::LastEntry("Report");
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->args[0].s, "lua error");
        const sim::Value& fields = report->args[1];
        EXPECT_EQ(fields["file_name"].s, "wedding.lua");
        EXPECT_EQ(fields["err_msg"].s, c.message);
        EXPECT_EQ(fields["err_type"].s, c.type);
        EXPECT_EQ(fields["__cb__"].s, "");
        // Two further fields are not compared here; the total still catches one being added or
        // dropped.
        EXPECT_EQ(fields.fields.size(), 6u);
    }
    lua_pop(L, 1);
}

// An error text of any length costs a bounded copy: the report and the
// printout carry its first binding::kErrorTextLimit bytes and the cut mark.
// A number is reported as Lua writes it.
TEST_F(DiagnosticsTest, LongErrorTextsAreCutInReportsAndPrintouts) {
    lua_State* L = host->GetLuaState();
    LuaSceneScript scene;
    scene.fileName = "long.lua";
    lua_State* thread = lua_newthread(L);
    host->SetDebugEnabled(true);
    // This is 4 MiB of text, 4,194,304 bytes.
    const std::string huge(1 << 22, 'e');
    const std::string cut = std::string(binding::kErrorTextLimit, 'e') + binding::kCutMark;

    lua_pushlstring(thread, huge.data(), huge.size());
    sim::ClearJournal();
    host->PrintLuaError(thread);
    const sim::Entry* printed = sim::LastEntry("EngineLog::Printf");
    ASSERT_NE(printed, nullptr);
    const std::vector<const sim::Entry*> lines = sim::FindEntries("EngineLog::Printf");
    ASSERT_FALSE(lines.empty());
    // Only the first printed line carries the error text; the entries after it, if any, are left
    // unchecked.
    EXPECT_EQ(lines.front()->args[0].s, "error : " + cut + "\n");

    // No new value is pushed before this call: printing left the text on the stack, and reporting
    // then takes it off.
    scene.ReportLuaError(thread, LUA_ERRRUN);
    const sim::Entry* report = sim::LastEntry("Report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[1]["err_msg"].s, cut);
    EXPECT_EQ(lua_gettop(thread), 0);

    // A text of exactly the limit must come through whole and without the cut mark, which pins
    // down the boundary.
    const std::string fits(binding::kErrorTextLimit, 'f');
    lua_pushlstring(thread, fits.data(), fits.size());
    scene.ReportLuaError(thread, LUA_ERRRUN);
    EXPECT_EQ(sim::LastEntry("Report")->args[1]["err_msg"].s, fits);

    // Lua turns a number into text on request, so it counts as a message here, unlike a table.
    lua_pushnumber(thread, 42.5);
    scene.ReportLuaError(thread, LUA_ERRRUN);
    EXPECT_EQ(sim::LastEntry("Report")->args[1]["err_msg"].s, "42.5");
    lua_pop(L, 1);
}

// Runs a chunk in a coroutine that fails three Lua frames deep, then prints
// the dead coroutine's stack.
TEST_F(DiagnosticsTest, StackPrintoutWalksEveryFrameAndNamesTheUnnamed) {
    lua_State* L = host->GetLuaState();
    lua_State* thread = lua_newthread(L);
    // Each function sits on its own line so that frames can be told apart by line number. The "+
    // 1" in outer matters: a plain "return inner()" would be a tail call and would drop outer's
    // frame from the stack.
    const char* code =
        "function inner() local t = nil; return t.x end\n"
        "function outer() return inner() + 1 end\n"
        "outer()\n";
    // The leading "=" tells Lua to use the rest of the chunk name as it stands, so messages begin
    // with "stack:1:".
    ASSERT_EQ(luaL_loadbuffer(thread, code, std::strlen(code), "=stack"), 0);
    // An error in a resumed coroutine does not unwind its stack, so the frames are still there to
    // be walked afterwards.
    ASSERT_EQ(lua_resume(thread, 0), LUA_ERRRUN);
    sim::ClearJournal();
    host->PrintLuaError(thread);
    std::string printed;
    for (const sim::Entry* entry : sim::FindEntries("EngineLog::Printf")) {
        printed += entry->args[0].s;
    }
    EXPECT_NE(printed.find("error : stack:1: attempt to index local 't' (a nil value)\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\tstack[0] -> line 1 : inner()[stack : line 1]\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\tstack[1] -> line 2 : outer()[stack : line 2]\n"), std::string::npos)
        << printed;
    // The main chunk has no name, so it prints as "unknown". The first number is the line being
    // run, 3, and the last is the line where the function is defined, which Lua gives as 0 for a
    // main chunk.
    EXPECT_NE(printed.find("\tstack[2] -> line 3 : unknown[stack : line 0]\n"), std::string::npos)
        << printed;
    // Three frames are numbered 0 to 2, so a fourth would mean that the walk ran past the end.
    EXPECT_EQ(printed.find("stack[3]"), std::string::npos) << printed;
    lua_pop(L, 1);
}

// ---- the mistake observer ----------------------------------------------------------

// What the observer saw, read from the thread's stack during the call.
struct Observed {
    host::ScriptMistake::Kind kind = host::ScriptMistake::Kind::kParamCount;
    bool hadThread = false;
    std::string method;  // level 0: the C function, named by its call site
    std::string where;   // level 1: "short_src:line"
    std::string name;
    std::vector<std::string> tried;
    bool logLineFirst = false;  // the host's own message was written before the note
};

// One script with a single mistake in it, and what the observer must see of it. For argument-count
// mistakes, name and tried stay empty.
struct MistakeCase {
    const char* label;
    const char* script;  // runs as script/observed.lua
    host::ScriptMistake::Kind kind;
    const char* method;
    const char* where;
    const char* name;
    std::vector<std::string> tried;
};

class MistakeObserverTest : public WorldTest, public ::testing::WithParamInterface<MistakeCase> {
protected:
    void TearDown() override {
        // The observer outlives the test body unless it is removed, and it must be gone before the
        // world it reads the log from is torn down.
        host::SetMistakeObserver(nullptr);
        WorldTest::TearDown();
    }

    // Runs the script with an observer that reads the calling thread's stack.
    std::vector<Observed> Run(const std::string& script) {
        std::vector<Observed> seen;
        // The lambda refers to `seen`, a local of this function, so after Run has returned a new
        // observer has to be set before a script makes another mistake.
        host::SetMistakeObserver([&seen, this](const host::ScriptMistake& mistake) {
            Observed one;
            one.kind = mistake.kind;
            one.hadThread = mistake.thread != nullptr;
            one.name = mistake.name;
            one.tried = mistake.tried;
            // A wrong argument count may show up as a log line or as a filed report, depending on
            // the call, and a missing script must leave one of them too. Either one proves that
            // the host spoke before the observer did.
            one.logLineFirst = DebugLog().find("check param num") != std::string::npos ||
                               sim::LastEntry("Report") != nullptr;
            lua_Debug ar;
            // The frames exist only while the call is running, so they are read here and copied
            // into strings. Level 0 is the host function that noticed the mistake and level 1 is
            // the script code that called it.
            if (mistake.thread != nullptr && lua_getstack(mistake.thread, 0, &ar) != 0) {
                // lua_getinfo works on the frame that lua_getstack put into ar. The same ar is
                // reused for level 1, so the name has to be copied out first.
                lua_getinfo(mistake.thread, "n", &ar);
                one.method = ar.name != nullptr ? ar.name : "";
                if (lua_getstack(mistake.thread, 1, &ar) != 0) {
                    lua_getinfo(mistake.thread, "Sl", &ar);
                    one.where = std::string(ar.short_src) + ":" + std::to_string(ar.currentline);
                }
            }
            seen.push_back(one);
        });
        WriteScript("observed.lua", script);
        // The result is ignored, since a script may well fail once its mistake has been noted.
        host->RunScript("observed.lua", 0, 0, nullptr);
        return seen;
    }
};

TEST_P(MistakeObserverTest, SeesTheCallingThreadAfterTheHostsOwnMessage) {
    const MistakeCase& c = GetParam();
    // Argument-count mistakes are noted only while the switch is on, so it is set before the
    // script runs.
    host->SetDebugEnabled(true);
    const std::vector<Observed> seen = Run(c.script);
    // One mistake must give exactly one note; this also guards the index used below.
    ASSERT_EQ(seen.size(), 1u) << c.label;
    EXPECT_EQ(seen[0].kind, c.kind);
    EXPECT_TRUE(seen[0].hadThread);
    EXPECT_TRUE(seen[0].logLineFirst);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].where, c.where);
    EXPECT_EQ(seen[0].name, c.name);
    EXPECT_EQ(seen[0].tried, c.tried);
}

using Kind = host::ScriptMistake::Kind;

INSTANTIATE_TEST_SUITE_P(
    Calls, MistakeObserverTest,
    ::testing::Values(MistakeCase{"SceneMethod",
                                  "local scene = GetScene()\nscene:SetControlMouse()\n",
                                  Kind::kParamCount,
                                  "SetControlMouse",
                                  "script/observed.lua:2",
                                  "",
                                  {}},
                      MistakeCase{"GlobalFunction",
                                  "\n\nRandom(1)\n",
                                  Kind::kParamCount,
                                  "Random",
                                  "script/observed.lua:3",
                                  "",
                                  {}},
                      MistakeCase{"Report",
                                  "GetScene():CreateObject(3, 1)\n",
                                  Kind::kParamCount,
                                  "CreateObject",
                                  "script/observed.lua:1",
                                  "",
                                  {}},
                      MistakeCase{"RunScript",
                                  "\nRunScript(\"nothere.lua\", 0, 0)\n",
                                  Kind::kMissingScript,
                                  "RunScript",
                                  "script/observed.lua:2",
                                  "nothere.lua",
                                  {"script/nothere.lua", "script/nothere.dat"}},
                      MistakeCase{
                          "DoFileNew",
                          "GetScene():DoFileNew(\"Helpers.lua\")\n",
                          Kind::kMissingScript,
                          "DoFileNew",
                          "script/observed.lua:1",
                          "Helpers.lua",
                          {"./Helpers.lua", "./Helpers.dat", "./helpers.lua", "./helpers.dat"}},
                      MistakeCase{"DoFileEx",
                                  "GetScene():DoFileEx(\"gone.lua\", 1)\n",
                                  Kind::kMissingScript,
                                  "DoFileEx",
                                  "script/observed.lua:1",
                                  "gone.lua",
                                  {"UIScript/gone.lua", "UIScript/gone.dat"}}),
    [](const ::testing::TestParamInfo<MistakeCase>& info) { return info.param.label; });

// The client's own start names no thread; with the debug switch off an
// argument-count mistake leaves no trace, so there is nothing to observe.
TEST_F(MistakeObserverTest, ClientStartsNameNoThreadAndTheDebugSwitchGatesCounts) {
    // The switch has not been turned on here, so the same wrong call that is noted in the cases
    // above passes without a note.
    std::vector<Observed> seen = Run("GetScene():SetControlMouse()\n");
    EXPECT_TRUE(seen.empty());

    int notes = 0;
    // This starts as a non-null marker that is not dereferenced. Finding null afterwards proves
    // that the observer ran and was given no thread.
    lua_State* thread = reinterpret_cast<lua_State*>(1);
    // Setting a new observer also replaces the one that Run left in place.
    host::SetMistakeObserver([&](const host::ScriptMistake& mistake) {
        ++notes;
        thread = mistake.thread;
        EXPECT_EQ(mistake.kind, Kind::kMissingScript);
        EXPECT_EQ(mistake.tried,
                  (std::vector<std::string>{"script/absent.lua", "script/absent.dat"}));
    });
    // A missing script is noted even with the switch off, and the start itself reports failure.
    EXPECT_FALSE(host->RunScript("absent.lua", 0, 0, nullptr));
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(thread, nullptr);
}

// An observer that throws changes nothing for the script: it goes on.
TEST_F(MistakeObserverTest, AThrowingObserverLeavesTheScriptRunning) {
    host->SetDebugEnabled(true);
    // The exception must be caught on the host's side of the call, before it can pass through the
    // frames of the Lua interpreter.
    host::SetMistakeObserver([](const host::ScriptMistake&) { throw std::runtime_error("no"); });
    // The second line sends a message, so finding it in the journal shows that the script got past
    // the mistake.
    WriteScript("goes_on.lua", "GetScene():SetControlMouse()\nGetScene():SendMsgLua(\"after\")\n");
    EXPECT_TRUE(host->RunScript("goes_on.lua", 0, 0, nullptr));
    EXPECT_NE(sim::LastEntry("GameInterface::PostLuaMsg"), nullptr);
}

}  // namespace
