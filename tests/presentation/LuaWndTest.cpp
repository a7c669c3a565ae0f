// The talk window: expiry, both styles' layout, the kept name and the report
// for missing layout texts, checked through the journal of drawing calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "presentation/LuaWnd.h"
#include "support/LuaTestUtil.h"

namespace {

const char kControlAni[] = "ani/Control.Ani";
const char kFaceAni[] = "ani/NpcFace.Ani";

// Where and how large one animation was drawn, taken from a ShowEx entry.
struct Drawn {
    int x, y, width, height;
};

// The ShowEx calls made on one animation.
std::vector<Drawn> ShowExOn(const std::string& file, const std::string& section) {
    std::vector<Drawn> drawn;
    // The journal names an animation by its file and section together, so frame and face are told
    // apart by this target.
    const std::string target = sim::AnimationTarget(file, section);
    for (const sim::Entry* entry : sim::FindEntries("CAni::ShowEx")) {
        if (entry->target != target) continue;
        // Arguments 1 and 2 are the position, 4 and 5 the drawn size. Argument 3, left out here,
        // is the source rectangle.
        drawn.push_back(
            {static_cast<int>(entry->args[1].AsInt()), static_cast<int>(entry->args[2].AsInt()),
             static_cast<int>(entry->args[4].AsInt()), static_cast<int>(entry->args[5].AsInt())});
    }
    return drawn;
}

// Reads the journal as it stands, so it finds the texts drawn since the last clear, in drawing
// order.
std::vector<const sim::Entry*> Texts() {
    return sim::FindEntries("ui::ShowText");
}

// A position as the engine's 32-bit arithmetic leaves it: the low 32 bits.
int32_t Wrapped(int64_t value) {
    // Going through the unsigned type drops the upper bits without signed overflow: 2147483648
    // becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

class LuaWndTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // A clock that is not zero lets a test tell the time of opening, 10000, from the 0 of a
        // closed window.
        sim::SetTime(10000);
        // These are the natural sizes. They differ from the sizes drawn in the tests, so
        // stretching shows.
        sim::AddAnimation(kControlAni, "DialogNorMsg", {{400, 100}});
        sim::AddAnimation(kFaceAni, "Face7", {{90, 110}});
    }

    LuaWnd wnd;
};

TEST_F(LuaWndTest, ShowsUntilTheDurationEndsThenStaysClosed) {
    // After the face number, the text and the duration come the box offset, the frame size, the
    // style and the name.
    wnd.Open(7, "hello", 3000, 0, 0, 0, 0, 0, nullptr);
    // The last millisecond in which the window is still drawn; at exactly 3000 it is closed.
    sim::Advance(2999);
    wnd.Show();
    EXPECT_EQ(Texts().size(), 1u);

    sim::Advance(1);  // 3000 ms after the open
    sim::ClearJournal();
    wnd.Show();
    EXPECT_TRUE(sim::JournalEntries().empty());
    // Expiry is noticed by Show itself, which zeroes both values. A duration of zero means closed,
    // so later calls draw nothing however far the clock moves.
    EXPECT_EQ(wnd.duration, 0u);
    EXPECT_EQ(wnd.startTime, 0u);

    sim::Advance(100000);
    wnd.Show();
    EXPECT_TRUE(sim::JournalEntries().empty());
}

TEST_F(LuaWndTest, ZeroDurationAndEmptyTextDrawNothing) {
    wnd.Open(7, "hello", 0, 0, 0, 0, 0, 0, nullptr);
    wnd.Show();
    EXPECT_TRUE(sim::JournalEntries().empty());

    // Without a text neither the frame nor the face is drawn, but the time keeps running.
    wnd.Open(7, "", 5000, 0, 0, 0, 0, 0, nullptr);
    wnd.Show();
    EXPECT_TRUE(sim::JournalEntries().empty());
    EXPECT_EQ(wnd.duration, 5000u);  // still open, only empty
}

