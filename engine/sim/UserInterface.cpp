// The user-interface module: drawing calls, journaled as drawing.
#include "engine/UserInterface.h"

#include <cstring>

#include "engine/sim/Sim.h"

namespace ui {

// Draws nothing: each drawing call passes its arguments, in parameter order, to sim::Record under
// its own qualified name with an empty target string.
void ShowText(int x, int y, const char* text, int width, int a1, int a2, int a3, int a4, int a5,
              int a6, int a7, int a8, int a9, int a10, bool b1, const void* zero8, bool b2) {
    // The 8-byte value is recorded by content: callers pass a zeroed block.
    sim::Value block;
    // A null pointer leaves block default-constructed instead of holding a number read from
    // memory.
    if (zero8) {
        uint64_t v = 0;
        // Copies bytes because zero8 may be unaligned; it must point to at least 8 readable bytes.
        std::memcpy(&v, zero8, sizeof v);
        // uint64_t is unsigned long on some platforms, so the cast gives Value the same type
        // everywhere.
        block = static_cast<unsigned long long>(v);
    }
    sim::Record("ui::ShowText", "",
                {x, y, text, width, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, b1, block, b2}, true);
}

void ShowGuiPic(const char* name, int x, int y, int a, bool b, int c) {
    sim::Record("ui::ShowGuiPic", "", {name, x, y, a, b, c}, true);
}

void ShowGuiPicEx(const char* aniFile, const char* name, int x, int y, int a1, int a2, int a3,
                  int a4, int a5, uint64_t value, bool b1, bool b2) {
    sim::Record(
        "ui::ShowGuiPicEx", "",
        {aniFile, name, x, y, a1, a2, a3, a4, a5, static_cast<unsigned long long>(value), b1, b2},
        true);
}

// Records nothing; the literal has static storage, so callers may keep the pointer and must not
// free it.
const char* GuiAniFile() {
    return "ani/Control.ani";
}

}  // namespace ui
