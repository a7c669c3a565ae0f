// The graphics module: screen metrics from the simulated screen.
#include "engine/Graphics.h"

#include "engine/sim/Sim.h"

int CMyBitmap::GetScreenWidth() {
    return sim::Screen().width;
}
int CMyBitmap::GetScreenHeight() {
    return sim::Screen().height;
}
int CMyBitmap::GetFontSize() {
    return sim::Screen().fontSize;
}