TEST_F(LuaWndTest, NpcStyleWithASizeSquaresTheFaceAtTheFrameEnd) {
    // A frame of 600 by 150 is centred on the 1024 wide screen at (1024 - 600) / 2 = 212 and
    // stands on the bottom edge at 768 - 150 = 618.
    wnd.Open(7, "hello", 3000, 0, 0, 600, 150, 0, nullptr);
    wnd.Show();

    std::vector<Drawn> frame = ShowExOn(kControlAni, "DialogNorMsg");
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].x, 212);
    EXPECT_EQ(frame[0].y, 618);
    EXPECT_EQ(frame[0].width, 600);
    EXPECT_EQ(frame[0].height, 150);
    const sim::Entry* frameEntry = sim::FindEntries("CAni::ShowEx")[0];
    // The source rectangle is the whole natural image, 400 by 100, which is stretched to the
    // frame's size.
    EXPECT_EQ(frameEntry->args[3]["right"].AsInt(), 400);
    EXPECT_EQ(frameEntry->args[3]["bottom"].AsInt(), 100);

    std::vector<Drawn> face = ShowExOn(kFaceAni, "Face7");
    ASSERT_EQ(face.size(), 1u);
    // The face becomes a square with the frame's height as its side and ends where the frame ends:
    // 212 + 600 - 150 = 662.
    EXPECT_EQ(face[0].x, 662);
    EXPECT_EQ(face[0].y, 618);
    EXPECT_EQ(face[0].width, 150);
    EXPECT_EQ(face[0].height, 150);

    ASSERT_EQ(Texts().size(), 1u);
    // The reference stays good after the temporary vector is gone, because its elements point to
    // the journal's entries.
    const sim::Entry& text = *Texts()[0];
    EXPECT_EQ(text.args[0].AsInt(), 212);
    EXPECT_EQ(text.args[1].AsInt(), 618);
    EXPECT_EQ(text.args[2].s, "hello");
    // This value follows from the font size and not from the frame's width of 600.
    EXPECT_EQ(text.args[3].AsInt(), sim::Screen().fontSize * 5 / 2);
}

TEST_F(LuaWndTest, NpcStyleWithoutASizeUsesTheDefaultFrameAndTheNaturalFace) {
    // The size counts only if both parts are non-zero. With width 0 the height of 200 is ignored
    // as well, and the default frame of 500 by 128 is used.
    wnd.Open(7, "hi", 3000, 10, -20, 0, 200, 0, nullptr);
    wnd.Show();

    std::vector<Drawn> frame = ShowExOn(kControlAni, "DialogNorMsg");
    ASSERT_EQ(frame.size(), 1u);
    // The box offset is added to the centred position: 10 + 262 = 272, and 768 - 20 - 128 = 620.
    EXPECT_EQ(frame[0].x, 10 + (1024 - 500) / 2);
    EXPECT_EQ(frame[0].y, 768 - 20 - 128);
    EXPECT_EQ(frame[0].width, 500);
    EXPECT_EQ(frame[0].height, 128);

    std::vector<Drawn> face = ShowExOn(kFaceAni, "Face7");
    ASSERT_EQ(face.size(), 1u);
    // Without a given size the face keeps its natural 90 by 110 and is still set against the
    // frame's right end: 272 + 500 - 90 = 682.
    EXPECT_EQ(face[0].x, frame[0].x + 500 - 90);
    EXPECT_EQ(face[0].y, frame[0].y);
    EXPECT_EQ(face[0].width, 90);
    EXPECT_EQ(face[0].height, 110);
}

