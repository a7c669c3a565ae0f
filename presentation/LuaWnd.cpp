/*
 * Holds the state of a talk window and paints it in one of two layouts. Opening copies the values
 * in and notes the time; Show then compares the clock with that time on each call, and either
 * resets the window or picks the layout by style. The drawing methods leave the stored fields
 * alone, so positions are worked out again on every frame. Text goes out through the overlay
 * helpers, while pictures come from animation data or the engine's portrait call.
 */
#include "presentation/LuaWnd.h"

#include <cstring>

#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "engine/GameData.h"
#include "engine/GraphicData.h"
#include "engine/Graphics.h"
#include "engine/RoleModule.h"
#include "engine/UserInterface.h"
#include "presentation/OverlayText.h"

namespace {

using script_num::Wrap32;

constexpr int kDefaultWidth = 500;
constexpr int kDefaultHeight = 128;
constexpr int kUiElementKind = 5;  // the scene's element kind for ScaleUIPos

constexpr unsigned kPortraitOffsetText = 100430;
constexpr unsigned kNameOffsetText = 100431;
constexpr unsigned kNameLineText = 100531;

// Draws frame 0 of an animation at (x, y) at a size, the whole frame as source.
void ShowFrame(CAni* ani, CAniFrame* frame, int x, int y, int width, int height) {
    CMyRect source;
    source.right = frame->GetWidth();
    source.bottom = frame->GetHeight();
    ani->ShowEx(0, x, y, &source, width, height, 0, 0, 1.0f);
}

}  // namespace

LuaWnd::~LuaWnd() = default;

void LuaWnd::Open(uint32_t faceId, const std::string& text, uint32_t duration, int32_t boxX,
                  int32_t boxY, uint32_t width, uint32_t height, uint32_t style, const char* name) {
    // Zero offsets also clear the text position left by an earlier OpenOffset.
    OpenOffset(0, 0, faceId, text, duration, boxX, boxY, width, height, style, name);
}

void LuaWnd::OpenOffset(int32_t textX, int32_t textY, uint32_t faceId, const std::string& text,
                        uint32_t duration, int32_t boxX, int32_t boxY, uint32_t width,
                        uint32_t height, uint32_t style, const char* name) {
    this->textX = textX;
    this->textY = textY;
    this->faceId = faceId;
    this->text = text;
    this->duration = duration;
    startTime = base::GetTimeMs();
    this->boxX = boxX;
    this->boxY = boxY;
    this->width = width;
    this->height = height;
    this->style = style;
    // The name is kept across openings, so a caller that wants no name line must pass an empty
    // text, not null.
    if (name != nullptr) this->name = name;
}

void LuaWnd::Show() {
    // A closed window (0 + 0) is always expired, so it stays closed until
    // the next open.
    if (startTime + duration <= base::GetTimeMs()) {
        // A window opened at 10000 for 3000 ms is last drawn at 12999 and closes at 13000.
        duration = 0;
        startTime = 0;
        return;
    }
    // An empty text draws nothing at all, not even the frame, but the time keeps running.
    if (text.empty()) return;
    if (style == 0) {
        DrawNpcStyle();
    } else {
        DrawPlayerStyle();
    }
}

