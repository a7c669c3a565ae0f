#include "map_objects/LuaProgress.h"

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/ScriptNumbers.h"
#include "engine/GraphicData.h"
#include "engine/Graphics.h"

const char LuaProgress::className[] = "LuaProgress";

// The null pair ends the table, so new methods go above it.
const MethodEntry<LuaProgress> LuaProgress::methods[] = {
    {"SetProgressCur", &LuaProgress::SetProgressCur},
    {"SetStyle", &LuaProgress::SetStyle},
    {nullptr, nullptr},
};

LuaProgress::~LuaProgress() {
    ClassBinder<LuaProgress>::Invalidate(this);
}

int LuaProgress::SetProgressCur(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int32_t percent = method_arg::IntegerArg32(L, 1);
    current = static_cast<float>(static_cast<double>(static_cast<float>(percent)) / 100.0);
    return 1;
}

int LuaProgress::SetStyle(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, 1, &length);
    style.assign(text, length);
    return 1;
}

void LuaProgress::SetBarOffset(int32_t vertical, int32_t horizontal) {
    verticalOffset = vertical;
    horizontalOffset = horizontal;
}

void LuaProgress::Draw() {
    if (style.empty()) return;
    CGameDataSet* data = graphic::GameDataSetQuery();
    if (data == nullptr) return;
    CAni* ani = data->GetDataAni(kProgressAniFile, style.c_str(), 0, 30000, 0);
    if (ani == nullptr) return;
    C3_POS size = ani->GetSize(0);
    // 100 percent passes as exactly 1.0, but 101 hides the bar instead of showing it full.
    if (!(static_cast<double>(current) > 0.001 && current <= 1.0f)) return;

    // A 200 pixel wide animation at 0.25 gives 50 pixels. At 1 percent a 50 pixel one would
    // truncate to 0, so the next line keeps one pixel visible.
    int32_t filled = static_cast<int32_t>(static_cast<float>(size.x) * current);
    if (filled < 1) filled = 1;
    // The offsets come from the script and the size from the animation data:
    // the position wraps to 32 bits, as the engine's arithmetic does.
    int32_t x =
        script_num::Wrap32(script_num::Wrap32(int64_t{CMyBitmap::GetScreenWidth()} - size.x) / 2 +
                           int64_t{horizontalOffset});
    int32_t y =
        script_num::Wrap32(script_num::Wrap32(int64_t{CMyBitmap::GetScreenHeight()} - size.y) / 2 +
                           int64_t{verticalOffset});

    // The source is as wide as the drawn area, so the picture is cropped, not squeezed. The
    // position uses the full width, which keeps the left edge still while the bar grows.
    CMyRect source;
    source.left = 0;
    source.top = 0;
    source.right = filled;
    source.bottom = size.y;
    ani->ShowEx(0, x, y, &source, filled, size.y, 0, 0, 1.0f);
}
