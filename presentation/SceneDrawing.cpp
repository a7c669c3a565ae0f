// The overlay of a scene the player may skip: the skip hint or the countdown
// until skipping is allowed, and the wait bar with its label during a
// scene-wide wait. The scene's own drawing (scene/SceneDrawing.cpp) calls it
// each frame; it reads nothing of the scene but the times and texts it is
// handed.
#include "presentation/SceneDrawing.h"

#include <algorithm>
#include <cstdint>

#include "binding/ScriptNumbers.h"
#include "engine/GameData.h"
#include "engine/GraphicData.h"
#include "engine/Graphics.h"
#include "engine/Platform.h"
#include "engine/UserInterface.h"
#include "presentation/OverlayText.h"

namespace {

using script_num::Wrap32;

constexpr unsigned kHintOffsetText = 100705;
constexpr unsigned kHintText = 705920;
constexpr unsigned kCountdownText = 705921;
constexpr unsigned kCountdownOffsetText = 506678;
constexpr unsigned kBarOffsetText = 506679;
constexpr unsigned kLabelOffsetText = 506681;
constexpr unsigned kLabelText = 705922;

constexpr int kCountdownDigitWidth = 8;
constexpr int kCountdownWidth = 400;
constexpr int kLabelWidth = 400;

// Whole seconds from now until end, rounded up; 0 once end is reached.
uint32_t SecondsUntil(uint32_t end, uint32_t now) {
    if (now >= end) return 0;
    return (end - now - 1) / 1000 + 1;
}

int DecimalDigits(uint32_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The bar grows from 1 pixel to the full width as the wait runs out. A wait
// shorter than a second has no whole-second total: its bar is drawn full.
// The part still to go never exceeds the bar (a total of 1.5 s shows 2
// seconds at the start).
uint32_t BarWidth(uint32_t fullWidth, uint32_t remaining, uint32_t total) {
    uint64_t toGo = 0;
    if (total != 0) {
        toGo = static_cast<uint64_t>(fullWidth) * remaining / total;
        toGo = std::min<uint64_t>(toGo, fullWidth);
    }
    uint32_t width = fullWidth - static_cast<uint32_t>(toGo);
    return std::max<uint32_t>(width, 1);
}

}  // namespace

namespace overlay {

void ShowEscInfo(const EscState& scene, CMyString& countdownText, CMyString& waitLabelText) {
    const uint32_t now = platform::GetTickCount();
    const int screenWidth = CMyBitmap::GetScreenWidth();
    GameDataText* texts = gamedata::GetGameDataText();

    if (scene.escAllowedAt == 0) {
        int x0 = 0;
        int y0 = 0;
        overlay::ReadOffsets(kHintOffsetText, x0, y0);
        overlay::ShowLine(Wrap32(int64_t{screenWidth} - x0), y0, texts->GetText(kHintText),
                          screenWidth);
    } else {
        const uint32_t seconds = SecondsUntil(scene.escAllowedAt, now);
        overlay::FormatFmt(countdownText, texts->GetText(kCountdownText),
                           static_cast<int32_t>(seconds));
        int x0 = 0;
        int y0 = 0;
        overlay::ReadOffsets(kCountdownOffsetText, x0, y0);
        overlay::ShowLine(
            Wrap32(int64_t{screenWidth} - kCountdownDigitWidth * DecimalDigits(seconds) - x0), y0,
            countdownText.c_str(), kCountdownWidth);
    }

    if (scene.allWaitLeft == 0) return;

    int x1 = 0;
    int y1 = 0;
    overlay::ReadOffsets(kBarOffsetText, x1, y1);
    // Offsets are game data: positions wrap to 32 bits like the engine's.
    const int barX = Wrap32(int64_t{screenWidth} - x1);
    ui::ShowGuiPicEx(ui::GuiAniFile(), "PlotFunction_ProgrBarFloorPic", barX, y1, 0, 0, 0, 0, 0,
                     uint64_t{0}, false, true);

    const uint32_t remaining = SecondsUntil(scene.allWaitStart + scene.allWaitLeft, now);
    CAni* bar = graphic::GameDataSetQuery()->GetDataAni(ui::GuiAniFile(),
                                                        "PlotFunction_ProgrBarPic", 1, 30000, 0);
    CAniFrame* frame = bar ? bar->GetFrame(0) : nullptr;
    if (frame == nullptr) return;

    const uint32_t fullWidth = static_cast<uint32_t>(std::max(frame->GetWidth(), 0));
    const uint32_t total = scene.allWaitTotal / 1000;
    const uint32_t width = BarWidth(fullWidth, remaining, total);
    bar->ShowEx(0, barX, y1, nullptr, static_cast<int>(width), frame->GetHeight(), 0, 0, 1.0f);

    int x2 = 0;
    int y2 = 0;
    overlay::ReadOffsets(kLabelOffsetText, x2, y2);
    overlay::FormatFmt(waitLabelText, texts->GetText(kLabelText),
                       static_cast<int32_t>(remaining / 60), static_cast<int32_t>(remaining % 60),
                       total / 60, total % 60);
    overlay::ShowLine(Wrap32(int64_t{screenWidth} - x2), y2, waitLabelText.c_str(), kLabelWidth);
}

}  // namespace overlay
