// The scene overlays: the skip hint and countdown, the wait bar and its
// label, the {fmt} formatting of their texts, and the host's per-frame
// drawing of the running scenes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <iterator>
#include <string>
#include <vector>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "presentation/LuaWnd.h"
#include "presentation/OverlayText.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

const char kGuiAni[] = "ani/Control.ani";  // the simulated interface's GuiAniFile
// The picture width given to the bar animation in SetUp. A finished wait must reach this width,
// and the expected widths in between are integer fractions of it.
constexpr int kBarWidth = 200;
// The simulated clock at the start of every scene test. It is well above zero, so a deadline can
// be put 5000 ms in the past without the unsigned time wrapping.
constexpr uint32_t kNow = 100000;

// In these entries args[0] and args[1] are the position and args[2] is the text. A frame with both
// overlays has the hint or countdown at index 0 and the wait label at index 1.
std::vector<const sim::Entry*> Texts() {
    return sim::FindEntries("ui::ShowText");
}

// The wait bar's ShowEx calls.
std::vector<const sim::Entry*> Bars() {
    std::vector<const sim::Entry*> bars;
    // The journal names an animation by its file and title together, so this key separates the
    // wait bar from other pictures drawn through the same CAni::ShowEx call.
    const std::string target = sim::AnimationTarget(kGuiAni, "PlotFunction_ProgrBarPic");
    for (const sim::Entry* entry : sim::FindEntries("CAni::ShowEx")) {
        if (entry->target == target) bars.push_back(entry);
    }
    return bars;
}

// Gives every test a scene that may be skipped, with layout and format texts in place. A test sets
// a deadline or a wait, calls Frame, then reads Texts and Bars, which describe that latest frame
// because Frame clears the journal before drawing.
class SceneDrawingTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        sim::SetTime(kNow);
        // The two-number texts hold an offset from the right edge of the 1024-pixel screen and a y
        // position. "300 40" puts the plain hint at x = 1024 - 300 = 724, y = 40. The others place
        // the countdown (506678), the bar with its floor (506679) and the label (506681).
        sim::SetGameText(100705, "300 40");
        sim::SetGameText(705920, "Esc skips");
        sim::SetGameText(705921, "Skip in {}");
        sim::SetGameText(506678, "100 50");
        sim::SetGameText(506679, "400 80");
        sim::SetGameText(506681, "380 100");
        sim::SetGameText(705922, "{} {} {} {}");
        sim::AddAnimation(kGuiAni, "PlotFunction_ProgrBarPic", {{kBarWidth, 16}});
        scene.canUseEsc = true;
    }

    // A wait of totalMs that started now with leftMs to go.
    void StartWait(uint32_t totalMs, uint32_t leftMs) {
        // The start is taken from the simulated clock, so a later sim::Advance shortens the time
        // to go without touching these fields.
        scene.allWaitTotal = totalMs;
        scene.allWaitLeft = leftMs;
        scene.allWaitStart = sim::NowMs();
    }

    // Draws one frame and returns the texts shown.
    std::vector<std::string> Frame() {
        // Clearing comes first so that counts and indexes into the journal cover one frame. It
        // also drops entries a test might still want, so those must be checked before the next
        // Frame.
        sim::ClearJournal();
        scene.ShowEscInfo();
        std::vector<std::string> texts;
        for (const sim::Entry* entry : Texts())
            texts.push_back(entry->args[2].s);
        return texts;
    }

    LuaSceneScript scene;
};

TEST_F(SceneDrawingTest, NothingIsDrawnWhileEscIsNotAllowed) {
    // Both a deadline and a wait are set, so an empty journal proves that this flag alone holds
    // back the countdown, the bar and the label.
    scene.canUseEsc = false;
    scene.escAllowedAt = kNow + 5000;
    StartWait(60000, 60000);
    Frame();
    EXPECT_TRUE(sim::JournalEntries().empty());
}

TEST_F(SceneDrawingTest, WithoutADelayThePlainHintIsShownFromTheRightEdge) {
    EXPECT_EQ(Frame(), std::vector<std::string>{"Esc skips"});
    const sim::Entry& hint = *Texts()[0];
    EXPECT_EQ(hint.args[0].AsInt(), 1024 - 300);
    EXPECT_EQ(hint.args[1].AsInt(), 40);
    EXPECT_EQ(hint.args[3].AsInt(), 1024);
    EXPECT_EQ(sim::CountEntries("ui::ShowGuiPicEx"), 0u);  // no wait: no bar
}

