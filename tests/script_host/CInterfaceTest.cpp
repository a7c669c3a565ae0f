// The C interface's boundary: NULL, foreign and closed handles, NULL
// pointer arguments, the buffer protocol of sb_get_str at every size, and
// exceptions inside (an error callback that throws, the host's own work
// failing) that never leave a call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"
#include "script_host/ScriptBridgeC.h"

namespace {

class CInterfaceTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        ASSERT_EQ(sb_host_open(&handle), SB_OK);
    }
    void TearDown() override {
        sim::SetJournalListener(nullptr);
        sb_host_close(handle);  // SB_ERR_CLOSED for a test that closed it
        SceneTest::TearDown();
    }

    // Opens the scene script/calls.lua, which waits and offers functions.
    void StartCallsScene() {
        WriteScript("calls.lua",
                    "function Greet(text) greeting = 'hello ' .. text end\n"
                    "function Fails(text) error('failed: ' .. text) end\n"
                    "GetScene():WaitMilSec(100000)\n");
        ASSERT_EQ(sb_run_script(handle, "calls.lua", 0, 0), SB_OK);
    }

    sb_host* handle = nullptr;
};

void IgnoreError(void*, const sb_script_error*) {}

// Every function that takes a handle, called with `host` and valid other
// arguments.
struct HandleCall {
    const char* name;
    std::function<int(sb_host*)> call;
};

std::vector<HandleCall> HandleCalls() {
    static char buffer[8];
    static size_t length;
    static int number;
    static unsigned unsignedNumber;
    return {
        {"sb_host_close", [](sb_host* h) { return sb_host_close(h); }},
        {"sb_host_update", [](sb_host* h) { return sb_host_update(h); }},
        {"sb_run_script", [](sb_host* h) { return sb_run_script(h, "calls.lua", 0, 0); }},
        {"sb_stop_script", [](sb_host* h) { return sb_stop_script(h, "calls.lua", 1); }},
        {"sb_is_scene_running",
         [](sb_host* h) { return sb_is_scene_running(h, "calls.lua", &number); }},
        {"sb_run_script_func",
         [](sb_host* h) { return sb_run_script_func(h, "calls.lua", "Greet", "x", 0, &number); }},
        {"sb_run_script_func2",
         [](sb_host* h) { return sb_run_script_func2(h, "calls.lua", "Greet", 1, 2, 0, &number); }},
        {"sb_get_int", [](sb_host* h) { return sb_get_int(h, "g", &number); }},
        {"sb_get_uint", [](sb_host* h) { return sb_get_uint(h, "g", &unsignedNumber); }},
        {"sb_get_str",
         [](sb_host* h) { return sb_get_str(h, "g", buffer, sizeof buffer, &length); }},
        {"sb_set_global_int", [](sb_host* h) { return sb_set_global_int(h, "g", 1); }},
        {"sb_set_debug", [](sb_host* h) { return sb_set_debug(h, 1); }},
        {"sb_get_debug", [](sb_host* h) { return sb_get_debug(h, &number); }},
        {"sb_set_instruction_budget", [](sb_host* h) { return sb_set_instruction_budget(h, 9); }},
        {"sb_get_instruction_budget",
         [](sb_host* h) { return sb_get_instruction_budget(h, &unsignedNumber); }},
        {"sb_set_time_limit", [](sb_host* h) { return sb_set_time_limit(h, 9); }},
        {"sb_get_time_limit", [](sb_host* h) { return sb_get_time_limit(h, &unsignedNumber); }},
        {"sb_set_memory_limit", [](sb_host* h) { return sb_set_memory_limit(h, 1 << 20); }},
        {"sb_get_memory_limit", [](sb_host* h) { return sb_get_memory_limit(h, &length); }},
        {"sb_set_error_callback",
         [](sb_host* h) { return sb_set_error_callback(h, &IgnoreError, nullptr); }},
    };
}

