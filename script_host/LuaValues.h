// Small helpers for reading and writing Lua values from C++ code that runs
// outside any protected call (the client's calls, the per-frame update).
// Internal to the library.
//
// A plain lua_getglobal can run an __index metamethod of the globals table
// (scripts that guard their globals do this); an error raised there, outside
// a protected call, would end the process through Lua's panic handler. These
// helpers do the lookup inside a protected call instead.
#pragma once

#include <lua.hpp>

// Pushes the global `name` of L's globals; pushes nil when the lookup raised
// an error (reported as a "lua error") or name is null. Returns false in those two
// cases. Stack: +1 in every case.
bool PushGlobalSafe(lua_State* L, const char* name);

// Pushes the global `name` when it is a function and returns true; otherwise
// pushes nothing and returns false.
bool PushGlobalFunction(lua_State* L, const char* name);

// Sets the global `name` to the number value; false when the assignment
// raised an error (reported as a "lua error"). The stack is unchanged.
bool SetGlobalNumberSafe(lua_State* L, const char* name, lua_Number value);
