// The client's view of script errors: the error handler, called once for
// every error the host reports whatever the debug switch says, and the
// result of the last RunScriptFunc / RunScriptFunc2.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"
#include "script_host/LuaScriptMgr.h"

namespace {

struct SeenError {
    std::string fileName;
    int line = 0;
    std::string message;
    std::string traceback;
    int status = 0;
};

void Record(void* userData, const ScriptErrorInfo& info) {
    static_cast<std::vector<SeenError>*>(userData)->push_back(
        {info.fileName, info.line, info.message, info.traceback, info.status});
}

class ScriptErrorHandlerTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        host->SetScriptErrorHandler(&Record, &seen);
    }
    void TearDown() override {
        host->SetScriptErrorHandler(nullptr, nullptr);
        host->SetInstructionBudget(0);
        SceneTest::TearDown();
    }

    std::vector<SeenError> seen;
};

// How each kind of failure is made to happen, and what the handler must see.
struct ErrorCase {
    const char* name;
    const char* scene;  // script/err.lua
    void (*provoke)(LuaScriptMgr& host);
    int line;
    const char* messagePart;
    const char* tracebackPart;  // "" for an empty traceback
    int status;
};

void StartIt(LuaScriptMgr& host) {
    host.RunScript("err.lua", 0, 0, nullptr);
}

void CallIt(LuaScriptMgr& host) {
    host.RunScript("err.lua", 0, 0, nullptr);
    host.RunScriptFunc("err.lua", "Fails", "x", nullptr, false);
}

void StartWithBudget(LuaScriptMgr& host) {
    host.SetInstructionBudget(5000);
    host.RunScript("err.lua", 0, 0, nullptr);
}

const ErrorCase kCases[] = {
    {"scene run", "local function inner()\n  error('boom')\nend\ninner()\n", &StartIt, 2,
     "script/err.lua:2: boom", "in function 'inner'", LUA_ERRRUN},
    {"client call",
     "function Fails(text)\n  local t = nil\n  return t.field\nend\n"
     "GetScene():WaitMilSec(100000)\n",
     &CallIt, 3, "attempt to index local 't'", "in function <script/err.lua:1>", LUA_ERRRUN},
    {"syntax error", "local a = 1\nlocal b = = 2\n", &StartIt, 2, "script/err.lua:2:", "",
     LUA_ERRSYNTAX},
    {"instruction budget", "local n = 0\nwhile true do\n  n = n + 1\nend\n", &StartWithBudget, 0,
     "instruction budget exceeded", "in main chunk", LUA_ERRRUN},
    {"include", "GetScene():DoFileEx('inc.lua', 0)\nafter = 1\n", &StartIt, 2,
     "script/inc.lua:2: from the include", "in function 'DoFileEx'", LUA_ERRRUN},
};

TEST_F(ScriptErrorHandlerTest, EveryKindOfFailureIsSeenOnceWithOrWithoutDebug) {
    WriteScript("inc.lua", "local x = 1\nerror('from the include')\n");
    for (const ErrorCase& c : kCases) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debug ? ", debug on" : ", debug off"));
            host->ClearScenes(true);
            host->SetInstructionBudget(0);
            host->SetDebugEnabled(debug);
            seen.clear();
            WriteScript("err.lua", c.scene);
            c.provoke(*host);
            ASSERT_EQ(seen.size(), 1u);
            const SeenError& e = seen[0];
            EXPECT_EQ(e.fileName, "err.lua");
            EXPECT_NE(e.message.find(c.messagePart), std::string::npos) << e.message;
            EXPECT_EQ(e.status, c.status);
            if (c.line != 0) {
                EXPECT_EQ(e.line, c.line);
            } else {
                EXPECT_GT(e.line, 1);  // somewhere in the loop, which the budget ends
                EXPECT_LT(e.line, 5);
            }
            if (*c.tracebackPart == '\0') {
                EXPECT_EQ(e.traceback, "");
            } else {
                EXPECT_EQ(e.traceback.rfind("stack traceback:\n\t", 0), 0u) << e.traceback;
                EXPECT_NE(e.traceback.find(c.tracebackPart), std::string::npos) << e.traceback;
            }
        }
    }
}

