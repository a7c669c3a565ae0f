// The engine clock and CMyTimer on virtual time.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/BaseServices.h"
#include "engine/Platform.h"
#include "engine/sim/Sim.h"

namespace {

// Moves the simulated clock by hand and checks what the time functions and CMyTimer report from
// it. Each test starts from a reset world, sets or advances the clock, then reads the result, so a
// span of seconds costs no real waiting. The timer tests follow one timer from unstarted through
// due, restarted and cleared, and also start one at clock zero and one just before the 32-bit
// wrap.
class ClockTimerTest : public ::testing::Test {
protected:
    void SetUp() override { sim::ResetWorld(); }
};

TEST_F(ClockTimerTest, ResetLeavesManualClockAtZeroAndAllClocksWrapTogether) {
    EXPECT_TRUE(sim::IsManualClock());
    EXPECT_EQ(sim::NowMs(), 0u);
    // 0xFFFFFFF0 lies 0x10 below the 32-bit limit, so advancing by 0x20 passes it and leaves 0x10.
    sim::SetTime(0xFFFFFFF0u);
    sim::Advance(0x20);
    EXPECT_EQ(sim::NowMs(), 0x10u);
    EXPECT_EQ(base::GetTimeMs(), 0x10u);
    EXPECT_EQ(platform::GetTickCount(), 0x10u);
}

TEST_F(ClockTimerTest, ServerTimeFollowsTheClockInSeconds) {
    sim::SetServerTimeBase(1000);
    // 2999 ms counts as 2 whole seconds on top of the base 1000; the rest is dropped, not rounded.
    sim::SetTime(2999);
    EXPECT_EQ(base::GetServerTime(), 1002);
}

TEST_F(ClockTimerTest, RealModeAdvancesWithoutSetTime) {
    sim::SetManualClock(false);
    EXPECT_FALSE(sim::IsManualClock());
    sim::SetTime(5);  // ignored by the real clock
    const uint32_t a = sim::NowMs();
    sim::SetManualClock(true);
    // Switching to manual continues from the real reading, not from 5.
    EXPECT_GE(sim::NowMs() - a, 0u);
    // The difference is unsigned, so a clock that fell back below the first reading would give a
    // huge number and fail this bound.
    EXPECT_LT(sim::NowMs() - a, 1000u);
}

TEST_F(ClockTimerTest, TimerLifecycle) {
    sim::SetTime(500);
    CMyTimer t;
    EXPECT_FALSE(t.IsActive());
    EXPECT_FALSE(t.IsTimeOut());
    EXPECT_FALSE(t.ToNextTime());
    EXPECT_EQ(t.GetLeaveTime(), 0);
    EXPECT_EQ(t.GetPassTime(), 0);

    t.Startup(1000);
    EXPECT_TRUE(t.IsActive());
    EXPECT_EQ(t.GetInterval(), 1000u);
    sim::Advance(999);
    EXPECT_FALSE(t.IsTimeOut());
    EXPECT_FALSE(t.ToNextTime());
    EXPECT_EQ(t.GetLeaveTime(), 1);
    EXPECT_EQ(t.GetPassTime(), 999);
    sim::Advance(1);
    EXPECT_TRUE(t.IsTimeOut());
    EXPECT_EQ(t.GetLeaveTime(), 0);

    sim::Advance(250);  // late: the next interval starts at the call, not on the grid
    EXPECT_TRUE(t.ToNextTime());
    EXPECT_FALSE(t.IsTimeOut());
    EXPECT_EQ(t.GetPassTime(), 0);
    sim::Advance(600);
    // Update restarts the running interval: 600 ms in, the time left goes from 400 back to the
    // full 1000.
    t.Update();
    EXPECT_EQ(t.GetLeaveTime(), 1000);

    t.Clear();
    EXPECT_FALSE(t.IsActive());
    EXPECT_EQ(t.startTime, 0u);
    EXPECT_FALSE(t.IsTimeOut());
    t.Update();  // does not revive a cleared timer
    EXPECT_FALSE(t.IsActive());
}

TEST_F(ClockTimerTest, TimerStartedAtClockZeroIsActiveAndMeasuresFromZero) {
    CMyTimer t;
    t.Startup(100);
    EXPECT_TRUE(t.IsActive());
    // A cleared timer has startTime 0, so one started at clock zero must store something else and
    // still count 99 ms as 99.
    EXPECT_NE(t.startTime, 0u);
    sim::Advance(99);
    EXPECT_FALSE(t.IsTimeOut());
    EXPECT_EQ(t.GetPassTime(), 99);
    sim::Advance(1);
    EXPECT_TRUE(t.IsTimeOut());
}

TEST_F(ClockTimerTest, TimerMeasuresAcrossTheWrap) {
    sim::SetTime(0xFFFFFF00u);
    CMyTimer t;
    t.Startup(0x200);
    // 0xFFFFFF00 + 0x1FF wraps to 0xFF, yet 0x1FF of the 0x200 ms have passed, so 1 is left.
    sim::Advance(0x1FF);  // clock now past the wrap
    EXPECT_FALSE(t.IsTimeOut());
    EXPECT_EQ(t.GetLeaveTime(), 1);
    sim::Advance(1);
    EXPECT_TRUE(t.IsTimeOut());
}

TEST_F(ClockTimerTest, CopyKeepsTheTimerState) {
    sim::SetTime(10);
    CMyTimer t;
    t.Startup(300);
    sim::Advance(100);
    CMyTimer copy = t;
    CMyTimer bytes;
    std::memcpy(static_cast<void*>(&bytes), &t, sizeof t);  // the library copies it as a value
    for (const CMyTimer* c : {&copy, &bytes}) {
        EXPECT_TRUE(c->IsActive());
        EXPECT_EQ(c->GetPassTime(), 100);
        EXPECT_EQ(c->GetLeaveTime(), 200);
    }
    t.Clear();
    EXPECT_TRUE(copy.IsActive());
}

}  // namespace