TEST_F(LuaWndTest, NpcStyleFallsBackToTheDefaultFaceAndLeavesOutWhatIsMissing) {
    // Each part is optional on its own: a missing frame stops neither the face nor the text, and
    // the layout still reckons with the default frame.
    sim::RemoveAnimation(kControlAni, "DialogNorMsg");
    sim::SetDefaultFaceAni({{70, 80}});
    wnd.Open(8, "hi", 3000, 0, 0, 0, 0, 0, nullptr);  // no "Face8" section
    wnd.Show();

    std::vector<const sim::Entry*> shown = sim::FindEntries("CAni::ShowEx");
    ASSERT_EQ(shown.size(), 1u);  // the face only: no dialog frame
    // The default face is 70 wide, so it starts at 262 + 500 - 70 = 692.
    EXPECT_EQ(shown[0]->args[1].AsInt(), 262 + 500 - 70);
    EXPECT_EQ(shown[0]->args[4].AsInt(), 70);
    EXPECT_EQ(Texts().size(), 1u);

    sim::ClearDefaultFaceAni();
    sim::ClearJournal();
    wnd.Show();
    EXPECT_EQ(sim::CountEntries("CAni::ShowEx"), 0u);
    EXPECT_EQ(Texts().size(), 1u);  // the text is still drawn
}

// The script's box offsets and frame size are any 32-bit numbers: the frame,
// the face and the text wrap around the 32-bit coordinates.
TEST_F(LuaWndTest, NpcStyleWrapsExtremeOffsetsAndSizes) {
    // The sizes are unsigned but are drawn as signed values, so 0x80000000 acts as -2147483648 and
    // 0xFFFFFFFF as -1.
    const struct {
        int32_t boxX, boxY;
        uint32_t width, height;
    } cases[] = {
        {kMax, kMax, 600, 150},           {kMin, kMin, 600, 150},
        {-2147483647, 5, 0, 0},           {kMax, kMin, 0x80000000u, 0x80000000u},
        {0, 0, 0xFFFFFFFFu, 0x7FFFFFFFu}, {kMin, kMax, 0x7FFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.boxX << " " << c.boxY << " " << c.width << " " << c.height);
        wnd.Open(7, "hello", 3000, c.boxX, c.boxY, c.width, c.height, 0, nullptr);
        // The window is reused for all cases, so the entries of the previous round have to go.
        sim::ClearJournal();
        wnd.Show();
        const bool sized = c.width != 0 && c.height != 0;
        const int32_t w = sized ? static_cast<int32_t>(c.width) : 500;
        const int32_t h = sized ? static_cast<int32_t>(c.height) : 128;
        // The difference wraps before it is halved, and the order matters. For width 0x80000000,
        // 1024 + 2147483648 wraps to -2147482624, and half of that is -1073741312.
        const int32_t x = Wrapped(c.boxX + int64_t{Wrapped(int64_t{1024} - w) / 2});
        const int32_t y = Wrapped(int64_t{768} + c.boxY - h);

        std::vector<Drawn> frame = ShowExOn(kControlAni, "DialogNorMsg");
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].x, x);
        EXPECT_EQ(frame[0].y, y);
        std::vector<Drawn> face = ShowExOn(kFaceAni, "Face7");
        ASSERT_EQ(face.size(), 1u);
        // With a given size the face is a square of the frame's height, otherwise it has its
        // natural width of 90.
        const int32_t faceWidth = sized ? static_cast<int32_t>(c.height) : 90;
        EXPECT_EQ(face[0].x, Wrapped(int64_t{x} + w - faceWidth));
        EXPECT_EQ(face[0].y, y);
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(Texts()[0]->args[0].AsInt(), x);
        EXPECT_EQ(Texts()[0]->args[1].AsInt(), y);
    }
}

// Null and an empty name differ: null leaves the stored name alone, while "" replaces it. The text
// is replaced in both cases.
TEST_F(LuaWndTest, AnOpenWithoutANameKeepsThePreviousName) {
    wnd.Open(1, "first", 3000, 0, 0, 0, 0, 2, "Ann");
    wnd.Open(1, "second", 3000, 0, 0, 0, 0, 2, nullptr);
    EXPECT_EQ(wnd.name, "Ann");
    EXPECT_EQ(wnd.text, "second");
    wnd.Open(1, "third", 3000, 0, 0, 0, 0, 2, "");
    EXPECT_EQ(wnd.name, "");
}

