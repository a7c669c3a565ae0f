// Ending a coroutine's run from inside a script method, for good.
//
// Lua 5.1 has no way for a C function to end the coroutine that called it
// as if its function had returned. A method that must stop the script at
// its call yields a marker value instead; the scene's runner recognises the
// marker after the resume and handles the coroutine as finished, never
// resuming it again. Where Lua cannot yield (inside pcall, a metamethod or
// the iterator of a generic for), lua_yield raises Lua's standard "attempt
// to yield across metamethod/C-call boundary" error, which the script's
// error path reports; the script never runs on past the call unnoticed.
#pragma once

#include <lua.hpp>

namespace run_end {

// Its address is the marker; scripts cannot make a light userdata.
inline const char kMarker = 0;

// Ends the run of L's coroutine: return its result from the method.
inline int Yield(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kMarker));  // Stack: ..., marker
    return lua_yield(L, 1);
}

// True when thread's last resume ended with Yield (the marker on top).
inline bool EndedRun(lua_State* thread) {
    return lua_gettop(thread) > 0 && lua_type(thread, -1) == LUA_TLIGHTUSERDATA &&
           lua_touserdata(thread, -1) == &kMarker;
}

}  // namespace run_end
