/*
 * Returns the table elements from first to last as separate Lua results, raising a Lua error when
 * the stack cannot take them.
 */
#include "script_host/CheckedUnpack.h"

#include <cstdint>

int CheckedUnpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int first = luaL_optint(L, 2, 1);
    int last = luaL_opt(L, luaL_checkint, 3, static_cast<int>(lua_objlen(L, 1)));
    if (first > last) return 0;
    // The count in 64 bits: last - first + 1 overflows an int for ranges
    // such as (0, 2^31 - 1).
    int64_t count = static_cast<int64_t>(last) - first + 1;
    if (count >= LUAI_MAXCSTACK || !lua_checkstack(L, static_cast<int>(count))) {
        return luaL_error(L, "too many results to unpack");
    }
    // The 64-bit index lets the loop end when last is 2147483647, where incrementing an int would
    // overflow.
    for (int64_t index = first; index <= last; ++index) {
        lua_rawgeti(L, 1, static_cast<int>(index));
    }
    return static_cast<int>(count);
}
