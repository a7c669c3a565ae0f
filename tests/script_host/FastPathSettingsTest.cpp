// The switches of the speed machinery are set through the host and, for a
// whole run, through SCRIPTBRIDGE_FAST_PATHS when the host is constructed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "binding/FastPaths.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

using binding::FastPaths;

// Puts the switches and the environment variable back as they were.
class FastPathSettingsTest : public WorldTest {
protected:
    // The base fixture is set up first; the variable's text is then copied, because the pointer
    // from getenv may not survive the setenv and unsetenv calls in the tests.
    void SetUp() override {
        WorldTest::SetUp();
        if (const char* value = std::getenv(kVariable)) variable = value;
    }
    void TearDown() override {
        // An empty optional means the variable was not set at all, which differs from set but
        // empty, so it is removed rather than set to "".
        if (variable) {
            setenv(kVariable, variable->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
        binding::fastPaths = saved;
        WorldTest::TearDown();
    }

    static constexpr const char* kVariable = "SCRIPTBRIDGE_FAST_PATHS";
    // Taken when the fixture is constructed, before SetUp runs, so TearDown can put back the
    // values from before the test body.
    FastPaths saved = binding::fastPaths;
    std::optional<std::string> variable;
};

// A listed name turns its switch off and leaves the others alone: from {true, false, true},
// "quiet-time" clears the first and gives {false, false, true}. Only "on" turns the second switch
// back on.
TEST_F(FastPathSettingsTest, SettingTextsAreReadOrRefusedWhole) {
    const FastPaths start{true, false, true};  // what the text is applied to
    struct Case {
        const char* text;
        bool accepted;
        FastPaths result;
    } cases[] = {
        {nullptr, true, start},
        {"", true, start},
        {"on", true, {true, true, true}},
        {"off", true, {false, false, false, false, false}},
        {"quiet-time", true, {false, false, true}},
        {"remembered-block", true, {true, false, false}},
        {"prefetch,quiet-time", true, {false, false, true}},
        {"quiet-time,prefetch,remembered-block", true, {false, false, false}},
        {"row-dispatchers", true, {true, false, true, false, true}},
        {"quiet-frames", true, {true, false, true, true, false}},
        {"quiet-time,prefetch,remembered-block,row-dispatchers,quiet-frames",
         true,
         {false, false, false, false, false}},
        {"OFF", false, start},
        {"quiet-time,", false, start},
        {",prefetch", false, start},
        {"quiet-time, prefetch", false, start},
        {"quiet-time,chunks", false, start},
        {"0", false, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Each case gets a fresh copy, so no result carries over into the next.
        FastPaths paths = start;
        EXPECT_EQ(binding::ParseFastPaths(c.text, paths), c.accepted);
        // For refused text this shows that nothing was applied in part: "quiet-time," starts with
        // a valid name, yet the first switch stays true.
        EXPECT_EQ(paths, c.result);
    }
}

TEST_F(FastPathSettingsTest, TheHostSetsTheSwitchesTheHotPathsRead) {
    EXPECT_EQ(host->GetFastPaths(), binding::fastPaths);
    host->SetFastPaths({false, true, false});
    EXPECT_EQ(binding::fastPaths, (FastPaths{false, true, false}));
    EXPECT_EQ(host->GetFastPaths(), (FastPaths{false, true, false}));
    host->SetFastPaths({});
    EXPECT_EQ(binding::fastPaths, FastPaths{});
}

TEST_F(FastPathSettingsTest, TheVariableIsAppliedWhenAHostIsConstructed) {
    host->SetFastPaths({});
    // The run itself may have the variable set, which would otherwise reach the next host.
    unsetenv(kVariable);
    { LuaScriptMgr other; }
    EXPECT_EQ(binding::fastPaths, FastPaths{}) << "no variable, no change";

    setenv(kVariable, "off", 1);
    { LuaScriptMgr other; }
    EXPECT_EQ(binding::fastPaths, (FastPaths{false, false, false, false, false}));

    // "off" left every switch false, and a name can only turn one off, so without this reset
    // "prefetch" could not give {true, false, true}.
    host->SetFastPaths({});
    setenv(kVariable, "prefetch", 1);
    { LuaScriptMgr other; }
    EXPECT_EQ(binding::fastPaths, (FastPaths{true, false, true}));
    EXPECT_EQ(DebugLog(), "");

    // No reset here: the mixed values left by "prefetch" would reveal a change to all on or all
    // off.
    setenv(kVariable, "fast", 1);
    { LuaScriptMgr other; }
    EXPECT_EQ(binding::fastPaths, (FastPaths{true, false, true}))
        << "an unknown value changes nothing";
    EXPECT_NE(DebugLog().find("SCRIPTBRIDGE_FAST_PATHS=fast is not a fast-path setting; ignored"),
              std::string::npos)
        << DebugLog();
}

}  // namespace
