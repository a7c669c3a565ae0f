/*
 * Drives a map effect, a screen effect and a progress bar, partly by direct C++ calls and partly
 * through Lua scripts, and checks the engine calls that result. The simulated engine keeps a
 * journal; a test clears it, acts, then reads back the last entry or counts entries by name. The
 * fixture publishes C++ objects as Lua globals, so scripts and assertions work on the same
 * instance. The progress bar tests extend it with a registered animation and a helper that draws
 * once and returns the recorded drawing.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/MapModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"
#include "tests/map_objects/MapTestUtil.h"

namespace {

class EffectsAndProgressTest : public WorldTest {
protected:
    void SetUp() override { WorldTest::SetUp(); }
    LuaResult Run(const std::string& code) { return RunLua(L, code); }

    // The object stays owned by the test: callers pass locals and members by address, so a script
    // may use the global only while that object is alive.
    template <class T>
    void SetGlobal(const char* name, T* object) {
        ClassBinder<T>::Push(L, object, false);
        lua_setglobal(L, name);
    }
};

// ---- map effect -------------------------------------------------------------------

TEST_F(EffectsAndProgressTest, CreatedEffectSitsOnTheCellOfItsWorldPosition) {
    sim::ClearJournal();
    Lua3DMapEffect* effect = CreateMapEffect(C3_POS{650, 100}, "fx_fire", true, false, true, 7);
    ASSERT_NE(effect, nullptr);
    const sim::Entry* create = sim::LastEntry("C3DMapEffect::Create");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->args[0]["x"].AsInt(), 650);
    EXPECT_EQ(create->args[0]["y"].AsInt(), 100);
    EXPECT_EQ(create->args[1].s, "fx_fire");
    EXPECT_TRUE(create->args[2].AsInt());   // play once
    EXPECT_FALSE(create->args[3].AsInt());  // second flag
    EXPECT_EQ(create->args[4].AsInt(), 7);
    EXPECT_EQ(create->args[5].AsInt(), 0);
    EXPECT_FALSE(create->args[6].AsInt());
    int cx = 0;
    int cy = 0;
    map::GetActiveMap()->World2Cell(650, 100, cx, cy);
    EXPECT_EQ(effect->cellPos.x, cx);
    EXPECT_EQ(effect->cellPos.y, cy);
    EXPECT_TRUE(effect->stateFlag);
    // Placing it is the caller's step.
    EXPECT_FALSE(map::GetActiveMap()->GetLayer()->Contains(effect));
    delete effect;
}

// A failed Create yields null, one more delete notification and no SetCellPos, which shows that
// the result is checked before the effect gets a cell.
TEST_F(EffectsAndProgressTest, EffectTheEngineRefusesIsDestroyed) {
    sim::FailOperation("C3DMapEffect::Create");
    size_t notified = sim::NotifyDeleteCount();
    EXPECT_EQ(CreateMapEffect(C3_POS{0, 0}, "fx", false, false, false, 0), nullptr);
    EXPECT_EQ(sim::NotifyDeleteCount(), notified + 1);
    EXPECT_EQ(sim::CountEntries("IMapObj::SetCellPos"), 0u);
}

TEST_F(EffectsAndProgressTest, RotateAndScaleTakeExactlyThreeNumbers) {
    Lua3DMapEffect effect;
    SetGlobal("fx", &effect);
    LuaScriptMgr::GetInstance()->SetDebugEnabled(true);
    LuaResult r =
        Run("fx:RotateEffect(1.5, -2, 'anything')\n"
            "fx:ScaleEffect(1, 1, 1)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(effect.rotation[0], 1.5f);
    EXPECT_EQ(effect.rotation[1], -2.0f);
    const sim::Entry* scale = sim::LastEntry("C3DMapEffect::SetScale");
    ASSERT_NE(scale, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scale->args[i].AsDouble(), 1.0);  // no percent conversion

    // Two arguments are refused without raising a Lua error: r stays ok, rotation keeps 1.5 rather
    // than 3, and neither engine call is recorded. Clearing first removes the entries of the valid
    // calls above, which would spoil the zero counts.
    sim::ClearJournal();
    r = Run("fx:RotateEffect(3, 4); fx:ScaleEffect(2, 2)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(effect.rotation[0], 1.5f);
    EXPECT_EQ(sim::CountEntries("C3DMapEffect::Rotate"), 0u);
    EXPECT_EQ(sim::CountEntries("C3DMapEffect::SetScale"), 0u);
    EXPECT_NE(DebugLogText().find("check param num, expect num = 3"), std::string::npos);
}

// ---- screen effect ------------------------------------------------------------------

TEST_F(EffectsAndProgressTest, SetFrameByPercentPassesTheLowSixteenBits) {
    LuaScreen3DEffect effect;
    SetGlobal("fx", &effect);
    const struct {
        const char* call;
        int frame;
        // The percent is cut to a signed 16-bit value: 65541 - 65536 = 5, and 40000, above 32767,
        // becomes 40000 - 65536 = -25536. The frame passes unchanged.
        int percent;
    } cases[] = {
        {"fx:SetFrameByPercent('wing', 3, 65536 + 5)", 3, 5},
        {"fx:SetFrameByPercent('wing', -1, 40000)", -1, 40000 - 65536},
        {"fx:SetFrameByPercent('wing', 7, -2)", 7, -2},
    };
    for (const auto& c : cases) {
        sim::ClearJournal();
        ASSERT_TRUE(Run(c.call).ok) << c.call;
        const sim::Entry* set = sim::LastEntry("CMyGame3DEffectEx::SetFrameByPercent");
        ASSERT_NE(set, nullptr) << c.call;
        EXPECT_EQ(set->args[0].s, "wing");
        EXPECT_EQ(set->args[1].AsInt(), c.frame) << c.call;
        EXPECT_EQ(set->args[2].AsInt(), c.percent) << c.call;
        EXPECT_EQ(set->args[3].AsInt(), 100);
    }
    // A missing argument is dropped quietly with no engine call, while a string in place of the
    // frame number raises a Lua error.
    sim::ClearJournal();
    EXPECT_TRUE(Run("fx:SetFrameByPercent('wing', 3)").ok);
    EXPECT_EQ(sim::CountEntries("CMyGame3DEffectEx::SetFrameByPercent"), 0u);
    EXPECT_FALSE(Run("fx:SetFrameByPercent('wing', 'x', 3)").ok);
}

TEST_F(EffectsAndProgressTest, ClearTakesAnyArguments) {
    LuaScreen3DEffect effect;
    effect.Add("glow", 0, 0, 0, false);
    SetGlobal("fx", &effect);
    ASSERT_TRUE(Run("fx:Clear(1, 2, 3)").ok);
    EXPECT_EQ(sim::CountEntries("CScreen3DEffect::Clear"), 1u);
    ASSERT_TRUE(Run("fx:Clear()").ok);
    EXPECT_EQ(sim::CountEntries("CScreen3DEffect::Clear"), 2u);
}

// ---- progress bar ---------------------------------------------------------------------

class ProgressDrawTest : public EffectsAndProgressTest {
protected:
    // SetStyle('bar') selects the 200 by 16 section registered just before it; the widths and
    // positions expected below derive from that size.
    void SetUp() override {
        EffectsAndProgressTest::SetUp();
        sim::AddAnimation("ani/Control.ANI", "bar", {C3_POS{200, 16}});
        SetGlobal("bar", &bar);
        ASSERT_TRUE(Run("bar:SetStyle('bar')").ok);
    }
    // The last drawing of the bar, or null when it was not drawn.
    const sim::Entry* DrawOnce() {
        // Clearing first makes null mean that this call drew nothing. It also discards earlier
        // entries, so read a returned pointer before drawing again.
        sim::ClearJournal();
        bar.Draw();
        return sim::LastEntry("CAni::ShowEx");
    }
    LuaProgress bar;
};

TEST_F(ProgressDrawTest, FilledWidthFollowsThePercent) {
    const struct {
        // The width is the percent's share of the 200 pixel section: 37 gives 74. Zero and values
        // outside 0 to 100 draw nothing.
        int percent;
        bool drawn;
        int width;
    } cases[] = {
        {0, false, 0},    {1, true, 2},    {37, true, 74},
        {100, true, 200}, {101, false, 0}, {-5, false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Run("bar:SetProgressCur(" + std::to_string(c.percent) + ")").ok);
        const sim::Entry* show = DrawOnce();
        EXPECT_EQ(show != nullptr, c.drawn) << c.percent;
        if (show == nullptr) continue;
        EXPECT_EQ(show->target, sim::AnimationTarget("ani/Control.ANI", "bar"));
        EXPECT_EQ(show->args[0].AsInt(), 0);  // frame
        EXPECT_EQ(show->args[3]["left"].AsInt(), 0);
        EXPECT_EQ(show->args[3]["top"].AsInt(), 0);
        EXPECT_EQ(show->args[3]["right"].AsInt(), c.width) << c.percent;
        EXPECT_EQ(show->args[3]["bottom"].AsInt(), 16);
        EXPECT_EQ(show->args[4].AsInt(), c.width) << c.percent;
        EXPECT_EQ(show->args[5].AsInt(), 16);
        EXPECT_EQ(show->args[8].AsDouble(), 1.0);
    }
    // Below one pixel the bar still shows one.
    bar.current = 0.002f;
    // 0.002 of 200 is 0.4, which would truncate to no width at all.
    const sim::Entry* show = DrawOnce();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->args[4].AsInt(), 1);
}

TEST_F(ProgressDrawTest, BarIsCentredAndMovedByItsOffsets) {
    // Centring uses the full section size, not the filled half: x is (1024 - 200) / 2 = 412, not
    // 462, and y is 376.
    bar.current = 0.5f;
    const sim::Entry* show = DrawOnce();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->args[1].AsInt(), (1024 - 200) / 2);
    EXPECT_EQ(show->args[2].AsInt(), (768 - 16) / 2);
    // The vertical offset comes first: y becomes 376 + 30 = 406 and x becomes 412 - 50 = 362.
    bar.SetBarOffset(30, -50);  // down 30, left 50
    show = DrawOnce();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->args[1].AsInt(), (1024 - 200) / 2 - 50);
    EXPECT_EQ(show->args[2].AsInt(), (768 - 16) / 2 + 30);
}

// Offsets from the script and sizes from the animation data are any 32-bit
// numbers: the position wraps to 32 bits, as the engine's arithmetic does.
TEST_F(ProgressDrawTest, ExtremeOffsetsAndSizesWrapTo32Bits) {
    auto wrapped = [](int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); };
    constexpr int32_t kMin = INT32_MIN;
    constexpr int32_t kMax = INT32_MAX;
    const struct {
        int32_t vertical, horizontal, width, height;
    } cases[] = {
        {kMax, kMax, 200, 16},    {kMin, kMin, 200, 16},  {-2147483647, 5, 200, 16},
        {0, 0, kMin, kMin},       {kMax, kMin, kMin, 16}, {kMin, kMax, -2147483647, kMax},
        {kMax, kMax, kMax, kMax},
    };
    bar.current = 1.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.vertical << " " << c.horizontal << " " << c.width << " " << c.height);
        // Registering the section again gives it this case's size. The bar must be drawn even when
        // that width is negative.
        sim::AddAnimation("ani/Control.ANI", "bar", {C3_POS{c.width, c.height}});
        bar.SetBarOffset(c.vertical, c.horizontal);
        const sim::Entry* show = DrawOnce();
        ASSERT_NE(show, nullptr);
        // The difference wraps before it is halved: for a width of INT32_MIN, 1024 + 2147483648
        // wraps to -2147482624, and half of that is -1073741312. The offset is added afterwards
        // and the sum wraps once more.
        EXPECT_EQ(show->args[1].AsInt(),
                  wrapped(wrapped(int64_t{1024} - c.width) / 2 + int64_t{c.horizontal}));
        EXPECT_EQ(show->args[2].AsInt(),
                  wrapped(wrapped(int64_t{768} - c.height) / 2 + int64_t{c.vertical}));
    }
}

TEST_F(ProgressDrawTest, NoStyleOrNoSectionDrawsNothing) {
    // Half full, so the percent cannot be the reason why nothing is drawn; SetStyle itself accepts
    // a section that does not exist.
    bar.current = 0.5f;
    ASSERT_TRUE(Run("bar:SetStyle('missing')").ok);
    EXPECT_EQ(DrawOnce(), nullptr);
    ASSERT_TRUE(Run("bar:SetStyle('')").ok);
    EXPECT_EQ(DrawOnce(), nullptr);
    EXPECT_EQ(sim::CountEntries("CAni::ShowEx"), 0u);
}

TEST_F(ProgressDrawTest, SettersCheckTheirArguments) {
    LuaScriptMgr::GetInstance()->SetDebugEnabled(true);
    // The calls with a wrong count return no values and change nothing, so current stays at 40 /
    // 100 = 0.4.
    LuaResult r =
        Run("bar:SetProgressCur(40)\n"
            "assert(select('#', bar:SetProgressCur(1, 2)) == 0)\n"
            "assert(select('#', bar:SetStyle()) == 0)\n"
            // One result without a push: Lua hands back the argument.
            "assert(bar:SetStyle('bar') == 'bar')");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FLOAT_EQ(bar.current, 0.4f);
    EXPECT_EQ(bar.style, "bar");
    EXPECT_NE(DebugLogText().find("check param num, expect num = 1"), std::string::npos);
    // A wrong type, unlike a wrong count, raises a Lua error, and the value set earlier survives.
    r = Run("bar:SetProgressCur('half')");
    EXPECT_FALSE(r.ok);
    EXPECT_FLOAT_EQ(bar.current, 0.4f);
}

}  // namespace
