// What the run verb finds wrong beyond the library's own reports: where a
// script made a call (read from the calling thread's stack when the host
// tells of an argument-count mistake or a script file it could not find),
// and things drawn outside the screen.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/sim/Journal.h"

class LuaSceneScript;

namespace player {

// The call a script thread is making: level 0 of its stack is the C
// function called, named as the call site names it ("OpenTalkWnd",
// "RunScript"); the first Lua level above it is the script line.
struct CallSite {
    std::string method;  // empty when Lua knows no name for it
    std::string where;   // "script/wedding.lua:12"; empty when no line is known
};

// Reads the call site from the thread's stack, which it leaves as it is.
// Empty fields for a null thread or a stack without such levels.
CallSite CallSiteOf(lua_State* thread);

// The paths in order, each once, joined by ", ".
std::string JoinPaths(const std::vector<std::string>& paths);

// Whether two streams write to the same file (one terminal, one pipe, one
// file): a copy of a line from one into the other would show it twice.
bool SameDestination(std::FILE* a, std::FILE* b);

// A talk window, button or text drawn outside the screen.
struct OffScreen {
    std::string target;  // "talk-window", "button:SLOT", "text"
    std::string text;    // what was drawn where, and the screen's size
};

class ScreenCheck {
public:
    // True with what is wrong when the engine call draws a talk window's
    // frame or panel, a button (message 3253) or a text outside a screen of
    // width x height; only the first time that thing is drawn at that
    // place, so a window left outside warns once, not every frame. A text
    // or a button is outside when its position is; a talk window's frame
    // when any part of it is.
    bool Check(const sim::Entry& entry, int width, int height, OffScreen& out);

private:
    std::set<std::string> warned;
};

// False only when the scene's globals certainly hold no function `name`: a
// raw lookup finds none and the globals have no metatable that could supply
// one. The scene's threads are left as they are.
bool SceneMayHaveFunction(LuaSceneScript* scene, const std::string& name);

// True when the scene's main line has run to its end (its main thread
// holds no frame and no error): a scene that ended during its start.
bool MainLineRanToEnd(LuaSceneScript* scene);

}  // namespace player