// A NULL, a made-up and a closed handle are each answered with their code,
// and none of the calls changes a setting or starts a scene.
TEST_F(CInterfaceTest, EveryFunctionAnswersBadHandlesWithACode) {
    WriteScript("calls.lua", "GetScene():WaitMilSec(100000)\n");
    long notAHost = 0;
    sb_host* foreign = reinterpret_cast<sb_host*>(&notAHost);
    for (const HandleCall& c : HandleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr), SB_ERR_NULL_ARGUMENT);
        EXPECT_EQ(c.call(foreign), SB_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(notAHost, 0);
    ASSERT_EQ(sb_host_close(handle), SB_OK);
    for (const HandleCall& c : HandleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handle), SB_ERR_CLOSED);
    }
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_EQ(host->GetInstructionBudget(), 0u);
    EXPECT_EQ(host->GetTimeLimit(), 0u);
    EXPECT_FALSE(host->IsDebugEnabled());
}

// With an open handle, each NULL pointer argument is SB_ERR_NULL_ARGUMENT and
// the call does nothing.
TEST_F(CInterfaceTest, NullPointerArgumentsAreAnsweredWithACode) {
    StartCallsScene();
    int number = 0;
    unsigned unsignedNumber = 0;
    size_t length = 0;
    char buffer[8];
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"open", [] { return sb_host_open(nullptr); }},
        {"run file", [&] { return sb_run_script(handle, nullptr, 0, 0); }},
        {"stop file", [&] { return sb_stop_script(handle, nullptr, 1); }},
        {"running file", [&] { return sb_is_scene_running(handle, nullptr, &number); }},
        {"running out", [&] { return sb_is_scene_running(handle, "calls.lua", nullptr); }},
        {"func file",
         [&] { return sb_run_script_func(handle, nullptr, "Greet", "x", 0, &number); }},
        {"func name",
         [&] { return sb_run_script_func(handle, "calls.lua", nullptr, "x", 0, &number); }},
        {"func text",
         [&] { return sb_run_script_func(handle, "calls.lua", "Greet", nullptr, 0, &number); }},
        {"func result",
         [&] { return sb_run_script_func(handle, "calls.lua", "Greet", "x", 0, nullptr); }},
        {"func2 file",
         [&] { return sb_run_script_func2(handle, nullptr, "Greet", 1, 2, 0, &number); }},
        {"func2 name",
         [&] { return sb_run_script_func2(handle, "calls.lua", nullptr, 1, 2, 0, &number); }},
        {"func2 result",
         [&] { return sb_run_script_func2(handle, "calls.lua", "Greet", 1, 2, 0, nullptr); }},
        {"int name", [&] { return sb_get_int(handle, nullptr, &number); }},
        {"int out", [&] { return sb_get_int(handle, "g", nullptr); }},
        {"uint name", [&] { return sb_get_uint(handle, nullptr, &unsignedNumber); }},
        {"uint out", [&] { return sb_get_uint(handle, "g", nullptr); }},
        {"str name", [&] { return sb_get_str(handle, nullptr, buffer, sizeof buffer, &length); }},
        {"str buffer", [&] { return sb_get_str(handle, "g", nullptr, sizeof buffer, &length); }},
        {"str length", [&] { return sb_get_str(handle, "g", buffer, sizeof buffer, nullptr); }},
        {"set name", [&] { return sb_set_global_int(handle, nullptr, 1); }},
        {"debug out", [&] { return sb_get_debug(handle, nullptr); }},
        {"budget out", [&] { return sb_get_instruction_budget(handle, nullptr); }},
        {"time out", [&] { return sb_get_time_limit(handle, nullptr); }},
        {"memory out", [&] { return sb_get_memory_limit(handle, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), SB_ERR_NULL_ARGUMENT);
    }
    EXPECT_EQ(host->scenes.size(), 1u);
    EXPECT_EQ(Text("greeting"), "(nil)");  // no call reached the scene
}