TEST_F(LuaWndTest, OpenResetsTheTextPositionThatOpenOffsetSets) {
    // Nearly all values differ from one another, so two swapped arguments would show up.
    wnd.OpenOffset(30, 40, 1, "a", 3000, 5, 6, 7, 8, 9, "Bo");
    EXPECT_EQ(wnd.textX, 30);
    EXPECT_EQ(wnd.textY, 40);
    EXPECT_EQ(wnd.boxX, 5);
    EXPECT_EQ(wnd.boxY, 6);
    EXPECT_EQ(wnd.width, 7u);
    EXPECT_EQ(wnd.height, 8u);
    EXPECT_EQ(wnd.style, 9u);
    EXPECT_EQ(wnd.startTime, 10000u);
    // Open has no text position of its own, so it has to clear the one left by OpenOffset.
    // Otherwise the next text would appear shifted.
    wnd.Open(1, "b", 3000, 5, 6, 7, 8, 9, nullptr);
    EXPECT_EQ(wnd.textX, 0);
    EXPECT_EQ(wnd.textY, 0);
}

// Set-up for style 2, which draws a panel with a portrait, an optional name line and the text. Its
// layout comes partly from game texts.
class PlayerStyleTest : public LuaWndTest {
protected:
    void SetUp() override {
        LuaWndTest::SetUp();
        // Twice the layout size: the anchor (100, 200) scales to (200, 400).
        sim::Screen().width = 2048;
        sim::Screen().height = 1536;
        // Text 100430 is the portrait's offset, 100431 the name's offset and 100531 the format of
        // the name line. The tests replace or remove them one by one.
        sim::SetGameText(100430, "10 20");
        sim::SetGameText(100431, "5 6");
        sim::SetGameText(100531, "Name: %s");
    }
};

TEST_F(PlayerStyleTest, PortraitAndNameMoveByThePortraitOffsetButTheTextDoesNot) {
    // The portrait is stored under (3 + 1) * 10000 + 2 = 40002, where 3 is the number the window
    // is opened with.
    sim::AddPortrait((3 + 1) * 10000 + 2);
    wnd.OpenOffset(30, 40, 3, "line", 3000, 100, 200, 250, 0, 2, "Ann");
    wnd.Show();

    const sim::Entry* panel = sim::LastEntry("ui::ShowGuiPic");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->args[0].s, "Tasksystem_PlayerPic");
    EXPECT_EQ(panel->args[1].AsInt(), 200);
    EXPECT_EQ(panel->args[2].AsInt(), 400);

    const sim::Entry* portrait = sim::LastEntry("GameInterface::ShowPortrait");
    ASSERT_NE(portrait, nullptr);
    EXPECT_EQ(portrait->args[0].AsInt(), 40002);
    // The portrait's offset is added after the anchor is scaled: 200 + 10 and 400 + 20. The offset
    // itself is not doubled.
    EXPECT_EQ(portrait->args[2].AsInt(), 210);
    EXPECT_EQ(portrait->args[3].AsInt(), 420);
    // With a portrait at hand the fallback animation is not drawn.
    EXPECT_EQ(sim::CountEntries("CAni::ShowAni"), 0u);

    ASSERT_EQ(Texts().size(), 2u);
    const sim::Entry& nameLine = *Texts()[0];
    EXPECT_EQ(nameLine.args[2].s, "Name: Ann");
    // The name line adds its own offset and the portrait's to the anchor: 5 - 18 + 10 + 200 = 197
    // across and 6 + 20 + 400 = 426 down.
    EXPECT_EQ(nameLine.args[0].AsInt(), 5 - 6 * 3 + 10 + 200);
    EXPECT_EQ(nameLine.args[1].AsInt(), 6 + 20 + 400);
    EXPECT_EQ(nameLine.args[3].AsInt(), 2048);

    const sim::Entry& text = *Texts()[1];
    EXPECT_EQ(text.args[2].s, "line");
    // The text adds its own unscaled offset to the anchor, giving 230 and 440. The portrait's 10
    // and 20 are not in it.
    EXPECT_EQ(text.args[0].AsInt(), 30 + 200);
    EXPECT_EQ(text.args[1].AsInt(), 40 + 400);
    EXPECT_EQ(text.args[3].AsInt(), 250);
    EXPECT_EQ(sim::CountEntries("ReportError"), 0u);
}

