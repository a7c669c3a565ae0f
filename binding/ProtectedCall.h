// Running the library's own work on a Lua state protected.
//
// Outside a call into Lua, an error raised by the Lua API has nowhere to go:
// Lua calls its panic function and ends the process. And the API raises
// errors where a C++ reader would not expect them: every allocation may run
// a collection step, and a step runs the __gc metamethods of garbage
// userdata, which are script code; a failed allocation raises a memory
// error; reading or writing a global may run a metamethod of the globals
// table. So whatever the library does on a state or thread that is not
// running a protected call right now (the host's state between calls, a new
// or suspended scene thread) runs inside RunProtected.
#pragma once

#include <lua.hpp>

#include <type_traits>

#include "binding/LuaBoundary.h"

namespace protected_call {

// Pushes f as a Lua function and returns 0. The closure is made once per
// state, in a protected call, and kept in the registry under f's address, so
// pushing it again allocates nothing. When it cannot be made, the error
// status, with the error value pushed instead.
inline int PushFunction(lua_State* L, lua_CFunction f) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(f));  // Stack: ..., key
    lua_rawget(L, LUA_REGISTRYINDEX);                      // Stack: ..., f or nil
    if (lua_iscfunction(L, -1)) return 0;
    lua_pop(L, 1);
    auto make = [](lua_State* S) -> int {
        auto function = reinterpret_cast<lua_CFunction>(lua_touserdata(S, 1));
        lua_pushcfunction(S, function);    // Stack: key, f
        lua_rawset(S, LUA_REGISTRYINDEX);  // Stack: (empty)
        return 0;
    };
    int status = lua_cpcall(L, make, reinterpret_cast<void*>(f));
    if (status != 0) return status;  // Stack: ..., error
    lua_pushlightuserdata(L, reinterpret_cast<void*>(f));
    lua_rawget(L, LUA_REGISTRYINDEX);  // Stack: ..., f
    return 0;
}

// Calls work(L) as a C function inside lua_pcall on L. work returns the
// number of values it pushed, as a C function does; `results` of them stay
// on L (adjusted as lua_pcall does). Returns 0, or a Lua error status with
// the error value on top of L in place of the results. A C++ exception
// thrown by work becomes a Lua error ("not enough memory" for bad_alloc).
// A yield inside work is refused (it sits behind a C call).
template <class Work>
int RunProtected(lua_State* L, Work& work, int results = 0) {
    using WorkType = std::remove_reference_t<Work>;
    lua_CFunction trampoline = [](lua_State* S) -> int {
        const binding::LibraryCall call;  // its allocations are the library's
        auto* job = static_cast<WorkType*>(lua_touserdata(S, 1));
        lua_remove(S, 1);
        return binding::CallCatchingExceptions(S, [job, S] { return (*job)(S); });
    };
    if (!lua_checkstack(L, 2 + results)) {
        return LUA_ERRMEM;  // nothing pushed: the caller's stack is full
    }
    if (int status = PushFunction(L, trampoline)) return status;  // Stack: ..., error
    lua_pushlightuserdata(L, &work);                              // Stack: ..., trampoline, job
    return lua_pcall(L, 1, results, 0);                           // never throws
}

// Pushes a copy of text (length bytes) onto L, protected: on a thread that
// nobody is running the allocation may run a collection step. Exactly one
// value is pushed when L has room: the text, or the error that stopped it.
inline void PushText(lua_State* L, const char* text, size_t length) {
    auto push = [text, length](lua_State* S) -> int {
        lua_pushlstring(S, text, length);
        return 1;
    };
    RunProtected(L, push, 1);
}

}  // namespace protected_call