// sb_get_str copies at most size - 1 bytes and a zero byte, never writes past
// size, and gives the full length whatever the size.
TEST_F(CInterfaceTest, GetStrFillsTheBufferItIsGivenAndTellsTheLength) {
    Lua("word = 'abcdef'\nzeros = 'ab\\0cd'\nnumber = 12.5");
    struct Case {
        const char* name;
        size_t size;
        int status;
        const char* contents;  // what the buffer holds (size bytes), nullptr: untouched
        size_t contentLength;
        size_t length;
    };
    const Case cases[] = {
        {"word", 0, SB_ERR_BUFFER_TOO_SMALL, nullptr, 0, 6},
        {"word", 1, SB_ERR_BUFFER_TOO_SMALL, "", 1, 6},
        {"word", 4, SB_ERR_BUFFER_TOO_SMALL, "abc", 4, 6},
        {"word", 6, SB_ERR_BUFFER_TOO_SMALL, "abcde", 6, 6},
        {"word", 7, SB_OK, "abcdef", 7, 6},
        {"word", 4096, SB_OK, "abcdef", 7, 6},
        {"zeros", 6, SB_OK, "ab\0cd", 6, 5},
        {"zeros", 3, SB_ERR_BUFFER_TOO_SMALL, "ab", 3, 5},
        {"number", 64, SB_OK, "12.5", 5, 4},
        {"missing", 1, SB_OK, "", 1, 0},
        {"missing", 0, SB_ERR_BUFFER_TOO_SMALL, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", size " + std::to_string(c.size));
        std::vector<char> buffer(c.size + 16, 'X');
        size_t length = 12345;
        EXPECT_EQ(sb_get_str(handle, c.name, buffer.data(), c.size, &length), c.status);
        EXPECT_EQ(length, c.length);
        const size_t written = c.contents != nullptr ? c.contentLength : 0;
        if (c.contents != nullptr) {
            EXPECT_EQ(std::memcmp(buffer.data(), c.contents, written), 0);
        }
        EXPECT_EQ(std::string(buffer.begin() + written, buffer.end()),
                  std::string(buffer.size() - written, 'X'));
    }
    size_t length = 0;
    EXPECT_EQ(sb_get_str(handle, "word", nullptr, 0, &length), SB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 6u);
}

void ThrowRuntimeError(void*, const sb_script_error*) {
    throw std::runtime_error("thrown by the error callback");
}
void ThrowInt(void*, const sb_script_error*) {
    throw 7;
}

// What an error callback throws stays inside the call that met the error:
// the call returns its code, the error is logged, and the host goes on.
TEST_F(CInterfaceTest, AnExceptionOfTheErrorCallbackNeverLeavesTheCall) {
    StartCallsScene();
    ASSERT_EQ(sb_set_debug(handle, 1), SB_OK);
    for (sb_error_callback thrower : {&ThrowRuntimeError, &ThrowInt}) {
        ASSERT_EQ(sb_set_error_callback(handle, thrower, nullptr), SB_OK);
        int result = 0;
        int status = SB_ERR_INTERNAL;
        EXPECT_NO_THROW(status = sb_run_script_func(handle, "calls.lua", "Fails", "x", 0, &result));
        EXPECT_EQ(status, SB_OK);
        EXPECT_EQ(result, SB_CALL_RAISED);
        EXPECT_NO_THROW(status = sb_run_script(handle, "missing.lua", 0, 0));
        EXPECT_EQ(status, SB_ERR_FAILED);
    }
    EXPECT_NE(DebugLog().find("the error callback stopped at the C interface: thrown by the "
                              "error callback"),
              std::string::npos);
    EXPECT_NE(DebugLog().find("the error callback stopped at the C interface: an exception"),
              std::string::npos);
    int result = 0;
    EXPECT_EQ(sb_run_script_func(handle, "calls.lua", "Greet", "again", 0, &result), SB_OK);
    EXPECT_EQ(result, SB_CALL_CALLED);
    EXPECT_EQ(Text("greeting"), "hello again");
}

