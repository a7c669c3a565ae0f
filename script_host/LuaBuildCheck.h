// The library needs the C++ build of Lua 5.1 (lua5.1-c++), whose errors are
// C++ exceptions: a Lua error raised inside a method unwinds its frames and
// runs their destructors. A process can end up with the C build's functions
// instead (a client that links liblua5.1.so ahead of the library interposes
// every lua_ symbol the library calls); its errors longjmp over those
// frames, so every script error would leak or leave state half changed.
// Init asks the Lua it got, once per state, and refuses a C build.
#pragma once

#include <lua.hpp>

namespace lua_build {

// Raises a Lua error in a protected call from a C function that holds an
// object with a destructor, and answers whether the destructor ran. Leaves
// the stack as it was.
bool ErrorsUnwindFrames(lua_State* L);

}  // namespace lua_build
