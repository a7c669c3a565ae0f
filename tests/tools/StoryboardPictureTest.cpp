// A storyboard picture drawn from a hand-made frame: the things the demo does
// not show (marks, hidden and walking roles, a dark screen beyond 100, odd
// texts) are drawn and named, and texts are escaped for XML.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "tools/ToolTestUtil.h"
#include "tools/scene_player/StoryboardPicture.h"

namespace {

player::Picture SmallFrame() {
    player::Picture p;
    p.t = 1500;
    p.frame = 45;
    p.screenWidth = 800;
    p.screenHeight = 600;
    p.fontSize = 12;
    p.steps = "scene.lua: step 2";
    player::Drawn text;
    text.kind = player::Drawn::kTalkText;
    text.x = 10;
    text.y = 20;
    text.w = 60;  // ten bytes a line at font size 12
    text.text = "one two three four";
    p.drawn.push_back(text);
    player::Drawn progress;
    progress.kind = player::Drawn::kProgress;
    progress.x = 100;
    progress.y = 300;
    progress.w = 50;
    progress.h = 10;
    progress.label = "Bar";
    progress.fill = 0.25;
    p.drawn.push_back(progress);
    p.buttons.push_back({1, 600, 500, 100, 30, "Go"});
    p.dark = true;
    p.shade = 150;
    p.shaking = true;
    p.map.hasHero = true;
    p.map.hero = {"Hero", 7, 10, 1, 2, true, false, 0, 0, ""};
    p.map.roles.push_back({"Walker", 4002000002u, 1000, 2, 2, true, true, 3, 4, ""});
    p.map.roles.push_back({"Ghost", 12, 11, 0, 1, false, false, 0, 0, ""});
    p.map.things.push_back({"effect", "petals", 4, 4});
    p.map.marks.emplace_back(5, 6);
    return p;
}

TEST(StoryboardPicture, DrawsAndNamesEverything) {
    const std::string svg = player::PictureSvg(SmallFrame());
    const char* const expected[] = {
        "width=\"1260\" height=\"",  // screen, gap, map
        ">one two<",
        ">three four<",  // wrapped at the text's width
        "progress bar: Bar 25%",
        "width=\"200\" height=\"10\"",  // the whole bar: 50 / 0.25
        ">Go<",
        "button, slot 1",
        ">dark screen 150<",
        "fill-opacity=\"0.75\"",  // levels above 100 count as 100
        ">screen shake<",
        "hero Hero #7 at (1, 2)",
        "Walker #4002000002 at (2, 2), going to (3, 4)",
        "Ghost #12 at (0, 1), hidden",
        "map effect petals at (4, 4)",
        "mark at (5, 6)",
        "1500 ms, frame 45",
        "scene.lua: step 2",
    };
    for (const char* part : expected)
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    EXPECT_EQ(CountOf(svg, "<svg "), 1u);
    EXPECT_EQ(CountOf(svg, "</svg>"), 1u);
}

TEST(StoryboardPicture, TextsAreEscapedForXml) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a < b & \"c\" > 'd'", "a &lt; b &amp; &quot;c&quot; &gt; &#39;d&#39;"},
        {"caf\xc3\xa9 \xe2\x9c\xb6", "caf\xc3\xa9 \xe2\x9c\xb6"},  // well-formed UTF-8 stays
        {"bad \xff byte, cut \xe2\x9c", "bad ? byte, cut ??"},     // malformed bytes do not
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong ??, surrogate ???"},
        {"bell\a tab\t", "bell  tab\t"},  // control characters are not XML
    };
    for (const auto& c : cases)
        EXPECT_EQ(player::XmlEscape(c.text), c.escaped) << c.text;

    player::Picture p = SmallFrame();
    p.drawn[0].text = "<script>&";
    p.drawn[0].w = 0;
    p.buttons[0].text = "\xff";
    const std::string svg = player::PictureSvg(p);
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;&amp;"), std::string::npos);
    EXPECT_EQ(svg.find('\xff'), std::string::npos);
}

}  // namespace

// The map's drawing work follows the picture, not the coordinates: roles at
// the ends of the integer range make a picture of ordinary size, with the
// far-off ones drawn as markers at the map's edge and still named.
TEST(StoryboardPicture, FarOffRolesStayMarkersAtTheEdge) {
    const struct {
        int x;
        int y;
    } corners[] = {
        {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MAX, 0}};
    for (const auto& corner : corners) {
        player::Picture p = SmallFrame();
        p.map.roles.push_back(
            {"Far", 99, 1000, corner.x, corner.y, true, true, corner.y, corner.x, ""});
        p.map.things.push_back({"effect", "distant", corner.y, corner.x});
        const std::string svg = player::PictureSvg(p);
        EXPECT_LT(svg.size(), 60000u) << corner.x << ", " << corner.y;
        EXPECT_NE(svg.find(fmt::format("Far #99 at ({}, {})", corner.x, corner.y)),
                  std::string::npos);
        EXPECT_NE(svg.find("map effect distant"), std::string::npos);
        EXPECT_GE(CountOf(svg, "class=\"far\""), 2u) << "drawn as markers at the edge";
        // The near roles keep their places in the zoomed map.
        EXPECT_NE(svg.find("Walker #4002000002 at (2, 2)"), std::string::npos);
    }
}

// What a frame draws off the screen, however far, stays a marker on the
// screen's edge with its position.
TEST(StoryboardPicture, OffScreenDrawingIsMarkedAtTheEdge) {
    player::Picture p = SmallFrame();
    player::Drawn far;
    far.kind = player::Drawn::kTalkFrame;
    far.x = INT32_MAX;
    far.y = INT32_MIN;
    far.w = INT32_MAX;
    far.h = INT32_MAX;
    far.label = "DialogNorMsg";
    p.drawn.push_back(far);
    p.buttons.push_back({2, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, "Lost"});
    p.clickedSlot = 2;
    p.clicked = p.buttons.back();
    const std::string svg = player::PictureSvg(p);
    EXPECT_EQ(CountOf(svg, "class=\"offscreen\""), 2u);
    EXPECT_NE(svg.find("off the screen at (2147483647, -2147483648): DialogNorMsg"),
              std::string::npos);
    EXPECT_NE(svg.find("button 2 off the screen"), std::string::npos);
    EXPECT_LT(svg.size(), 60000u);
}
