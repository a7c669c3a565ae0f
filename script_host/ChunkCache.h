// Compiled scripts shared between the loads of one file.
//
// A client starts the same scene file many times, often many scenes of it at
// once. Compiling each load on its own gives every scene its own copy of the
// compiled code, and a frame that resumes a hundred such scenes touches a
// hundred copies. ChunkCache hands every load of a file whose text has not
// changed a fresh function of one shared compiled prototype instead.
//
// How: a text is first compiled as Lua would compile it, so a file is
// accepted or refused, and refused with the same message, exactly as by
// luaL_loadbuffer. From its second load on (same chunk name, same text by
// SHA-256) it is compiled once more as the body of a function returned by a
// small wrapper chunk; each later load calls the wrapper, which makes a new
// closure of that body. The closure gets the loading thread's globals as its
// environment, as a freshly loaded chunk does, so a setfenv on one scene's
// chunk does not reach another's. A text that uses the chunk's own `...`
// (the body is a function without parameters) or is nested to the edge of
// Lua's limits does not compile wrapped and is compiled plainly every time.
// What differs from a plain load: the debug information calls a shared body
// a function defined on line 1, where a plain chunk is the main chunk
// (line 0).
//
// The cache lives in the Lua state's registry: one entry per chunk name (the
// last valid text loaded under it), so it grows with the number of distinct
// files, not with the number of loads. The shared code it keeps is bounded:
// once the texts it has shared would pass 4 MiB, it starts over (a scene
// keeps the code it runs; later loads share anew).
#pragma once

#include <lua.hpp>

#include <cstddef>

class ChunkCache {
public:
    // Compiles text (named chunkName) and pushes the chunk, or an error
    // message with a non-zero status, exactly like luaL_loadbuffer.
    static int Load(lua_State* L, const char* text, size_t size, const char* chunkName);

    // Drops every shared prototype: the next load of each file compiles it
    // afresh.
    static void Clear(lua_State* L);
};