TEST_F(SceneDrawingTest, TheCountdownShowsWholeSecondsRoundedUp) {
    // The offset is signed and 64 bits wide so that a deadline already passed can be written as a
    // negative number. The expected x moves left by 8 pixels per digit: 99500 ms rounds up to 100,
    // three digits, giving 1024 - 24 - 100 = 900.
    struct Case {
        int64_t aheadMs;
        const char* shown;
        int x;
    };
    const Case cases[] = {
        {2500, "Skip in 3", 1024 - 8 - 100},    {1000, "Skip in 1", 1024 - 8 - 100},
        {1, "Skip in 1", 1024 - 8 - 100},       {0, "Skip in 0", 1024 - 8 - 100},
        {-5000, "Skip in 0", 1024 - 8 - 100},   {9000, "Skip in 9", 1024 - 8 - 100},
        {10000, "Skip in 10", 1024 - 16 - 100}, {99500, "Skip in 100", 1024 - 24 - 100},
    };
    for (const Case& c : cases) {
        scene.escAllowedAt = static_cast<uint32_t>(kNow + c.aheadMs);
        EXPECT_EQ(Frame(), std::vector<std::string>{c.shown}) << c.aheadMs;
        EXPECT_EQ(Texts()[0]->args[0].AsInt(), c.x) << c.aheadMs;
        EXPECT_EQ(Texts()[0]->args[1].AsInt(), 50);
        EXPECT_EQ(Texts()[0]->args[3].AsInt(), 400);
    }
}

TEST_F(SceneDrawingTest, TheWaitBarGrowsFromOnePixelAsTheWaitRunsOut) {
    // A deadline that has passed still selects the countdown, which stays at 0. The plain hint
    // belongs to a deadline of zero.
    scene.escAllowedAt = kNow - 1;
    StartWait(60000, 60000);

    // With all 60 s to go the width works out as 200 - 200 * 60 / 60 = 0 and is raised to 1. The
    // label holds minutes and seconds to go, then minutes and seconds in total.
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Skip in 0", "1 0 1 0"}));
    const sim::Entry* floor = sim::LastEntry("ui::ShowGuiPicEx");
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->args[0].s, kGuiAni);
    EXPECT_EQ(floor->args[1].s, "PlotFunction_ProgrBarFloorPic");
    EXPECT_EQ(floor->args[2].AsInt(), 1024 - 400);
    EXPECT_EQ(floor->args[3].AsInt(), 80);
    ASSERT_EQ(Bars().size(), 1u);
    EXPECT_EQ(Bars()[0]->args[1].AsInt(), 1024 - 400);
    EXPECT_EQ(Bars()[0]->args[2].AsInt(), 80);
    EXPECT_EQ(Bars()[0]->args[3].kind, sim::Value::kNull);  // the whole picture
    EXPECT_EQ(Bars()[0]->args[4].AsInt(), 1);
    EXPECT_EQ(Bars()[0]->args[5].AsInt(), 16);
    const sim::Entry& label = *Texts()[1];
    EXPECT_EQ(label.args[0].AsInt(), 1024 - 380);
    EXPECT_EQ(label.args[1].AsInt(), 100);

    sim::Advance(30000);
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Skip in 0", "0 30 1 0"}));
    ASSERT_EQ(Bars().size(), 1u);
    // Half of the wait is left, so the width is 200 - 200 * 30 / 60 = 100.
    EXPECT_EQ(Bars()[0]->args[4].AsInt(), kBarWidth - kBarWidth * 30 / 60);

    sim::Advance(30000);
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Skip in 0", "0 0 1 0"}));
    EXPECT_EQ(Bars()[0]->args[4].AsInt(), kBarWidth);
}

TEST_F(SceneDrawingTest, TheLabelGetsPlainIntegersAndTheFormatAddsZeros) {
    // 75 s to go splits into 1 minute 15 seconds and the 120 s total into 2 minutes 0 seconds. The
    // numbers reach the format unpadded, so leading zeros are the choice of the text data.
    StartWait(120000, 75000);
    EXPECT_EQ(Frame()[1], "1 15 2 0");

    sim::SetGameText(705922, "{:02}:{:02} / {:02}:{:02}");
    EXPECT_EQ(Frame()[1], "01:15 / 02:00");

    // Older text data with printf placeholders is repaired before use.
    sim::SetGameText(705922, "%d:%02d of %u:%u");
    EXPECT_EQ(Frame()[1], "1:15 of 2:0");
}

