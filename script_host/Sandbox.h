// The scripts' sandbox: what the standard libraries may do in the host's
// state. Scene scripts come from files anyone can make and run inside the
// client's process, so the libraries the host opens stay open but lose what
// could end, hang or escape the client: process and file access beyond
// reading the game folder, native code, bytecode, the debug library's ways
// into the host's hook and the library's objects, finalizers, unbounded C
// loops and unbounded output. docs/design.md ("The scripts' sandbox") gives
// the whole policy. Internal to the library; the host's interface to the
// setting is LuaScriptMgr::SetTrustedScripts.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace sandbox {

// The process's one setting: true turns the sandbox off for states made
// from now on (a trusted tool's own scripts); false, the default, keeps it.
void SetTrusted(bool trusted);
bool Trusted();

// Puts the sandbox on the state, whose standard libraries are open (base,
// math, string, table, os, io, package, debug). With Trusted() only the
// output (print, io.write) is routed to the output sink. Raises Lua errors:
// call it inside a protected call on L.
void Restrict(lua_State* L);

// Where print and io.write of the host's state go: one text per call,
// without its line end, already cut (kLineLimit). L is the thread that
// printed. With no sink set the text goes to standard output with a line
// end, as Lua's own print writes it.
using OutputSink = void (*)(void* data, lua_State* L, std::string_view text);
void SetOutputSink(OutputSink sink, void* data);

// At most this many bytes of one printed text are kept; a longer one keeps
// its prefix and "... (cut)", as reports do.
inline constexpr size_t kLineLimit = 1024;
// At most this many bytes of output per run (a scene's resume with what it
// resumes, or one of the host's calls into a script); past it one notice is
// written and the rest of the run's output is dropped.
inline constexpr size_t kOutputPerRun = 256 * 1024;

// Raises the error of a refused standard function, "<where>: <name> is not
// available to scene scripts" (returns only as lua_error's int, never).
int RefuseCall(lua_State* L, const char* name);
// Pushes a function that raises that error for `name` whatever it is given.
void PushRefusingFunction(lua_State* L, const char* name);

// What io.write and the standard output's stand-in write: the arguments from
// index first on (strings and numbers, as io.write takes them) as one text,
// to the output sink. Returns the count of its results (true).
int WriteOutput(lua_State* L, int first);

// The file-system part (SandboxFiles.cpp): where a script may read, and the
// io library, loadfile, dofile and require built on it.

// The path a script may read for `path`: the canonical path of a regular
// file inside the game folder (the base services' root folder, else the
// working folder). On refusal the empty string, and `why` says why
// ("outside the game folder", "No such file or directory", ...); `fatal`
// tells whether the refusal is one the script must not be able to probe
// (outside the folder) rather than a plain missing file.
std::string ReadablePath(const char* path, std::string& why, bool& fatal);

void RestrictFiles(lua_State* L);
void RestrictDebug(lua_State* L);
void InstallOutput(lua_State* L);

}  // namespace sandbox
