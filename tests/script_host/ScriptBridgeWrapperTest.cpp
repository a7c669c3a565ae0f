// The header-only C++ wrapper over the C interface (script_host/ScriptBridge.hpp):
// the RAII host, GetStr through the buffer protocol, the statuses it throws
// and the results it returns.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scene/SceneTestUtil.h"
#include "script_host/ScriptBridge.hpp"

namespace {

using CInterfaceWrapperTest = SceneTest;

// Texts on both sides of the first read's 256-byte buffer, zero bytes
// inside included, come back whole.
TEST_F(CInterfaceWrapperTest, GetStrReadsTextsOfEveryLength) {
    scriptbridge::Host bridge;
    for (size_t length : {0, 1, 255, 256, 257, 5000}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        if (length > 2) text[length / 2] = '\0';
        lua_pushlstring(State(), text.data(), text.size());
        lua_setglobal(State(), "text");
        EXPECT_EQ(bridge.GetStr("text"), text);
    }
}

// A text that grows at every read (a metamethod of the globals) is read a
// few times, then refused with the status.
TEST_F(CInterfaceWrapperTest, GetStrGivesUpOnATextThatKeepsGrowing) {
    scriptbridge::Host bridge;
    Lua("reads = 0\n"
        "setmetatable(_G, {__index = function(t, k)\n"
        "  reads = reads + 1\n"
        "  return string.rep('z', 300 * reads)\n"
        "end})");
    try {
        bridge.GetStr("growing");
        ADD_FAILURE() << "no error";
    } catch (const scriptbridge::Error& e) {
        EXPECT_EQ(e.status(), SB_ERR_BUFFER_TOO_SMALL);
    }
    EXPECT_EQ(Number("reads"), 5);  // the first read and four more
}

int StatusOf(void (*call)(scriptbridge::Host&), scriptbridge::Host& bridge) {
    try {
        call(bridge);
    } catch (const scriptbridge::Error& e) {
        return e.status();
    }
    return SB_OK;
}

// Mistakes are thrown with their status; what scripts do is returned.
TEST_F(CInterfaceWrapperTest, StatusesAreThrownAndScriptOutcomesReturned) {
    WriteScript("calls.lua",
                "function Fails() error('no') end\n"
                "GetScene():WaitMilSec(100000)\n");
    scriptbridge::Host bridge;
    try {
        scriptbridge::Host second;
        ADD_FAILURE() << "a second host opened";
    } catch (const scriptbridge::Error& e) {
        EXPECT_EQ(e.status(), SB_ERR_ALREADY_OPEN);
    }
    EXPECT_FALSE(bridge.RunScript("missing.lua"));
    ASSERT_TRUE(bridge.RunScript("calls.lua"));
    EXPECT_EQ(bridge.RunScriptFunc("calls.lua", "Fails", ""), scriptbridge::CallResult::kRaised);
    EXPECT_EQ(bridge.RunScriptFunc2("calls.lua", "Nothing", 1, 2),
              scriptbridge::CallResult::kNoSuchFunction);
    bridge.SetGlobalInt("n", -1);
    EXPECT_EQ(bridge.GetUInt("n"), 4294967295u);

    bridge.Close();
    struct Case {
        const char* name;
        void (*call)(scriptbridge::Host&);
    };
    const Case cases[] = {
        {"Update", [](scriptbridge::Host& b) { b.Update(); }},
        {"RunScript", [](scriptbridge::Host& b) { b.RunScript("calls.lua"); }},
        {"GetStr", [](scriptbridge::Host& b) { b.GetStr("n"); }},
        {"SetDebug", [](scriptbridge::Host& b) { b.SetDebug(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusOf(c.call, bridge), SB_ERR_NULL_ARGUMENT);  // the closed wrapper's handle
    }
}

// The handler receives copies, and what it throws stays in the wrapper.
TEST_F(CInterfaceWrapperTest, TheErrorHandlerGetsCopiesAndItsExceptionsStayInside) {
    WriteScript("calls.lua",
                "function Fails(text)\n  error('failed: ' .. text)\nend\n"
                "GetScene():WaitMilSec(100000)\n");
    scriptbridge::Host bridge;
    std::vector<scriptbridge::ScriptError> seen;
    bridge.SetErrorHandler([&](const scriptbridge::ScriptError& e) {
        seen.push_back(e);
        throw std::runtime_error("from the handler");
    });
    ASSERT_TRUE(bridge.RunScript("calls.lua"));
    scriptbridge::CallResult result = scriptbridge::CallResult::kCalled;
    EXPECT_NO_THROW(result = bridge.RunScriptFunc("calls.lua", "Fails", "x"));
    EXPECT_EQ(result, scriptbridge::CallResult::kRaised);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].file, "calls.lua");
    EXPECT_EQ(seen[0].line, 2);
    EXPECT_NE(seen[0].message.find("failed: x"), std::string::npos);
    EXPECT_EQ(seen[0].status, SB_LUA_ERRRUN);
    bridge.SetErrorHandler(nullptr);
    bridge.RunScriptFunc("calls.lua", "Fails", "y");
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
