// Conversions of script numbers (lua_tonumber) to the integer widths the map
// objects and scene commands use. Numbers are truncated toward zero through a
// 64-bit integer, so ids up to 4294967295 arrive whole; NaN counts as 0 and
// values beyond the 64-bit range are clamped instead of being undefined.
// Beside them, the 32-bit wrapping arithmetic of positions and offsets.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <cstdint>

namespace luanum {

inline int64_t Truncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The argument at index as a number truncated toward zero (non-numbers are 0).
inline int64_t ArgTruncated(lua_State* L, int index) {
    return Truncate(lua_tonumber(L, index));
}

// The low 32 bits of the truncated argument, signed or unsigned.
inline int32_t ArgInt32(lua_State* L, int index) {
    return static_cast<int32_t>(static_cast<uint32_t>(ArgTruncated(L, index)));
}
inline uint32_t ArgUInt32(lua_State* L, int index) {
    return static_cast<uint32_t>(ArgTruncated(L, index));
}

// Positions and offsets from scripts and game data may be any 32-bit value,
// so their sums are taken as the engine's own arithmetic takes them: the low
// 32 bits. Sum (or subtract) in 64 bits, then wrap; wrap before a division,
// as a 32-bit sum would be divided.
inline int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace luanum
