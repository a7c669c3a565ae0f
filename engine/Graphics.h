// The engine's graphics module: screen metrics.
#pragma once

#include <cstdint>

// A point or size in pixels or cells.
struct C3_POS {
    int32_t x = 0;
    int32_t y = 0;
};

class CMyBitmap {
public:
    static int GetScreenWidth();
    static int GetScreenHeight();
    static int GetFontSize();
};
