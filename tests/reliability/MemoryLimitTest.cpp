// The scripts' memory limit on real scenes: a scene that keeps what it makes
// fails at the limit with its file and line, the others go on, and once the
// failed scene is gone its garbage is too.
#include <gtest/gtest.h>

#include <string>

#include "reliability/ReliabilityTestUtil.h"

namespace {

constexpr size_t kLimit = size_t{32} << 20;
constexpr char kLimitReached[] =
    "not enough memory (the scripts' memory limit of 32 MiB is reached)";

class MemoryLimitTest : public reliability::HostTest {
protected:
    void TearDown() override {
        host->SetMemoryLimit(0);
        HostTest::TearDown();
    }
    size_t StateKiB() { return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)); }
};

TEST_F(MemoryLimitTest, AGrowingSceneFailsAtTheLimitAndTheOthersGoOn) {
    host->SetMemoryLimit(kLimit);  // the state was made before
    WriteScript("steady.lua",
                "while true do\n"
                "  steady = (steady or 0) + 1\n"
                "  GetScene():WaitMilSec(10)\n"
                "end\n");
    WriteScript("grow.lua",
                "local kept = {}\n"
                "while true do\n"
                "  for i = 1, 100000 do kept[#kept + 1] = {} end\n"
                "  GetScene():WaitMilSec(10)\n"
                "end\n");
    ASSERT_TRUE(host->RunScript("steady.lua", 0, 0, nullptr));
    ASSERT_TRUE(host->RunScript("grow.lua", 0, 0, nullptr));
    for (int frame = 0; frame < 100 && !Reported("lua error", kLimitReached); ++frame)
        Frame(10);
    EXPECT_TRUE(Reported("lua error", std::string("script/grow.lua:3: ") + kLimitReached));
    // What the failed run kept is collected at once, before the other scenes
    // run and meet the limit too.
    EXPECT_LT(StateKiB(), kLimit / 1024 / 4);
    const double steadyBefore = Number("steady");
    for (int frame = 0; frame < 3; ++frame)
        Frame(10);
    EXPECT_EQ(host->scenes.size(), 1u);
    EXPECT_GE(Number("steady"), steadyBefore + 2);
    EXPECT_FALSE(Reported("lua error", "steady.lua"));
    EXPECT_TRUE(HostStillRunsAScene());
}

// A single allocation past the limit, inside a library function: the
// position is the script's line that called it. A script that catches the
// failure goes on. What the failed attempt left (a text built in pieces) is
// collected when the frame ends, and then the state has room again.
TEST_F(MemoryLimitTest, AnAllocationPastTheLimitFailsWhereTheScriptAskedForIt) {
    host->SetMemoryLimit(kLimit);
    WriteScript("big.lua", "local small = 1\nlocal s = string.rep('x', 64 * 1024 * 1024)\n");
    EXPECT_FALSE(host->RunScript("big.lua", 0, 0, nullptr));
    EXPECT_TRUE(Reported("lua error", std::string("script/big.lua:2: ") + kLimitReached));
    Frame(0);

    WriteScript("caught.lua",
                "local ok, e = pcall(string.rep, 'x', 64 * 1024 * 1024)\n"
                "caught = ok and 'made' or e\n");
    EXPECT_TRUE(host->RunScript("caught.lua", 0, 0, nullptr));
    lua_getglobal(L, "caught");
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    Frame(0);

    WriteScript("fits.lua", "fits = #string.rep('x', 8 * 1024 * 1024)\n");
    EXPECT_TRUE(host->RunScript("fits.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("fits"), 8 * 1024 * 1024);
}

// A callback runs in a coroutine of its own: failing at the limit ends that
// coroutine, its garbage goes with it, and the main line goes on.
TEST_F(MemoryLimitTest, AGrowingCallbackEndsOnlyItsCoroutine) {
    host->SetMemoryLimit(kLimit);
    WriteScript("cb.lua",
                "function ProcessTimer()\n"
                "  local kept = {}\n"
                "  while true do kept[#kept + 1] = {1, 2, 3, 4, 5, 6, 7, 8} end\n"
                "end\n"
                "GetScene():SetCallProcessTimerMil(10)\n"
                "GetScene():WaitMilSec(100)\n"
                "mainDone = 1\n");
    ASSERT_TRUE(host->RunScript("cb.lua", 0, 0, nullptr));
    Frame(10);
    EXPECT_TRUE(Reported("lua error", std::string("script/cb.lua:3: ") + kLimitReached));
    EXPECT_LT(StateKiB(), kLimit / 1024 / 4);
    for (int frame = 0; frame < 10; ++frame)
        Frame(10);
    EXPECT_EQ(Number("mainDone"), 1);
}

TEST_F(MemoryLimitTest, OffByDefault) {
    EXPECT_EQ(host->GetMemoryLimit(), 0u);
    WriteScript("large.lua", "large = #string.rep('x', 48 * 1024 * 1024)\n");
    EXPECT_TRUE(host->RunScript("large.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("large"), 48 * 1024 * 1024);
}

}  // namespace
