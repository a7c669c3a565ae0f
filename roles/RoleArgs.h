// Argument readers shared by the puppet and role-set methods (numbers are
// read through binding/ArgCheck.h and binding/ScriptNumbers.h).
#pragma once

#include <lua.hpp>

#include "binding/ArgCheck.h"

namespace roles {

// A "text" argument (Lua's standard argument error for a non-text).
inline const char* TextArg(lua_State* L, int index) {
    return method_arg::CheckLString(L, index, nullptr);
}

}  // namespace roles
