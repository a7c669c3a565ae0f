// The host's reading of a script number as an integer (a global read for
// the client, a step number set by a script). Internal to the library.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <cstdint>

// A Lua number truncated toward zero to a 64-bit integer; NaN and values
// outside the 64-bit range give 0. Callers keep the low 32 bits.
inline int64_t TruncateNumber(lua_Number value) {
    if (!std::isfinite(value)) return 0;
    lua_Number whole = std::trunc(value);
    if (whole >= 9223372036854775807.0 || whole < -9223372036854775807.0) return 0;
    return static_cast<int64_t>(whole);
}
