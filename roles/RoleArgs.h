// Argument readers shared by the puppet and role-set methods (numbers are
// read through binding/ScriptNumbers.h).
#pragma once

#include <lua.hpp>

#include "binding/HostServices.h"

namespace roles {

// A "text" argument (Lua's standard argument error for a non-text).
inline const char* TextArg(lua_State* L, int index) {
    return luaL_checklstring(L, index, nullptr);
}

// The exact-count test of methods that report a mismatch: false (after the
// parameter-count report) when the script passed another count.
inline bool HasArgCount(lua_State* L, int expected) {
    if (lua_gettop(L) == expected) return true;
    host::ReportParamCount(L, expected);
    return false;
}

}  // namespace roles
