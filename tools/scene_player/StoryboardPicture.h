// One storyboard picture: what a frame drew on the screen, read from its
// drawing calls, and the map around the view; and its SVG form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// One thing drawn on the screen, in drawing order.
struct Drawn {
    enum Kind {
        kTalkFrame,     // the NPC-style dialog frame
        kFace,          // the NPC face in it
        kPanel,         // the player-style panel picture
        kPortrait,      // a portrait in the panel
        kTalkText,      // a line of the talk window
        kSkipHint,      // the Esc hint or countdown
        kWaitFloor,     // the wait bar's background
        kWaitFill,      // the wait bar itself
        kWaitLabel,     // the wait bar's label
        kProgress,      // the progress bar
        kScreenEffect,  // a screen effect, by name
        kOtherPicture,  // any other picture
        kOtherText,     // any other text
    };
    Kind kind = kOtherPicture;
    int x = 0;
    int y = 0;
    int w = 0;  // 0 for texts without a width
    int h = 0;
    std::string text;   // a text's text, a screen effect's name
    std::string label;  // what the box stands for ("Face7", "portrait 40002")
    double fill = -1;   // the progress bar's filled part, 0 to 1 (-1: unknown)
};

struct Button {
    int64_t slot = 0;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::string text;
};

struct MapRole {
    std::string name;
    uint32_t id = 0;
    int kind = 0;  // the role module's role kind: 1000 puppet, 11 another player
    int cellX = 0;
    int cellY = 0;
    bool shown = true;
    bool moving = false;
    int targetX = 0;
    int targetY = 0;
    std::string says;  // the speech bubble over the role, if any
};

struct MapThing {
    std::string kind;  // "effect", "object", "item"
    std::string label;
    int cellX = 0;
    int cellY = 0;
};

struct MapView {
    int cellWidth = 64;
    int cellHeight = 32;
    int viewX = 0;  // world position of the view's top-left corner
    int viewY = 0;
    bool hasHero = false;
    MapRole hero;
    std::vector<MapRole> roles;
    std::vector<MapThing> things;
    std::vector<std::pair<int, int>> marks;
};

// A line of speech that is not a bubble over a role on the map: the drama
// dialogue and the call-out board, drawn on the screen.
struct Speech {
    std::string speaker;  // "drama", "call-out"
    std::string text;
};

struct Picture {
    uint32_t t = 0;
    uint64_t frame = 0;
    int screenWidth = 1024;
    int screenHeight = 768;
    int fontSize = 12;
    std::vector<Drawn> drawn;
    std::vector<Button> buttons;
    bool dark = false;
    int shade = 0;
    bool shaking = false;
    std::string steps;  // "wedding.lua: step 3"
    MapView map;
    std::vector<Speech> speech;
    std::string input;                  // the input sent on this frame, as the caption names it
    int64_t clickedSlot = -1;           // the button slot clicked on this frame
    bool clickedEmpty = false;          // and no button was there
    Button clicked;                     // the button as it was when clicked
    std::vector<std::string> problems;  // problem lines of this frame
};

// The picture as a standalone SVG document.
std::string PictureSvg(const Picture& picture);

// Text escaped for XML and HTML.
std::string XmlEscape(std::string_view text);

}  // namespace player
