// The engine's user-interface module: picture and text drawing.
#pragma once

#include <cstdint>

namespace ui {

// Draws a line of text. The library always passes the same trailing values
// after x, y, text and width.
void ShowText(int x, int y, const char* text, int width, int a1, int a2, int a3, int a4, int a5,
              int a6, int a7, int a8, int a9, int a10, bool b1, const void* zero8, bool b2);
// Draws a named interface picture.
void ShowGuiPic(const char* name, int x, int y, int a, bool b, int c);
// Draws a picture of an animation file.
void ShowGuiPicEx(const char* aniFile, const char* name, int x, int y, int a1, int a2, int a3,
                  int a4, int a5, uint64_t value, bool b1, bool b2);
// The interface's control animation file name.
const char* GuiAniFile();

}  // namespace ui
