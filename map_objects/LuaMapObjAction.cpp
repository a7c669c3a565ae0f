/*
 * Animates a map object by shaking its position or fading its alpha. A start method stores the
 * target and settings, and the matching step method works out the current state from the clock or
 * timer. Shake and fade share target and kind, so a later start takes both over. Shake positions
 * pass through ApplyPos, which picks a world position or an offset by object type.
 */
#include "map_objects/LuaMapObjAction.h"

#include <algorithm>

#include "engine/RoleModule.h"

namespace {

bool IsTerrainKind(int type) {
    return type == 1 || type == 20;
}
bool IsRoleKind(int type) {
    return type >= 5 && type <= 7;
}

}  // namespace

LuaMapObjAction::~LuaMapObjAction() = default;

void LuaMapObjAction::StartShake(IMapObj* shakeTarget, uint32_t shakeKind, int32_t shakeAmplitude) {
    if (shakeTarget == nullptr) return;
    target = shakeTarget;
    // Terrain origins come from the object's cell, converted to world coordinates; other types
    // give their world position directly.
    if (IsTerrainKind(target->GetObjType())) {
        int cx = 0;
        int cy = 0;
        target->GetCellPos(cx, cy);
        CGameMap* map = map::GetActiveMap();
        if (map != nullptr) map->Cell2World(cx, cy, origin.x, origin.y);
    } else {
        target->GetWorldPos(origin.x, origin.y);
    }
    kind = shakeKind;
    amplitude = shakeAmplitude;
    active = true;
}

void LuaMapObjAction::StopShake() {
    active = false;
    amplitude = 0;
    // Applying the origin itself gives terrain an offset of 0 and puts a role back at its saved
    // position.
    ApplyPos(origin);
}

void LuaMapObjAction::StepShake() {
    if (kind != kShake || !active) return;
    // The phase changes every 50 ms and repeats after 200 ms: at 1070 ms, 1070 / 50 = 21 and 21 %
    // 4 = 1, so x is raised by the amplitude.
    uint32_t phase = (base::GetTimeMs() / 50u) % 4u;
    // Wrapping arithmetic: an amplitude near the limits must not overflow.
    auto shifted = [](int32_t value, int32_t by, bool add) {
        uint32_t v = static_cast<uint32_t>(value);
        uint32_t b = static_cast<uint32_t>(by);
        return static_cast<int32_t>(add ? v + b : v - b);
    };
    C3_POS point = origin;
    switch (phase) {
        case 0:
            point.x = shifted(point.x, amplitude, false);
            break;
        case 1:
            point.x = shifted(point.x, amplitude, true);
            break;
        case 2:
            point.y = shifted(point.y, amplitude, false);
            break;
        default:
            point.y = shifted(point.y, amplitude, true);
            break;
    }
    ApplyPos(point);
}

void LuaMapObjAction::StartFade(IMapObj* fadeTarget, uint32_t fadeKind, uint32_t durationMs,
                                bool out) {
    if (fadeTarget == nullptr) return;
    kind = fadeKind;
    target = fadeTarget;
    timer.Clear();
    timer.Startup(durationMs);
    fadeOut = out;
}

void LuaMapObjAction::StepFade() {
    if (target == nullptr || kind != kFade || !timer.IsActive()) return;
    if (!IsRoleKind(target->GetObjType())) return;
    // Only roles have an alpha to set; anything else claiming a role kind is
    // left alone.
    CRole* role = dynamic_cast<CRole*>(target);
    if (role == nullptr) return;

    uint32_t color = target->GetColor();
    float red = static_cast<float>((color >> 16) & 0xFFu) / 255.0f;
    float green = static_cast<float>((color >> 8) & 0xFFu) / 255.0f;
    float blue = static_cast<float>(color & 0xFFu) / 255.0f;

    float alpha = 0.0f;
    // A finished timer sets the exact end value: 0 for a fade out, 1 for a fade in.
    if (timer.IsTimeOut()) {
        alpha = fadeOut ? 0.0f : 1.0f;
    } else {
        uint32_t interval = timer.GetInterval();
        // An interval of 0 would divide by zero, so it counts as a ratio of 1.
        float ratio = interval == 0
                          ? 1.0f
                          : static_cast<float>(timer.GetLeaveTime()) / static_cast<float>(interval);
        // With 250 of 1000 ms left the ratio is 0.25, giving alpha 0.25 when fading out and 0.75
        // when fading in.
        alpha = fadeOut ? std::min(1.0f, ratio) : std::max(0.0f, 1.0f - ratio);
    }
    role->SetColorARGB(alpha, red, green, blue);
}

void LuaMapObjAction::ApplyPos(C3_POS point) {
    if (target == nullptr) return;
    int type = target->GetObjType();
    if (IsRoleKind(type)) {
        target->SetWorldPos(point.x, point.y);
    } else if (IsTerrainKind(type)) {
        // Terrain keeps its cell and takes the difference from the origin: origin x 1000 and point
        // x 995 give an offset of -5.
        C3_POS offset;
        offset.x =
            static_cast<int32_t>(static_cast<uint32_t>(point.x) - static_cast<uint32_t>(origin.x));
        offset.y =
            static_cast<int32_t>(static_cast<uint32_t>(point.y) - static_cast<uint32_t>(origin.y));
        target->SetOffset(offset);
    }
}
