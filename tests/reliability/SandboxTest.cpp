// The scripts' sandbox: every way the standard library had to end, hang or
// escape the client ends in a Lua error that says why, or in the run ended
// by its budget or time limit, with the process alive, no file written and
// nothing read outside the game folder; what game scripts use still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sim/WorldRoles.h"
#include "reliability/ReliabilityTestUtil.h"
#include "script_host/Sandbox.h"
#include "support/LuaTestUtil.h"

namespace {

namespace fs = std::filesystem;

class SandboxTest : public reliability::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        WriteTextFile(workDir / "data" / "notes.txt", "first\nsecond\n");
    }
    void TearDown() override {
        host->SetInstructionBudget(0);
        host->SetTimeLimit(0);
        sandbox::SetOutputSink(nullptr, nullptr);
        HostTest::TearDown();
    }

    // Runs a scene of `code` to its end or first wait and a few frames.
    void RunScene(const std::string& name, const std::string& code) {
        WriteScript(name, code);
        host->RunScript(name, 0, 0, nullptr);
        for (int frame = 0; frame < 3; ++frame)
            Frame(10);
    }
};

struct Refusal {
    std::string code;
    const char* message;  // a part of the error the code must raise
};

// One line each, run in the host's state; each must raise its message.
TEST_F(SandboxTest, EachWayOutEndsInAnErrorThatSaysWhy) {
    const std::string dumped = "local chunk = string.dump(function() return 1 end)\n";
    WriteTextFile(workDir / "script" / "target.txt", "kept");
    // A link out of the folder, where the system lets the test make one.
    std::error_code linkError;
    fs::create_symlink("/etc/hostname", workDir / "data" / "link.txt", linkError);
    const Refusal refusals[] = {
        {"os.exit(3)", "os.exit is not available to scene scripts"},
        {"os.execute('touch executed')", "os.execute is not available"},
        {"os.remove('script/target.txt')", "os.remove is not available"},
        {"os.rename('script/target.txt', 'moved')", "os.rename is not available"},
        {"os.tmpname()", "os.tmpname is not available"},
        {"io.popen('touch executed')", "io.popen is not available"},
        {"io.tmpfile()", "io.tmpfile is not available"},
        {"package.loadlib('libc.so.6', 'abort')", "package.loadlib is not available"},
        {"require('socket.core')", "module 'socket.core' not found"},
        {"io.open('written.txt', 'w')", "may only read files (mode 'w')"},
        {"io.open('data/notes.txt', 'a+')", "may only read files (mode 'a+')"},
        {"io.open('/proc/self/mem', 'r+b')", "may only read files (mode 'r+b')"},
        {"io.output('written.txt')", "io.output is not available"},
        {"io.open('/proc/self/environ')", "/proc/self/environ: outside the game folder"},
        {"io.open('../outside.txt')", "../outside.txt: outside the game folder"},
        {"io.lines('/etc/passwd')", "outside the game folder"},
        {"io.lines()", "io.lines() on standard input is not available"},
        {"io.read()", "io.read is not available"},
        {"io.input(LuaMyTimer())", "FILE* expected, got userdata"},
        {"io.stdin:read()", "reading standard input is not available"},
        {"dofile()", "dofile: standard input is not available"},
        {"dofile('/etc/passwd')", "outside the game folder"},
        {"debug.sethook()", "debug.sethook is not available"},
        {"debug.gethook()", "debug.gethook is not available"},
        {"debug.getregistry()", "debug.getregistry is not available"},
        {"debug.debug()", "debug.debug is not available"},
        {"debug.setfenv(io.write, {})", "debug.setfenv of anything but a Lua function"},
        {"debug.getfenv(io.open)", "debug.getfenv of userdata or a C function"},
        {"debug.setmetatable(GetScene, {})", "debug.setmetatable of anything but a table"},
        {"debug.setmetatable(LuaMyTimer(), {})", "debug.setmetatable of anything but a table"},
        {"debug.getmetatable(LuaMyTimer())", "debug.getmetatable of userdata"},
        {"debug.getinfo(1, '>S')", "invalid option"},
        {"debug.getupvalue(string.gsub, 1)", "debug.getupvalue on a C function"},
        {"debug.setupvalue(print, 1, 0)", "debug.setupvalue on a C function"},
        {"table.sort({3, 2, 1}, function(a, b) debug.setlocal(2, 1, 'x') return a < b end)",
         "debug.setlocal on the frame of a C function"},
        {"table.sort({3, 2, 1}, function(a, b) debug.getlocal(2, 1) return a < b end)",
         "debug.getlocal on the frame of a C function"},
        {"newproxy(true)", "attempt to call global 'newproxy'"},
        {"collectgarbage('stop')", "collectgarbage(\"stop\") is not available"},
        {"collectgarbage('restart')", "collectgarbage(\"restart\") is not available"},
        {"collectgarbage('setpause', 0)", "scene scripts may set it from 100 to 1000"},
        {"collectgarbage('setstepmul', 1000000)", "scene scripts may set it from 100 to 1000"},
        {"os.setlocale('C')", "os.setlocale can only tell the locale"},
        {"string.find(string.rep('a', 300000), string.rep('a?', 300000))", "pattern too complex"},
        {"local kept = {}\n"
         "for i = 1, 100 do kept[i] = assert(io.open('data/notes.txt')) end",
         "too many open files"},
        {"local kept = {}\n"
         "for i = 1, 100 do kept[i] = io.lines('data/notes.txt') end",
         "too many open files"},
        {dumped + "assert(loadstring(chunk))", "attempt to load a binary chunk"},
        {dumped + "local given = false\n"
                  "assert(load(function() if given then return nil end given = true "
                  "return chunk end))",
         "attempt to load a binary chunk"},
    };
    std::vector<Refusal> all(std::begin(refusals), std::end(refusals));
    if (!linkError)
        all.push_back({"io.open('data/link.txt')", "data/link.txt: outside the game folder"});
    for (const Refusal& refusal : all) {
        SCOPED_TRACE(refusal.code);
        const LuaResult r = RunLua(L, refusal.code);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find(refusal.message), std::string::npos) << r.message;
    }
    EXPECT_TRUE(fs::exists(workDir / "script" / "target.txt"));
    for (const char* made : {"executed", "moved", "written.txt"})
        EXPECT_FALSE(fs::exists(workDir / made)) << made;
    EXPECT_TRUE(HostStillRunsAScene());
}

