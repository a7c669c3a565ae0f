// Script numbers as integers: the one conversion every script method, the
// host's readers of globals and the step counter use, so that two methods
// never answer the same number differently. Internal to the library.
//
// The rule:
// - A number is truncated toward zero to a signed 64-bit integer
//   (2.9 gives 2, -1.5 gives -1).
// - The 32-bit forms are the low 32 bits of that truncation, read as signed
//   or unsigned: -1 gives 4294967295 unsigned, ids from 2^31 up to
//   2^32 - 1 arrive whole, and 2^32 + 1 gives 1.
// - NaN, +-infinity and numbers outside the 64-bit range (below -2^63, or
//   2^63 and above) give 0 in every width. A plain C++ cast of such a number
//   is undefined; 0 is the neutral value the methods already take as "none".
//
// "Number" arguments are read with lua_tonumber, so a non-number reads as 0.
// "Integer" arguments raise Lua's standard argument error for a non-number
// (the one luaL_checkinteger raises, "number expected, got ...") and then
// follow the same rule: Lua 5.1's own conversion to lua_Integer is a plain C
// cast, which leaves NaN and out-of-range numbers undefined.
//
// The integer readers here use Lua's own check, which numbers an argument by
// where it stands on the stack: right for global functions. Bound methods,
// whose receiver the binder removed, read theirs through the same-named
// readers of binding/ArgCheck.h (method_arg::IntegerArg32 and the rest),
// which give the same results and number the argument as the script wrote
// it.
//
// Beside them, Wrap32: the low 32 bits of a 64-bit integer, which is also how
// positions and offsets summed in 64 bits come back to the engine's 32-bit
// arithmetic (wrap before a division, as a 32-bit sum would be divided).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <type_traits>

namespace script_num {

static_assert(std::is_same_v<lua_Number, double>, "script numbers are doubles");

// The low 32 bits of value, signed or unsigned.
constexpr int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
constexpr uint32_t WrapU32(int64_t value) {
    return static_cast<uint32_t>(value);
}

// value truncated toward zero to 64 bits; 0 for NaN, infinities and values
// outside [-2^63, 2^63).
constexpr int64_t Truncate(lua_Number value) {
    // Both bounds are exact doubles; every comparison with NaN is false.
    if (!(value >= -0x1p63 && value < 0x1p63)) return 0;
    return static_cast<int64_t>(value);
}

// The low 32 bits of the truncation, signed or unsigned.
constexpr int32_t ToInt32(lua_Number value) {
    return Wrap32(Truncate(value));
}
constexpr uint32_t ToUInt32(lua_Number value) {
    return WrapU32(Truncate(value));
}

// ---- "number" arguments: lua_tonumber, a non-number reads as 0 -----------------

inline int64_t NumberArg64(lua_State* L, int index) {
    return Truncate(lua_tonumber(L, index));
}
inline int32_t NumberArg32(lua_State* L, int index) {
    return ToInt32(lua_tonumber(L, index));
}
inline uint32_t NumberArgU32(lua_State* L, int index) {
    return ToUInt32(lua_tonumber(L, index));
}

// ---- "integer" arguments: Lua's argument error for a non-number ------------------
// (for functions whose arguments stand where the script put them)

inline int32_t IntegerArg32(lua_State* L, int index) {
    return ToInt32(luaL_checknumber(L, index));
}
inline uint32_t IntegerArgU32(lua_State* L, int index) {
    return ToUInt32(luaL_checknumber(L, index));
}

// The same, with fallback when the argument is absent or nil (luaL_optinteger).
inline int32_t OptIntegerArg32(lua_State* L, int index, int32_t fallback) {
    return lua_isnoneornil(L, index) ? fallback : IntegerArg32(L, index);
}
inline uint32_t OptIntegerArgU32(lua_State* L, int index, uint32_t fallback) {
    return lua_isnoneornil(L, index) ? fallback : IntegerArgU32(L, index);
}

}  // namespace script_num
