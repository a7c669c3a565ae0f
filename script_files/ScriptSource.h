// Turning a script file into a compiled chunk: the file read whole through
// the base services, a ".dat" file decrypted first (the stock Lua file loader
// knows nothing of that format), precompiled chunks refused (Lua 5.1 does not
// verify bytecode, and a crafted one corrupts memory), and the text compiled
// under the chunk name "@" + path, so that messages read
// "script/a.lua:3: ...". Where a script is looked for is the caller's matter.
#pragma once

#include <lua.hpp>

#include <string>

namespace script_source {

// The name with its first ".lua" (anywhere in it) replaced by ".dat"; a name
// without ".lua" comes back unchanged.
std::string DatName(const std::string& name);

// Compiles the script file at path into L. Pushes the chunk (status 0) or an
// error message (any other status), like the Lua loaders. A path containing
// ".dat" anywhere is decrypted. announceBuffers tells the base services
// (NotifyDelete) before each read buffer is freed.
int LoadScriptFile(lua_State* L, const std::string& path, bool announceBuffers);
// The same, with the chunk (and its messages) named after shownPath rather
// than the path read: a file found through its canonical path keeps the name
// the script gave it.
int LoadScriptFile(lua_State* L, const std::string& path, bool announceBuffers,
                   const std::string& shownPath);

}  // namespace script_source
