// The switches of the speed machinery. Each fast path below makes delicate
// code more delicate for a benchmark figure (docs/benchmarks.md), so each can
// be turned off on its own; with every switch off the library does the plain
// work and behaves the same.
//
//   quietTime        the per-frame pass skips a scene while its quiet bound
//                    holds, and LuaSceneScript::ProcessAt returns at once
//                    then. Off: every unfinished scene is processed on every
//                    frame (the bound is still kept, just not used).
//   quietFrames      the per-frame pass skips its whole list on a frame where
//                    the quiet bound of all scenes holds (scene/
//                    SceneQuietBound.h); needs quietTime. Off: every frame
//                    visits the list.
//   prefetch         the per-frame pass looks ahead for the next scene with
//                    work and asks the memory for its data, and ProcessAt
//                    asks for the main thread's state. Off: no look-ahead and
//                    no prefetch hints.
//   rememberedBlock  the class binder's dispatcher remembers the block of its
//                    last call and takes that block again on its address and
//                    tag. Off: every call checks the block's size and tag.
//   rowDispatchers   each method row of a bound class gets a dispatcher of
//                    its own that knows its row when compiled (ClassBinder::
//                    CallRow). Off: every method shares CallMethod, which
//                    reads its row from the closure's upvalue. Read when a
//                    class's methods are registered in a Lua state.
//
// All are on by default. The host sets them (LuaScriptMgr::SetFastPaths);
// the environment variable SCRIPTBRIDGE_FAST_PATHS, read when the host is
// constructed, can turn them off for a whole run (ParseFastPaths).
//
// The hot paths read `binding::fastPaths` as a plain global: one load and a
// branch that always goes the same way, no call. One setting for the
// process (each module that links the library's objects has one).
#pragma once

#include <cstddef>
#include <string_view>

namespace binding {

struct FastPaths {
    bool quietTime = true;
    bool prefetch = true;
    bool rememberedBlock = true;
    bool rowDispatchers = true;
    bool quietFrames = true;

    bool operator==(const FastPaths&) const = default;
};

inline FastPaths fastPaths;

// Applies a setting text to `paths`, as SCRIPTBRIDGE_FAST_PATHS is read:
//   null or ""  nothing changes
//   "on"        every switch on
//   "off"       every switch off
//   otherwise   a comma-separated list of the switches to turn off, by name:
//               "quiet-time", "prefetch", "remembered-block", "row-dispatchers",
//               "quiet-frames"
// Returns false, leaving `paths` as it was, for any other text (a name it
// does not know, an empty item, spaces).
inline bool ParseFastPaths(const char* text, FastPaths& paths) {
    if (text == nullptr || *text == '\0') return true;
    std::string_view rest = text;
    if (rest == "on" || rest == "off") {
        bool on = rest == "on";
        paths = FastPaths{on, on, on, on, on};
        return true;
    }
    FastPaths result = paths;
    for (;;) {
        size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        if (name == "quiet-time") {
            result.quietTime = false;
        } else if (name == "prefetch") {
            result.prefetch = false;
        } else if (name == "remembered-block") {
            result.rememberedBlock = false;
        } else if (name == "row-dispatchers") {
            result.rowDispatchers = false;
        } else if (name == "quiet-frames") {
            result.quietFrames = false;
        } else {
            return false;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    paths = result;
    return true;
}

}  // namespace binding
