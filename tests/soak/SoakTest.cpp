// A short run of the script-API soak in the test suite; the long run is the
// scriptbridge_soak program (see SoakMain.cpp).
#include <gtest/gtest.h>

#include "scene/MemoryLimit.h"
#include "script_host/LuaScriptMgr.h"
#include "soak/ScriptSoak.h"
#include "support/LuaTestUtil.h"

namespace {

class Soak : public WorldTest {};

TEST_F(Soak, TwentyThousandCallsEndInResultsOrErrorsAndTheHostStillWorks) {
    soak::SetUpSoakWorld();
    soak::SoakOptions options;
    options.calls = 20000;
    options.seed = 20240601;
    soak::SoakStats stats = soak::RunSoak(options);

    EXPECT_EQ(stats.calls, options.calls);
    EXPECT_GT(stats.hostCalls, 0u);
    EXPECT_GT(stats.hostErrors, 0u);
    // Every callable the host state offers was called at least once.
    for (const std::string& name : stats.found) {
        EXPECT_GT(stats.perMethod[name], 0u) << name;
    }
    EXPECT_EQ(soak::CheckHostStillWorks(), "");
}

// The same under a memory limit a little above what the state takes: the
// scenes' runs meet it all the time, and every path after a refused
// allocation gets called.
TEST_F(Soak, UnderATightMemoryLimitCallsEndInResultsOrErrorsAndTheHostStillWorks) {
    soak::SetUpSoakWorld();
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->SetMemoryLimit(size_t{500} << 10);
    const uint64_t refusedBefore = MemoryLimitRefusals();
    soak::SoakOptions options;
    options.calls = 20000;
    options.seed = 20261225;
    soak::SoakStats stats = soak::RunSoak(options);
    host->SetMemoryLimit(0);

    EXPECT_EQ(stats.calls, options.calls);
    EXPECT_GT(MemoryLimitRefusals(), refusedBefore + 10);
    EXPECT_EQ(soak::CheckHostStillWorks(), "");
}

}  // namespace