// Layout texts from the game data and the script's offsets are any 32-bit
// numbers; their sums wrap to 32 bits.
TEST_F(PlayerStyleTest, ExtremeOffsetsWrapTo32Bits) {
    sim::AddPortrait((3 + 1) * 10000 + 2);
    const struct {
        const char* portraitOffset;
        const char* nameOffset;
        int32_t textX, textY, boxX, boxY;
    } cases[] = {
        {"-2147483647 5", "5 -2147483647", kMax, kMin, -100, 100},
        {"2147483647 2147483647", "2147483647 2147483647", kMax, kMax, 100, 200},
        {"-2147483648 -2147483648", "-2147483648 -2147483648", kMin, kMin, -1, -1},
        {"0 0", "0 0", kMax, kMax, 1073741823, 1073741823},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portraitOffset);
        sim::SetGameText(100430, c.portraitOffset);
        sim::SetGameText(100431, c.nameOffset);
        // The test parses the same texts itself, and both numbers must be read before they are
        // used in the expected sums.
        int ox = 0, oy = 0, nx = 0, ny = 0;
        ASSERT_EQ(std::sscanf(c.portraitOffset, "%d %d", &ox, &oy), 2);
        ASSERT_EQ(std::sscanf(c.nameOffset, "%d %d", &nx, &ny), 2);
        wnd.OpenOffset(c.textX, c.textY, 3, "line", 3000, c.boxX, c.boxY, 250, 0, 2, "Ann");
        sim::ClearJournal();
        wnd.Show();
        // The anchor scales to twice the layout size (the screen is 2048 wide).
        const int32_t px = Wrapped(int64_t{c.boxX} * 2);
        // The anchors are chosen so that doubling still fits: 1073741823 * 2 = 2147483646. The
        // wrapping comes from the offsets added afterwards.
        const int32_t py = Wrapped(int64_t{c.boxY} * 2);

        const sim::Entry* portrait = sim::LastEntry("GameInterface::ShowPortrait");
        ASSERT_NE(portrait, nullptr);
        EXPECT_EQ(portrait->args[2].AsInt(), Wrapped(int64_t{px} + ox));
        EXPECT_EQ(portrait->args[3].AsInt(), Wrapped(int64_t{py} + oy));
        ASSERT_EQ(Texts().size(), 2u);
        EXPECT_EQ(Texts()[0]->args[0].AsInt(), Wrapped(int64_t{nx} - 6 * 3 + ox + px));
        EXPECT_EQ(Texts()[0]->args[1].AsInt(), Wrapped(int64_t{ny} + oy + py));
        // In the last case 2147483647 + 2147483646 = 4294967293, which wraps to -3.
        EXPECT_EQ(Texts()[1]->args[0].AsInt(), Wrapped(int64_t{c.textX} + px));
        EXPECT_EQ(Texts()[1]->args[1].AsInt(), Wrapped(int64_t{c.textY} + py));
    }
}

