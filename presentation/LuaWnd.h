// LuaWnd is a scene's talk window: one line of text with the speaker's face,
// shown for a set time. It has two looks: the NPC style (a dialog frame at the
// bottom centre of the screen with the NPC face at its right end) and the
// player style (the portrait panel picture, a portrait, an optional name line
// and the text at a position of its own). The window is not visible to Lua:
// the scene's "OpenTalkWnd" and "OpenTalkWndOff_L" fill it and the scene's
// drawing shows it once per frame.
#pragma once

#include <cstdint>
#include <string>

class LuaWnd {
public:
    // Both texts empty, every number 0: a closed window.
    LuaWnd() = default;
    virtual ~LuaWnd();

    // Opens (or reopens) the window from now on for duration ms. Sets the
    // text position to (0, 0). name may be null: the previous name then stays.
    void Open(uint32_t faceId, const std::string& text, uint32_t duration, int32_t boxX,
              int32_t boxY, uint32_t width, uint32_t height, uint32_t style, const char* name);
    // As Open, with the text position (player style) given first.
    void OpenOffset(int32_t textX, int32_t textY, uint32_t faceId, const std::string& text,
                    uint32_t duration, int32_t boxX, int32_t boxY, uint32_t width, uint32_t height,
                    uint32_t style, const char* name);
    // Once per frame: closes an expired window (duration and start time
    // become 0) or draws it.
    void Show();

    // Fields, in declared order.
    uint32_t faceId = 0;
    std::string text;
    uint32_t duration = 0;   // ms; 0 when closed
    uint32_t startTime = 0;  // GetTimeMs at opening; 0 when closed
    int32_t boxX = 0;        // frame offset (NPC style) or panel anchor (player style)
    int32_t boxY = 0;
    int32_t textX = 0;  // text position relative to the panel anchor (player style)
    int32_t textY = 0;
    uint32_t width = 0;  // frame size; 500 x 128 when either is 0
    uint32_t height = 0;
    uint32_t style = 0;  // 0 NPC style; otherwise player style and portrait sub-number
    std::string name;    // speaker name (player style)

private:
    void DrawNpcStyle();
    void DrawPlayerStyle();
};