TEST_F(SceneDrawingTest, AWaitShorterThanASecondDrawsTheBarFull) {
    // The time to go rounds up to 1 second while the total rounds down to 0. The width formula
    // would divide by that zero total, so this case has to take the full picture width instead.
    StartWait(500, 500);
    EXPECT_EQ(Frame()[1], "0 1 0 0");
    ASSERT_EQ(Bars().size(), 1u);
    EXPECT_EQ(Bars()[0]->args[4].AsInt(), kBarWidth);
}

TEST_F(SceneDrawingTest, RoundingUpNeverMakesTheBarWiderThanItsPicture) {
    // 1.5 s: 2 whole seconds to go of a 1-second total.
    StartWait(1500, 1500);
    Frame();
    ASSERT_EQ(Bars().size(), 1u);
    // The formula gives 200 - 200 * 2 / 1 = -200 here. The negative result must be raised to 1 and
    // must not reach the drawing call as a huge unsigned width.
    EXPECT_EQ(Bars()[0]->args[4].AsInt(), 1);
}

TEST_F(SceneDrawingTest, WithoutTheBarAnimationOnlyTheFloorIsDrawn) {
    sim::RemoveAnimation(kGuiAni, "PlotFunction_ProgrBarPic");
    StartWait(60000, 30000);
    // The label is missing too: without the bar's picture the overlay stops after the floor, and
    // the hint is the one text left.
    EXPECT_EQ(Frame(), std::vector<std::string>{"Esc skips"});
    EXPECT_EQ(sim::CountEntries("ui::ShowGuiPicEx"), 1u);
    EXPECT_EQ(sim::CountEntries("CAni::ShowEx"), 0u);
}

// The layout texts are game data and may hold any 32-bit offsets: the
// positions counted from the right edge wrap to 32 bits.
TEST_F(SceneDrawingTest, ExtremeLayoutOffsetsWrapTo32Bits) {
    // The sum is made in 64 bits and then reduced modulo 2^32, so the expectation itself cannot
    // overflow. For an offset of -2147483647, 1024 + 2147483647 = 2147484671 becomes -2147482625.
    auto wrapped = [](int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); };
    const struct {
        const char* text;
        int64_t x;
    } cases[] = {
        {"-2147483647 5", -2147483647},
        {"-2147483648 -2147483648", INT32_MIN},
        {"2147483647 2147483647", INT32_MAX},
    };
    StartWait(60000, 60000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (unsigned id : {100705u, 506678u, 506679u, 506681u})
            sim::SetGameText(id, c.text);
        // Zero brings back the plain hint, since the previous round of the loop left a countdown
        // deadline behind.
        scene.escAllowedAt = 0;
        ASSERT_EQ(Frame().size(), 2u);
        EXPECT_EQ(Texts()[0]->args[0].AsInt(), wrapped(1024 - c.x));  // the plain hint
        const sim::Entry* floor = sim::LastEntry("ui::ShowGuiPicEx");
        ASSERT_NE(floor, nullptr);
        EXPECT_EQ(floor->args[2].AsInt(), wrapped(1024 - c.x));
        ASSERT_EQ(Bars().size(), 1u);
        EXPECT_EQ(Bars()[0]->args[1].AsInt(), wrapped(1024 - c.x));
        EXPECT_EQ(Texts()[1]->args[0].AsInt(), wrapped(1024 - c.x));  // the label

        // One second ahead gives a single digit, so the countdown adds 8 pixels to the wrapped
        // offset.
        scene.escAllowedAt = kNow + 1000;
        ASSERT_EQ(Frame().size(), 2u);
        EXPECT_EQ(Texts()[0]->args[0].AsInt(), wrapped(1024 - 8 - c.x));  // the countdown
    }
}