// The host's own work failing (an allocation, here made to fail by the
// simulated engine) ends the call with its code, and nothing is thrown.
TEST_F(CInterfaceTest, AFailureInsideTheHostEndsTheCallWithACode) {
    WriteScript("plain.lua", "GetScene():WaitMilSec(10)\n");
    sim::SetJournalListener([](const sim::Entry& entry) {
        if (entry.op == "FileOpen") throw std::bad_alloc();
    });
    int status = SB_OK;
    EXPECT_NO_THROW(status = sb_run_script(handle, "plain.lua", 0, 0));
    EXPECT_EQ(status, SB_ERR_FAILED);
    sim::SetJournalListener(nullptr);
    EXPECT_EQ(sb_run_script(handle, "plain.lua", 0, 0), SB_OK);
}

// The error callback receives each script error as a C record.
TEST_F(CInterfaceTest, TheErrorCallbackReceivesTheRecord) {
    StartCallsScene();
    struct Seen {
        int count = 0;
        std::string file, message, traceback;
        int line = 0, status = 0;
    } seen;
    auto record = [](void* userData, const sb_script_error* e) {
        Seen* s = static_cast<Seen*>(userData);
        ++s->count;
        s->file = e->file;
        s->line = e->line;
        s->message = e->message;
        s->traceback = e->traceback;
        s->status = e->status;
    };
    ASSERT_EQ(sb_set_error_callback(handle, record, &seen), SB_OK);
    int result = 0;
    ASSERT_EQ(sb_run_script_func(handle, "calls.lua", "Fails", "now", 0, &result), SB_OK);
    EXPECT_EQ(result, SB_CALL_RAISED);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.file, "calls.lua");
    EXPECT_EQ(seen.line, 2);
    EXPECT_NE(seen.message.find("failed: now"), std::string::npos) << seen.message;
    EXPECT_EQ(seen.traceback.rfind("stack traceback:", 0), 0u) << seen.traceback;
    EXPECT_EQ(seen.status, SB_LUA_ERRRUN);
    // Removed, it hears nothing more.
    ASSERT_EQ(sb_set_error_callback(handle, nullptr, &seen), SB_OK);
    ASSERT_EQ(sb_run_script_func(handle, "calls.lua", "Fails", "again", 0, &result), SB_OK);
    EXPECT_EQ(seen.count, 1);
}

// One handle at a time: a second open is refused while the first is open,
// and the host opens again once it was closed, with its scenes gone.
TEST_F(CInterfaceTest, OnlyOneHandleIsOpenAtATime) {
    StartCallsScene();
    sb_host* second = handle;
    EXPECT_EQ(sb_host_open(&second), SB_ERR_ALREADY_OPEN);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(sb_host_close(handle), SB_OK);
    EXPECT_TRUE(host->scenes.empty());
    EXPECT_EQ(host->luaState, nullptr);
    ASSERT_EQ(sb_host_open(&second), SB_OK);
    EXPECT_EQ(second, handle);
    EXPECT_NE(host->luaState, nullptr);
}

TEST(CInterfaceNames, StatusTextsAndVersion) {
    const std::pair<int, const char*> cases[] = {
        {SB_OK, "SB_OK"},
        {SB_ERR_NULL_ARGUMENT, "SB_ERR_NULL_ARGUMENT"},
        {SB_ERR_INVALID_HANDLE, "SB_ERR_INVALID_HANDLE"},
        {SB_ERR_CLOSED, "SB_ERR_CLOSED"},
        {SB_ERR_ALREADY_OPEN, "SB_ERR_ALREADY_OPEN"},
        {SB_ERR_FAILED, "SB_ERR_FAILED"},
        {SB_ERR_BUFFER_TOO_SMALL, "SB_ERR_BUFFER_TOO_SMALL"},
        {SB_ERR_INTERNAL, "SB_ERR_INTERNAL"},
        {1, "unknown status"},
        {-8, "unknown status"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_STREQ(sb_status_text(status), text);
    EXPECT_STREQ(sb_version(), SB_EXPECTED_VERSION);
}

}  // namespace