TEST_F(PlayerStyleTest, EveryTextLineHasTheSameTrailingValues) {
    wnd.Open(3, "line", 3000, 0, 0, 0, 0, 2, "Ann");
    wnd.Show();
    ASSERT_EQ(Texts().size(), 2u);
    // The first four arguments are position, text and a width-like value that varies. Those after
    // them must be the same for the name line and the text.
    const std::vector<int64_t> trailing = {0, 0, -1, 0, 0, 0, 0, -1, 1, 0, 1, 0, 0};
    for (const sim::Entry* text : Texts()) {
        // Checked first, because the loop reads the arguments by index.
        ASSERT_EQ(text->args.size(), 4 + trailing.size());
        for (size_t n = 0; n < trailing.size(); ++n) {
            EXPECT_EQ(text->args[4 + n].AsInt(), trailing[n]) << "argument " << 4 + n;
        }
    }
}

TEST_F(PlayerStyleTest, AMissingPortraitFallsBackToThePortraitAnimation) {
    // No portrait is added in this test, only the animation for the same numbers, which is drawn
    // at the portrait's place: 210 and 420.
    sim::AddPortraitAni(3, 2, {{64, 64}});
    wnd.Open(3, "line", 3000, 100, 200, 0, 0, 2, nullptr);
    wnd.Show();
    const sim::Entry* ani = sim::LastEntry("CAni::ShowAni");
    ASSERT_NE(ani, nullptr);
    EXPECT_EQ(ani->args[0].AsInt(), 1);
    EXPECT_EQ(ani->args[1].AsInt(), 210);
    EXPECT_EQ(ani->args[2].AsInt(), 420);
    // Without a name there is no name line.
    EXPECT_EQ(Texts().size(), 1u);
}

TEST_F(PlayerStyleTest, MissingLayoutTextsAreReportedAndCountAsZero) {
    sim::RemoveGameText(100430);
    sim::RemoveGameText(100431);
    sim::RemoveGameText(100531);
    wnd.Open(3, "line", 3000, 100, 200, 0, 0, 2, "Ann");
    wnd.Show();

    std::vector<const sim::Entry*> reports = sim::FindEntries("ReportError");
    // Only the two offsets are reported, since they are parsed for numbers. The missing format of
    // the name line just leaves that line empty.
    ASSERT_EQ(reports.size(), 2u);
    for (const sim::Entry* report : reports) {
        EXPECT_EQ(report->args[0].s, "sscanf_s source NULL !!!");
        EXPECT_GT(report->args[1].AsInt(), 0);
        EXPECT_NE(report->args[2].s.find("LuaWnd"), std::string::npos);
        EXPECT_EQ(report->args[3].s, "");
    }
    const sim::Entry* portrait = sim::LastEntry("GameInterface::ShowPortrait");
    ASSERT_NE(portrait, nullptr);
    // With the offset counted as zero, the portrait sits right on the scaled anchor.
    EXPECT_EQ(portrait->args[2].AsInt(), 200);
    EXPECT_EQ(portrait->args[3].AsInt(), 400);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0]->args[2].s, "");  // the name line without its text
    // The line is still drawn and placed, at -18 + 200 = 182, although its text is empty.
    EXPECT_EQ(Texts()[0]->args[0].AsInt(), -6 * 3 + 200);
}

TEST_F(PlayerStyleTest, ANameLineAskingForMoreThanTheNameIsNotFormatted) {
    // Only the name is there to be filled in. Formatting would need a number and a second string
    // that nobody passes, so the line stays empty and the report carries the format.
    sim::SetGameText(100531, "%s has %d coins %s");
    wnd.Open(3, "line", 3000, 0, 0, 0, 0, 2, "Ann");
    wnd.Show();
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0]->args[2].s, "");
    const sim::Entry* report = sim::LastEntry("ReportError");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args[3].s, "%s has %d coins %s");

    // A doubled percent sign takes no argument, and width and precision are allowed: the name is
    // cut to 3 characters and padded to 8, which puts five spaces after "Ann".
    sim::SetGameText(100531, "100%% %-8.3s!");
    sim::ClearJournal();
    // The window is not opened again, so the format must be read at each Show.
    wnd.Show();
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0]->args[2].s, "100% Ann     !");
}

}  // namespace
