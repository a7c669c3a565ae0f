// A replacement for the base library's unpack that cannot overflow.
#pragma once

#include <lua.hpp>

// unpack(list [, i [, j]]): the same results as the stock function for every
// range that fits on the stack; "too many results to unpack" when the count
// overflows or exceeds what the stack can hold (the stock function's count
// can overflow and crash the process).
int CheckedUnpack(lua_State* L);
