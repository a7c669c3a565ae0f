// Argument readers shared by the puppet and role-set methods (numbers are
// read through binding/ScriptNumbers.h).
#pragma once

#include <lua.hpp>

namespace roles {

// A "text" argument (Lua's standard argument error for a non-text).
inline const char* TextArg(lua_State* L, int index) {
    return luaL_checklstring(L, index, nullptr);
}

}  // namespace roles