// A precompiled file in the game folder is refused by every loader.
TEST_F(SandboxTest, PrecompiledFilesAreRefusedByEveryLoader) {
    ASSERT_TRUE(RunLua(L, "local f = assert(io.open('script/plain.lua'))").ok == false);
    const LuaResult made = RunLua(L, "compiled = string.dump(function() return 1 end)");
    ASSERT_TRUE(made.ok) << made.message;
    lua_getglobal(L, "compiled");
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    WriteTextFile(workDir / "script" / "compiled.lua", std::string(bytes, length));
    lua_pop(L, 1);
    for (const char* code : {"assert(loadfile('script/compiled.lua'))",
                             "dofile('script/compiled.lua')", "require('compiled')"}) {
        SCOPED_TRACE(code);
        const LuaResult r = RunLua(L, code);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("precompiled chunks are refused"), std::string::npos) << r.message;
    }
}

// What game scripts use keeps working: reading the game folder, modules of
// the script folder, the clock and dates, tracebacks and their own locals,
// the collector's count and a full collection.
TEST_F(SandboxTest, WhatGameScriptsUseStillWorks) {
    WriteScript("helpers/text.lua", "return { twice = function(s) return s .. s end }\n");
    const LuaResult r =
        RunLua(L,
               "local f = assert(io.open('data/notes.txt'))\n"
               "assert(f:read('*l') == 'first') f:close()\n"
               "local lines = {}\n"
               "for line in io.lines('data/notes.txt') do lines[#lines + 1] = line end\n"
               "assert(#lines == 2 and lines[2] == 'second')\n"
               "assert(io.open('data/missing.txt') == nil)\n"
               "assert(require('helpers.text').twice('ab') == 'abab')\n"
               "assert(loadstring('return 1 + 1')() == 2)\n"
               "assert(type(os.time()) == 'number' and type(os.clock()) == 'number')\n"
               "assert(os.date('!%Y', 0) == '1970' and os.difftime(2, 1) == 1)\n"
               "assert(type(os.setlocale()) == 'string' and os.getenv('HOME') == nil)\n"
               "local x = 42\n"
               "local seen\n"
               "for i = 1, 20 do\n"
               "  local name, value = debug.getlocal(1, i)\n"
               "  if name == 'x' then seen = value end\n"
               "end\n"
               "assert(seen == 42)\n"
               "assert(debug.getinfo(1, 'Sl').currentline > 0)\n"
               "assert(debug.traceback('here'):find('here', 1, true))\n"
               "assert(collectgarbage('count') > 0 and collectgarbage() == 0)\n"
               "collectgarbage('setpause', 200)\n"
               "assert(string.gsub('a=1|b=2', '(%w+)=(%w+)', '%2=%1') == '1=a|2=b')\n"
               "io.write('written ', 3, '\\n')\n");
    EXPECT_TRUE(r.ok) << r.message;
}

