// The engine's graphic data module: animations looked up by file and section.
#pragma once

#include <cstdint>

#include "engine/Graphics.h"

struct CMyRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class CAniFrame {
public:
    virtual ~CAniFrame() = default;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
};

class CAni {
public:
    virtual ~CAni() = default;
    // Null when the animation has no such frame.
    virtual CAniFrame* GetFrame(int frame) = 0;
    // Size of a frame; (0, 0) when there is no such frame.
    virtual C3_POS GetSize(int frame) = 0;
    // Draws a frame at (x, y): the source rectangle (whole frame when null)
    // scaled to width x height, then two engine values and a scale.
    virtual void ShowEx(int frame, int x, int y, const CMyRect* source, int width, int height,
                        int a, int b, float scale) = 0;
    // Plays the animation at (x, y).
    virtual void ShowAni(int mode, int x, int y, int a, int b, float scale) = 0;
};

class CGameDataSet {
public:
    // The animation of a section of an animation file; null when missing.
    // Owned by the data set.
    CAni* GetDataAni(const char* file, const char* section, int mode, int lifeMs, int flags);
};

namespace graphic {
// The animation data set: never null once the client has started.
CGameDataSet* GameDataSetQuery();
}  // namespace graphic