TEST_F(SceneDrawingTest, MissingOffsetTextsAreReportedAndDrawingGoesOn) {
    sim::RemoveGameText(506678);
    sim::RemoveGameText(506679);
    scene.escAllowedAt = kNow + 1000;
    StartWait(60000, 60000);
    EXPECT_EQ(Frame().size(), 2u);
    std::vector<const sim::Entry*> reports = sim::FindEntries("ReportError");
    // One report for each removed text. The frame goes on with offsets of 0, so the countdown
    // lands at 1024 - 8 and the bar starts at the right edge, 1024.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]->args[0].s, "sscanf_s source NULL !!!");
    EXPECT_NE(reports[0]->args[2].s.find("SceneDrawing"), std::string::npos);
    EXPECT_EQ(Texts()[0]->args[0].AsInt(), 1024 - 8);
    EXPECT_EQ(Texts()[0]->args[1].AsInt(), 0);
    EXPECT_EQ(Bars()[0]->args[1].AsInt(), 1024);
}

TEST_F(SceneDrawingTest, AMalformedFormatIsReportedAndTheFrameIsStillDrawn) {
    sim::SetGameText(705921, "Skip in {");
    sim::SetGameText(705922, "{} {} {:q} {}");
    scene.escAllowedAt = kNow + 1000;
    StartWait(60000, 60000);
    // Neither text was formatted before, so both are still empty, yet both are drawn and the bar
    // with them.
    EXPECT_EQ(Frame(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(sim::CountEntries("ReportException"), 2u);
    EXPECT_EQ(Bars().size(), 1u);
}

TEST_F(SceneDrawingTest, AFormatThatBreaksLaterLeavesThePreviousTextOnScreen) {
    scene.escAllowedAt = kNow + 3000;
    StartWait(60000, 60000);
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Skip in 3", "1 0 1 0"}));
    sim::SetGameText(705921, "Skip in {");
    sim::SetGameText(705922, "{} {} {:q} {}");
    sim::Advance(1000);
    // Working formats would now give "Skip in 2" and "0 59 1 0". The scene keeps its formatted
    // texts between frames and a failed format does not overwrite them, so the old values stay.
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Skip in 3", "1 0 1 0"}));
    EXPECT_EQ(sim::CountEntries("ReportException"), 2u);
}

TEST(FormatFmtTest, AFailureKeepsThePreviousText) {
    sim::ResetWorld();
    CMyString target("previous");
    // In order: an unclosed field, a lone closing brace, manual mixed with automatic numbering, a
    // string type for an integer, and more fields than the two arguments.
    const char* malformed[] = {"{", "}", "{0} {}", "{:s}", "{} {} {}"};
    for (const char* format : malformed) {
        overlay::FormatFmt(target, format, 1, 2u);
        EXPECT_EQ(target.str(), "previous") << format;
    }
    EXPECT_EQ(sim::CountEntries("ReportException"), std::size(malformed));

    // A null format empties the target, unlike a malformed one, which leaves it as it was.
    overlay::FormatFmt(target, nullptr, 1);
    EXPECT_EQ(target.str(), "");
    overlay::FormatFmt(target, "{}-{}", -3, 4u);
    EXPECT_EQ(target.str(), "-3-4");
}

TEST(FormatFmtTest, TheResultIsCutTo4095Bytes) {
    sim::ResetWorld();
    CMyString target;
    const std::string longText(5000, 'x');
    overlay::FormatFmt(target, "{}", longText);
    EXPECT_EQ(target.str(), std::string(4095, 'x'));
}

// Huge field widths from the game text: the result is what the whole
// formatting would give, cut to 4095 bytes, whatever the width asks for.
TEST(FormatFmtTest, HugeWidthsGiveTheCutResult) {
    sim::ResetWorld();
    // Every format gets the arguments 7 and 100000000. Where padding comes before the number, the
    // 7 lies past the cut and only fill remains. With "ab" in front, two letters, the 7 and 4092
    // fill characters make up 4095.
    struct Case {
        const char* format;
        std::string expected;
    } cases[] = {
        {"{:>100000000}", std::string(4095, ' ')},
        {"{:<100000000}", "7" + std::string(4094, ' ')},
        {"{:^100000000}", std::string(4095, ' ')},
        {"{:*>2147483647}", std::string(4095, '*')},
        {"{:0100000000}", std::string(4095, '0')},
        {"{:>{}}", std::string(4095, ' ')},  // the width from the second argument
        {"ab{:x<100000000}cd", "ab7" + std::string(4092, 'x')},
        {"{:>100000000}{:q}", std::string(4095, ' ')},  // the cut comes first
    };
    for (const Case& c : cases) {
        CMyString target("previous");
        overlay::FormatFmt(target, c.format, 7, 100000000);
        EXPECT_EQ(target.str(), c.expected) << c.format;
    }
    EXPECT_EQ(sim::CountEntries("ReportException"), 0u);

    // Below the cut nothing changes: widths the text can show, and errors.
    CMyString target("previous");
    overlay::FormatFmt(target, "[{:>6}|{:<4}|{:^5}]", 7, 8, 9);
    EXPECT_EQ(target.str(), "[     7|8   |  9  ]");
    // Ten characters stay far below the cut, so the broken second field is reached and reported,
    // and the target keeps the line from before. In the table above the same field lies behind the
    // cut and goes unnoticed.
    overlay::FormatFmt(target, "{:>10}{:q}", 7);
    EXPECT_EQ(target.str(), "[     7|8   |  9  ]");
    EXPECT_EQ(sim::CountEntries("ReportException"), 1u);
    overlay::FormatFmt(target, "{:>99999999999}", 7);  // beyond the formatter's numbers
    EXPECT_EQ(sim::CountEntries("ReportException"), 2u);
}

// The work is bounded by the cut, not by the width: formatting a width of a
// gigabyte does not make the process grow by anything near that.
TEST(FormatFmtTest, AHugeWidthIsNotFormattedInFull) {
    sim::ResetWorld();
    rusage before{};
    // ru_maxrss is a high-water mark, so a large buffer would show up in the difference even if it
    // were freed before the second reading.
    getrusage(RUSAGE_SELF, &before);
    CMyString target;
    for (const char* format : {"{:>1073741824}", "{:<{}}", "{:^{}}"}) {
        // The second argument supplies the width for the nested "{}" formats. The first format
        // carries its own width and leaves the argument unused.
        overlay::FormatFmt(target, format, 5, 1073741824);
        EXPECT_EQ(target.str().size(), 4095u) << format;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

// ---- the host's drawing of its scenes -------------------------------------------

TEST_F(SceneDrawingTest, ShowScenesDrawsTheTalkWindowsOfRunningScenesOnly) {
    const char* lines[] = {"running", "finished", "also running"};
    for (const char* line : lines) {
        auto* running = new LuaSceneScript();
        running->talkWnd = new LuaWnd();
        running->talkWnd->Open(1, line, 5000, 0, 0, 0, 0, 0, nullptr);
        host->scenes.push_back(running);
    }
    // State 0 is a running scene. Ending the middle one shows that drawing passes over it and
    // still reaches the scene behind it.
    host->scenes[1]->state = 1;
    sim::ClearJournal();
    host->ShowScenes();
    std::vector<std::string> texts;
    for (const sim::Entry* entry : Texts())
        texts.push_back(entry->args[2].s);
    EXPECT_EQ(texts, (std::vector<std::string>{"running", "also running"}));
}

TEST_F(SceneDrawingTest, ShowEffectsDrawsTheScreenEffectsInOrderThenTheProgressBar) {
    auto* first = new LuaScreen3DEffect();
    auto* second = new LuaScreen3DEffect();
    auto* bar = new LuaProgress();
    sim::AddAnimation("ani/Control.ANI", "Bar", {{100, 10}});
    bar->style = "Bar";
    bar->current = 0.5f;
    // The list order is the reverse of the order of creation, so the check can tell drawing by
    // list position from drawing by age.
    scene.screenEffects = {second, first};
    scene.progress = bar;

    sim::ClearJournal();
    scene.ShowEffects();
    std::vector<std::string> drawn;
    for (const sim::Entry& entry : sim::JournalEntries()) {
        // Other journal entries are left out, so the comparison covers just the order of the
        // effects and the bar.
        if (entry.op == "CScreen3DEffect::Show" || entry.op == "CAni::ShowEx") {
            drawn.push_back(entry.op + " " + entry.target);
        }
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "CScreen3DEffect::Show " + second->JournalName(),
                         "CScreen3DEffect::Show " + first->JournalName(),
                         "CAni::ShowEx " + sim::AnimationTarget("ani/Control.ANI", "Bar")}));
}

// The fixture's scene has no talk window, effects or progress bar here, and both calls must cope
// with that without recording anything.
TEST_F(SceneDrawingTest, ShowTalkWndWithoutAWindowDrawsNothing) {
    sim::ClearJournal();
    scene.ShowTalkWnd();
    scene.ShowEffects();
    EXPECT_TRUE(sim::JournalEntries().empty());
}

}  // namespace
