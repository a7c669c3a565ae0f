// LuaMapObjAction: the shake and fade record of one map object or role. The
// owner creates it on demand, calls StepShake (objects and roles) or StepFade
// (roles) once per frame, and deletes it with itself through
// binding::DeleteOwned, after the engine's deletion notice, as every deletion
// of the library is.
#pragma once

#include <cstdint>

#include "engine/BaseServices.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"

class LuaMapObjAction {
public:
    enum Kind : uint32_t { kNone = 0, kShake = 1, kFade = 2 };

    LuaMapObjAction() = default;
    LuaMapObjAction(const LuaMapObjAction&) = default;
    LuaMapObjAction& operator=(const LuaMapObjAction&) = default;
    virtual ~LuaMapObjAction();

    // Starts a shake of target about its current position. Terrain objects
    // (kinds 1 and 20) swing through their drawing offset, roles (kinds 5 to
    // 7) through their world position. A null target does nothing.
    void StartShake(IMapObj* target, uint32_t kind, int32_t amplitude);
    // Ends the shake and puts the target back at the origin.
    void StopShake();
    // One frame of a running shake: 50 ms each to the left, right, up and down.
    void StepShake();

    // Starts a fade of a role over durationMs, out (visible to invisible) or
    // in. Leaves the shake's amplitude, flag and origin as they are.
    void StartFade(IMapObj* target, uint32_t kind, uint32_t durationMs, bool fadeOut);
    // One frame of a running fade: sets the role's alpha, keeping its colour.
    void StepFade();

    // Moves the target to point: its world position (roles) or its offset
    // from the origin (terrain objects); other kinds are left alone.
    void ApplyPos(C3_POS point);

    // Fields, in declared order.
    int32_t amplitude = 0;
    bool active = false;
    uint32_t kind = kNone;
    IMapObj* target = nullptr;  // not owned
    C3_POS origin;
    CMyTimer timer;
    bool fadeOut = false;
};
