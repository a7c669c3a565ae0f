// The simulated engine's animation: frames with sizes; drawing is journaled
// under the animation's target name.
#pragma once

#include <string>
#include <vector>

#include "engine/GraphicData.h"

namespace sim::detail {

class SimAniFrame : public CAniFrame {
public:
    explicit SimAniFrame(C3_POS size) : size(size) {}
    int GetWidth() const override { return size.x; }
    int GetHeight() const override { return size.y; }

    C3_POS size;
};

class SimAni : public CAni {
public:
    SimAni(std::string target, std::vector<C3_POS> sizes);
    CAniFrame* GetFrame(int frame) override;
    C3_POS GetSize(int frame) override;
    void ShowEx(int frame, int x, int y, const CMyRect* source, int width, int height, int a, int b,
                float scale) override;
    void ShowAni(int mode, int x, int y, int a, int b, float scale) override;

    std::string target;
    std::vector<SimAniFrame> frames;
};

}  // namespace sim::detail