TEST_F(ScriptErrorHandlerTest, LongMessagesAndDeepStacksAreBounded) {
    WriteScript("err.lua",
                "local function deep(n) if n == 0 then error(string.rep('m', 5000)) end "
                "deep(n - 1) end\ndeep(150)\n");
    host->RunScript("err.lua", 0, 0, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    const std::string cut = "... (cut)";
    for (const std::string& text : {seen[0].message, seen[0].traceback}) {
        EXPECT_LE(text.size(), binding::kErrorTextLimit + cut.size());
        EXPECT_EQ(text.substr(text.size() - cut.size()), cut);
    }
}

TEST_F(ScriptErrorHandlerTest, EventsWithTheirOwnReportReachTheHandlerToo) {
    WriteScript("err.lua",
                "function SetActionType(kind) error('action ' .. kind) end\n"
                "GetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("err.lua", 0, 0, nullptr));
    host->SetActionType(7);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "script/err.lua:1: action 7");
    EXPECT_EQ(seen[0].line, 1);
}

void Throw(void*, const ScriptErrorInfo&) {
    throw std::runtime_error("handler failed");
}

void ThrowNonStandard(void*, const ScriptErrorInfo&) {
    throw 42;
}

TEST_F(ScriptErrorHandlerTest, AThrowingHandlerIsDroppedAndTheHostGoesOn) {
    WriteScript("err.lua", "error('boom')\n");
    WriteScript("fine.lua", "done = 1\n");
    for (ScriptErrorHandler handler : {&Throw, &ThrowNonStandard}) {
        host->SetScriptErrorHandler(handler, nullptr);
        EXPECT_FALSE(host->RunScript("err.lua", 0, 0, nullptr));
        EXPECT_TRUE(host->RunScript("fine.lua", 0, 0, nullptr));
        EXPECT_EQ(Number("done"), 1);
        host->Update();
    }
    const std::string log = DebugLog();
    EXPECT_NE(log.find("--error ["), std::string::npos);
    EXPECT_NE(log.find("the script error handler threw, dropped: handler failed"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the script error handler threw, dropped\n"), std::string::npos) << log;
}

// A handler that breaks its rules and calls into scripts meets a second
// error; that one is logged, not handed to the running handler.
struct Reentering {
    LuaScriptMgr* host = nullptr;
    int calls = 0;
};

void CallsIntoScripts(void* userData, const ScriptErrorInfo&) {
    auto* state = static_cast<Reentering*>(userData);
    ++state->calls;
    state->host->GetInt("trap");
}

TEST_F(ScriptErrorHandlerTest, AnErrorWhileTheHandlerRunsIsNotHandedToIt) {
    Lua("setmetatable(_G, {__index = function(_, k) if k == 'trap' then error('trapped') end "
        "end})");
    Reentering state{host, 0};
    host->SetScriptErrorHandler(&CallsIntoScripts, &state);
    WriteScript("err.lua", "error('boom')\n");
    host->RunScript("err.lua", 0, 0, nullptr);
    EXPECT_EQ(state.calls, 1);
    EXPECT_NE(DebugLog().find("script error while the error handler ran, not handed to it: "),
              std::string::npos);
    host->GetInt("trap");  // outside the handler: handed over
    EXPECT_EQ(state.calls, 2);
}

TEST_F(ScriptErrorHandlerTest, ARemovedHandlerIsNotCalled) {
    WriteScript("err.lua", "error('boom')\n");
    host->SetScriptErrorHandler(nullptr, &seen);
    host->RunScript("err.lua", 0, 0, nullptr);
    EXPECT_TRUE(seen.empty());
}

// ---- the last call's result ------------------------------------------------------

TEST_F(ScriptErrorHandlerTest, LastCallResultTellsMissingFromRaisingFromCalled) {
    WriteScript("calls.lua",
                "function Works(a, b) ran = (ran or 0) + 1 end\n"
                "function Raises(a, b) error('no') end\n"
                "Number = 5\n"
                "GetScene():WaitMilSec(100000)\n");
    WriteScript("ends.lua", "x = 1\n");
    struct Case {
        const char* file;
        const char* function;
        bool result;
        ScriptCallResult last;
    };
    const Case cases[] = {
        {"calls.lua", "Works", true, ScriptCallResult::kCalled},
        {"calls.lua", "Missing", false, ScriptCallResult::kNoSuchFunction},
        {"calls.lua", "Number", false, ScriptCallResult::kNoSuchFunction},
        {"calls.lua", "Raises", true, ScriptCallResult::kRaised},
        {"absent.lua", "Works", false, ScriptCallResult::kNotStarted},
        {"ends.lua", "Works", true, ScriptCallResult::kSceneFinished},
    };
    for (const Case& c : cases) {
        for (bool second : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + " " + c.function + (second ? " (2)" : ""));
            const bool result = second
                                    ? host->RunScriptFunc2(c.file, c.function, 1, 2, nullptr, false)
                                    : host->RunScriptFunc(c.file, c.function, "t", nullptr, false);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(host->GetLastCallResult(), c.last);
        }
    }
    EXPECT_EQ(Number("ran"), 2);
}

TEST_F(ScriptErrorHandlerTest, ALookupThatRaisesIsARaisedCall) {
    WriteScript("calls.lua", "GetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("calls.lua", 0, 0, nullptr));
    Lua("setmetatable(_G, {__index = function(_, k) error('no lookups') end})");
    EXPECT_FALSE(host->RunScriptFunc("calls.lua", "Anything", "t", nullptr, false));
    EXPECT_EQ(host->GetLastCallResult(), ScriptCallResult::kRaised);
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