// Work that takes long inside one C call is ended by the budget or by the
// time limit, from inside the call.
TEST_F(SandboxTest, LongCCallsEndWithTheirRun) {
    const std::string slow = "string.find(('a'):rep(200000), '.-b')\n";
    host->SetInstructionBudget(1000000);
    RunScene("slow_budget.lua", slow);
    EXPECT_TRUE(Reported("lua error", "slow_budget.lua:1: instruction budget exceeded"));
    host->SetInstructionBudget(0);
    host->SetTimeLimit(200);
    RunScene("slow_clock.lua", slow);
    EXPECT_TRUE(Reported("lua error", "slow_clock.lua:1: script ran too long"));
    RunScene("loop_clock.lua", "local s = 0\nwhile true do s = s + 1 end\n");
    EXPECT_TRUE(Reported("lua error", "loop_clock.lua:2: script ran too long"));
    EXPECT_TRUE(HostStillRunsAScene());
}

// Script code the host calls outside a scene's resume is counted too: a
// metamethod of the globals met by the host's own lookup, a callback the
// host calls.
TEST_F(SandboxTest, ScriptCodeTheHostCallsItselfIsCounted) {
    host->SetInstructionBudget(100000);
    const LuaResult r =
        RunLua(L, "setmetatable(_G, {__index = function() while true do end end})\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(host->GetInt("missing"), 0);
    EXPECT_TRUE(Reported("lua error", "instruction budget exceeded"));
    EXPECT_EQ(host->GetStr("missing"), "");
    ASSERT_TRUE(RunLua(L, "setmetatable(_G, nil)").ok);
    host->SetTimeLimit(200);
    host->SetInstructionBudget(0);
    WriteScript("notify.lua",
                "function NotifyCreatePlayer() while true do end end\n"
                "GetScene():WaitMilSec(100000)\n");
    ASSERT_TRUE(host->RunScript("notify.lua", 0, 0, nullptr));
    sim::AddWorldRole(901, "Someone", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    host->NotifyCreatePlayer();
    EXPECT_TRUE(Reported("lua error", "notify.lua:1: script ran too long"));
}

// print and io.write go to the output sink, each text cut like a report,
// and a run stops writing after its allowance with one notice.
TEST_F(SandboxTest, OutputIsCutPerTextAndCappedPerRun) {
    static std::vector<std::string> texts;
    texts.clear();
    sandbox::SetOutputSink(
        [](void*, lua_State*, std::string_view text) { texts.emplace_back(text); }, nullptr);
    RunScene("long.lua",
             "print(('x'):rep(5000))\n"
             "print(1, nil, true)\n"
             "io.write('a', 2, '\\n')\n"
             "for i = 1, 1000 do print(('y'):rep(2000)) end\n");
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], std::string(1024, 'x') + "... (cut)");
    EXPECT_EQ(texts[1], "1\tnil\ttrue");
    EXPECT_EQ(texts[2], "a2");
    size_t total = 0;
    for (const std::string& text : texts)
        total += text.size();
    EXPECT_LE(total, sandbox::kOutputPerRun + 1024);
    EXPECT_NE(texts.back().find("output cut"), std::string::npos) << texts.back();
    // The next run has its allowance again.
    RunScene("short.lua", "print('again')\n");
    EXPECT_EQ(texts.back(), "again");
}

// A trusted tool's state has the whole standard library.
TEST_F(SandboxTest, TrustedScriptsHaveTheWholeStandardLibrary) {
    EXPECT_FALSE(host->GetTrustedScripts());
    TrustScripts();
    EXPECT_TRUE(host->GetTrustedScripts());
    const LuaResult r = RunLua(L,
                               "assert(type(newproxy) == 'function')\n"
                               "assert(debug.gethook() == nil)\n"
                               "local f = assert(io.open('written.txt', 'w')) f:close()\n"
                               "assert(os.remove('written.txt'))\n");
    EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace
