// Argument conversions shared by the puppet and role-set methods.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <limits>

namespace roles {

// A "number" argument truncated toward zero to 64 bits; a non-number counts
// as 0. NaN and values beyond the 64-bit range give the lowest 64-bit value
// (what the processor's own conversion yields) instead of undefined
// behaviour.
inline int64_t NumberArg64(lua_State* L, int index) {
    double value = lua_tonumber(L, index);
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// A "number" argument as a signed 32-bit value (low 32 bits of the truncation).
inline int32_t NumberArg32(lua_State* L, int index) {
    return static_cast<int32_t>(NumberArg64(L, index));
}

// An id read as a number: 64-bit truncation, then the low 32 bits, so ids
// above 2^31 arrive whole.
inline uint32_t IdArg(lua_State* L, int index) {
    return static_cast<uint32_t>(NumberArg64(L, index));
}

// An "integer" argument (Lua's standard argument error for a non-number),
// used as a signed 32-bit value.
inline int32_t IntArg(lua_State* L, int index) {
    return static_cast<int32_t>(luaL_checkinteger(L, index));
}

// A "text" argument (Lua's standard argument error for a non-text).
inline const char* TextArg(lua_State* L, int index) {
    return luaL_checklstring(L, index, nullptr);
}

}  // namespace roles