void LuaWnd::DrawNpcStyle() {
    // Both sizes must be set. A width of 300 with a height of 0 falls back to 500 x 128, not to
    // 300 x 128.
    const bool sized = width != 0 && height != 0;
    const int w = sized ? static_cast<int>(width) : kDefaultWidth;
    const int h = sized ? static_cast<int>(height) : kDefaultHeight;
    // Counts half the font size per byte of text: 20 bytes at size 16 give 160 pixels.
    const int textWidth =
        static_cast<int>((static_cast<size_t>(CMyBitmap::GetFontSize()) * text.size()) / 2);
    // The script's offsets and size may be any 32-bit values: positions wrap.
    const int x = Wrap32(boxX + int64_t{Wrap32(int64_t{CMyBitmap::GetScreenWidth()} - w) / 2});
    // The frame stands on the bottom edge: a 768 pixel high screen, a height of 128 and boxY 0
    // give 640. A negative boxY raises it.
    const int y = Wrap32(int64_t{CMyBitmap::GetScreenHeight()} + boxY - h);

    CGameDataSet* data = graphic::GameDataSetQuery();
    if (CAni* dialog = data->GetDataAni("ani/Control.Ani", "DialogNorMsg", 0, 30000, 0)) {
        if (CAniFrame* frame = dialog->GetFrame(0)) ShowFrame(dialog, frame, x, y, w, h);
    }

    char section[255] = {};
    // Face id 7 looks up section "Face7"; if that has no animation, the default face is used.
    base::FormatText(section, sizeof section, "Face%d", static_cast<int>(faceId));
    CAni* face = data->GetDataAni("ani/NpcFace.Ani", section, 0, 30000, 0);
    if (face == nullptr) face = gamedata::GetGameDataText()->GetDefaultFaceAni();
    if (face != nullptr) {
        if (CAniFrame* frame = face->GetFrame(0)) {
            if (sized) {
                // A square as high as the frame at the frame's right end.
                const int side = static_cast<int>(height);
                // With x 312, width 400 and height 100 the face starts at 612 and ends flush with
                // the frame at 712.
                ShowFrame(face, frame, Wrap32(int64_t{x} + w - side), y, side, side);
            } else {
                // Without a script size the face keeps its own size, still flush with the right
                // end.
                ShowFrame(face, frame, Wrap32(int64_t{x} + w - frame->GetWidth()), y,
                          frame->GetWidth(), frame->GetHeight());
            }
        }
    }

    // The line starts at the frame's corner; textX and textY play no part in this style.
    overlay::ShowLine(x, y, text.c_str(), textWidth);
}

void LuaWnd::DrawPlayerStyle() {
    // ScaleUIPos changes the values it is given, so it works on copies. Scaling boxX and boxY
    // themselves would add up from frame to frame.
    int px = boxX;
    int py = boxY;
    role::GetGameInterface()->ScaleUIPos(kUiElementKind, &px, &py);
    ui::ShowGuiPic("Tasksystem_PlayerPic", px, py, 0, true, 0);

    int ox = 0;
    int oy = 0;
    overlay::ReadOffsets(kPortraitOffsetText, ox, oy);

    C3_POS portraitPos;
    portraitPos.x = Wrap32(int64_t{px} + ox);
    portraitPos.y = Wrap32(int64_t{py} + oy);
    // Packs face and style into one number: face 2 with style 3 gives 30003.
    const unsigned key = (faceId + 1) * 10000 + style;
    if (!role::GetGameInterface()->ShowPortrait(key, 1, portraitPos, 1.0f, 1.0f, false)) {
        // When the engine shows no portrait for the key, the picture is fetched by face and style
        // and drawn at the same place.
        if (CAni* portrait = gamedata::GetPortraitData()->GetPortraitAni(faceId, style, 0)) {
            portrait->ShowAni(1, portraitPos.x, portraitPos.y, 0, 0, 1.0f);
        }
    }

    if (!name.empty()) {
        int nx = 0;
        int ny = 0;
        overlay::ReadOffsets(kNameOffsetText, nx, ny);
        CMyString line;
        overlay::FormatWithText(line, gamedata::GetGameDataText()->GetTextEx(kNameLineText),
                                name.c_str());
        // Moves the line left by 6 pixels per byte of the bare name, so 5 bytes shift it by 30.
        // Text added by the format is not counted.
        const int nameShift = Wrap32(6 * int64_t{static_cast<int32_t>(name.size())});
        // The name moves with the portrait, as its position includes the portrait offset.
        overlay::ShowLine(Wrap32(int64_t{nx} - nameShift + ox + px), Wrap32(int64_t{ny} + oy + py),
                          line.c_str(), CMyBitmap::GetScreenWidth());
    }

    // The text keeps its own position: the portrait offset does not move it.
    overlay::ShowLine(Wrap32(int64_t{textX} + px), Wrap32(int64_t{textY} + py), text.c_str(),
                      static_cast<int>(width));
}
