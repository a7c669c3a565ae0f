// The argument checks of bound methods: Lua's luaL_check*/luaL_opt* with
// the argument numbers the script wrote. Internal to the library.
//
// A bound method runs with its receiver removed (ClassBinder's dispatcher
// does that, and so must any dispatcher a client registers the method
// tables with), so its argument `index` stood at index + 1 when Lua called
// it. Lua's own checks number an argument by where it stands now, and
// luaL_argerror takes one off for a call Lua sees as a method call: every
// message of a bound method would be one too low, and its first argument
// would read as the receiver ("calling 'X' on bad self"). These checks
// number the argument as luaL_argerror numbers index + 1, that is, as the
// script wrote the call:
//
//   call form (namewhat)                          number reported
//   obj:Method(a, b)        ("method")            index        b is #2
//   Class.Method(obj, a, b) ("field")             index + 1    b is #3
//   local m = obj.Method; m(obj, a, b) ("local")  index + 1    b is #3
//   pcall(obj.Method, obj, a, b) (from C, "")     index + 1    b is #3, named '?'
//
// A tail call (`return obj:Method(a, b)`) keeps its form: Lua still sees the
// calling instruction. A wrong receiver is the binder's own check, made
// before the receiver is removed, with Lua's own wording ("calling 'X' on bad
// self" for a colon call, "bad argument #1 to 'X'" for a dot call); these
// checks never report #0 or the receiver.
//
// Global functions and the standard library's replacements keep their
// arguments where the script put them and use Lua's own checks
// (luaL_check*, script_num::IntegerArg32 and the rest), which number them
// right.
//
// The texts are Lua 5.1's: "bad argument #N to 'Name' (number expected, got
// string)". On the success path each check is the Lua API calls of the
// luaL_ function it stands for, inline; the error path is out of line.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <cstring>

#include "binding/ScriptNumbers.h"
#include "engine/Portability.h"

namespace method_arg {

// luaL_argerror for argument `index` of a bound method: "bad argument #N to
// 'Name' (message)", N as the table above says, with the position of the
// script's call in front.
[[noreturn, gnu::noinline, gnu::cold]] inline void ArgError(lua_State* L, int index,
                                                            const char* message) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) == 0) {
        // No function runs (a call from the host with no frame): no name and
        // no form to go by; the receiver is counted, as for a plain call.
        luaL_error(L, "bad argument #%d (%s)", index + 1, message);
        SB_UNREACHABLE();
    }
    lua_getinfo(L, "n", &ar);
    const bool colonCall = ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0;
    const int number = colonCall ? index : index + 1;
    luaL_error(L, "bad argument #%d to " LUA_QS " (%s)", number, ar.name ? ar.name : "?", message);
    SB_UNREACHABLE();
}

// luaL_typerror: "<expected> expected, got <type of argument index>".
[[noreturn, gnu::noinline, gnu::cold]] inline void TypeError(lua_State* L, int index,
                                                             const char* expected) {
    const char* message =
        lua_pushfstring(L, "%s expected, got %s", expected, luaL_typename(L, index));
    ArgError(L, index, message);
}

// The same for one of Lua's own types (luaL_checknumber's tag_error).
[[noreturn, gnu::noinline, gnu::cold]] inline void TagError(lua_State* L, int index, int tag) {
    TypeError(L, index, lua_typename(L, tag));
}

// luaL_checknumber.
[[gnu::always_inline]] inline lua_Number CheckNumber(lua_State* L, int index) {
    const lua_Number value = lua_tonumber(L, index);
    if (value == 0 && !lua_isnumber(L, index)) [[unlikely]]
        TagError(L, index, LUA_TNUMBER);
    return value;
}

// luaL_checklstring (length may be null).
[[gnu::always_inline]] inline const char* CheckLString(lua_State* L, int index, size_t* length) {
    const char* text = lua_tolstring(L, index, length);
    if (text == nullptr) [[unlikely]]
        TagError(L, index, LUA_TSTRING);
    return text;
}

// luaL_optlstring: `fallback` when the argument is absent or nil.
inline const char* OptLString(lua_State* L, int index, const char* fallback, size_t* length) {
    if (lua_isnoneornil(L, index)) {
        if (length != nullptr) *length = fallback != nullptr ? std::strlen(fallback) : 0;
        return fallback;
    }
    return CheckLString(L, index, length);
}

// "Integer" arguments (binding/ScriptNumbers.h): the error for a non-number,
// then the library's rule for the number.
[[gnu::always_inline]] inline int32_t IntegerArg32(lua_State* L, int index) {
    return script_num::ToInt32(CheckNumber(L, index));
}
[[gnu::always_inline]] inline uint32_t IntegerArgU32(lua_State* L, int index) {
    return script_num::ToUInt32(CheckNumber(L, index));
}

// The same, with `fallback` when the argument is absent or nil.
inline int32_t OptIntegerArg32(lua_State* L, int index, int32_t fallback) {
    return lua_isnoneornil(L, index) ? fallback : IntegerArg32(L, index);
}
inline uint32_t OptIntegerArgU32(lua_State* L, int index, uint32_t fallback) {
    return lua_isnoneornil(L, index) ? fallback : IntegerArgU32(L, index);
}

}  // namespace method_arg
