// The quiet bound of all scenes at once: a lower bound on the moment any
// timer of any scene can run out, which lets the host's per-frame pass skip
// its whole list on a frame where no scene can have work (binding/
// FastPaths.h, quietFrames).
//
// The host's pass rebuilds it: it starts the bound afresh, then lowers it by
// the quiet time that each scene it visits is left with. Between passes,
// and during one, every event that can give a scene work sooner lowers it
// or ends it: every timer start lowers it as it lowers the scene's own quiet
// time (LuaSceneScript::StartTimer), a scene that finishes ends it (the next
// pass deletes the scene), and so does every new scene (its own quiet time
// is 0: look on the next frame).
//
// The bound holds only for the host whose pass built it, and only while its
// list is the one that pass left (same storage, same length): a scene that a
// client put into the list by hand, or a copy of the host, gets a full pass.
//
// Unsigned arithmetic on base::GetTimeMs's clock, as for a scene's own quiet
// time: the clock's wrap-around and a clock set back end the bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scene_quiet {

struct Bound {
    uint32_t since = 0;  // the clock reading the bound counts from
    uint32_t span = 0;   // ms after `since`; 0: no bound (look on the next frame)
    // The host pass that built the bound, and its list as that pass left it.
    const void* owner = nullptr;
    const void* list = nullptr;
    size_t count = 0;

    bool HoldsAt(uint32_t now) const { return now - since < span; }
    // Some timer may run out `ms` after the clock reading `now`.
    void Lower(uint32_t now, uint32_t ms) {
        uint32_t elapsed = now - since;
        if (elapsed >= span) return;  // over already: the next pass looks anyway
        if (ms < span - elapsed) span = elapsed + ms;
    }
    // Some scene may have work on the next frame.
    void End() { span = 0; }
    // A pass of `host` starts at `now`.
    void Restart(const void* host, uint32_t now) {
        owner = host;
        since = now;
        span = UINT32_MAX;
    }
};

// One bound for the process (each module that links the library's objects
// has one, like binding::fastPaths). The library runs on one thread.
inline Bound allScenes;

}  // namespace scene_quiet
