// LuaProgress: the scene's progress bar, centred on the screen and drawn from
// a section of the control animation file; the filled part grows from the
// left as the current value rises.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

#include "binding/ClassBinder.h"

// The animation file the bar's sections are taken from.
inline constexpr const char kProgressAniFile[] = "ani/Control.ANI";

class LuaProgress {
public:
    LuaProgress() = default;
    virtual ~LuaProgress();

    LuaProgress(const LuaProgress&) = delete;
    LuaProgress& operator=(const LuaProgress&) = delete;

    static const char className[];
    static const MethodEntry<LuaProgress> methods[];

    // Script methods; one result, nothing pushed (none on a count mismatch).
    // Exactly one integer, the percent: current = percent / 100.
    int SetProgressCur(lua_State* L);
    // Exactly one text: the section of the animation file (empty: no bar).
    int SetStyle(lua_State* L);

    // Offsets in pixels from the centred position.
    void SetBarOffset(int32_t vertical, int32_t horizontal);
    // Draws the bar; nothing without a style, without its animation, at or
    // below 0.1 percent, or above 100 percent.
    void Draw();

    // Fields, in declared order.
    float current = 0.0f;
    std::string style;
    int32_t horizontalOffset = 0;
    int32_t verticalOffset = 0;
};
