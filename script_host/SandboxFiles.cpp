// The scripts' sandbox on the file system: scene scripts read regular files
// of the game folder and nothing else. No file is written, renamed or
// removed, no command runs, standard input is never read, and paths that
// leave the folder (through "..", an absolute path or a symbolic link) are
// refused. The io library keeps its names; io.write goes where print goes.
#include <cstring>
#include <string>

#include "engine/BaseServices.h"
#include "engine/Platform.h"
#include "script_host/Sandbox.h"

namespace sandbox {

namespace {

// Files a script may hold open at once: beyond this the client itself could
// no longer open a file (a script that opens files without end).
constexpr int kOpenFilesLimit = 32;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// True when a component of the path is "..".
bool HasParentStep(const char* path) {
    const char* part = path;
    for (const char* at = path;; ++at) {
        if (*at == '\0' || IsSeparator(*at)) {
            if (at - part == 2 && part[0] == '.' && part[1] == '.') return true;
            if (*at == '\0') return false;
            part = at + 1;
        }
    }
}

// The game folder, canonical: the base services' root folder, else the
// working folder.
std::string GameFolder() {
    std::string root = base::GetRootFolder();
    if (root.empty()) root = ".";
    return platform::CanonicalPath(root.c_str());
}

bool Inside(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    if (path.size() == folder.size()) return true;
    return IsSeparator(path[folder.size()]) || IsSeparator(folder.back());
}

// ---- io -------------------------------------------------------------------------------

// The upvalues of the io functions below.
constexpr int kStandardFunction = 1;  // the io library's own function of the name
constexpr int kOpened = 2;            // weak-keyed table: the files scripts opened
constexpr int kStreams = 3;           // the stand-ins of the standard streams, by name

// Lua 5.1's file handles are userdata holding a FILE* that closing sets to
// null (the io library's LUA_FILEHANDLE layout). Only for values known to be
// file handles.
bool IsOpenHandle(lua_State* L, int index) {
    auto* handle = static_cast<std::FILE**>(lua_touserdata(L, index));
    return handle != nullptr && *handle != nullptr;
}

int OpenHandles(lua_State* L) {
    int open = 0;
    lua_pushnil(L);  // Stack: ..., nil
    while (lua_next(L, lua_upvalueindex(kOpened)) != 0) {
        lua_pop(L, 1);  // Stack: ..., handle
        if (IsOpenHandle(L, -1)) ++open;
    }
    return open;
}

// Refuses an open past the limit, after a collection has had the chance to
// close the handles the script dropped.
void CheckOpenLimit(lua_State* L, const char* caller) {
    if (OpenHandles(L) < kOpenFilesLimit) return;
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (OpenHandles(L) >= kOpenFilesLimit) {
        luaL_error(L, "%s: too many open files (scene scripts may hold %d open at once)", caller,
                   kOpenFilesLimit);
    }
}

// The path to open for the script's `given`, or pushes nil and the message
// (returning the empty string), or raises for a path outside the folder.
std::string PathToRead(lua_State* L, const char* caller, const char* given) {
    std::string why;
    bool fatal = false;
    std::string path = ReadablePath(given, why, fatal);
    if (path.empty()) {
        if (fatal) luaL_error(L, "%s: %s: %s", caller, given, why.c_str());
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", given, why.c_str());
    }
    return path;
}

bool ReadingMode(const char* mode) {
    return std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0;
}

// Opens a file of the game folder for reading through the io library's own
// open; pushes the handle, or nil and the message. Returns the count.
int OpenForScript(lua_State* L, const char* caller, const char* given, const char* mode) {
    if (!ReadingMode(mode)) {
        return luaL_error(L, "%s: scene scripts may only read files (mode '%s')", caller, mode);
    }
    const std::string path = PathToRead(L, caller, given);
    if (path.empty()) return 2;
    CheckOpenLimit(L, caller);
    lua_pushvalue(L, lua_upvalueindex(kStandardFunction));  // Stack: ..., open
    lua_pushlstring(L, path.data(), path.size());
    lua_pushstring(L, mode);
    lua_call(L, 2, 2);  // Stack: ..., handle or nil, message
    if (lua_isnil(L, -2)) {
        lua_pop(L, 2);
        lua_pushnil(L);
        lua_pushfstring(L, "%s: cannot be opened", given);
        return 2;
    }
    lua_pop(L, 1);          // Stack: ..., handle
    lua_pushvalue(L, -1);   // Stack: ..., handle, handle
    lua_pushboolean(L, 1);  // Stack: ..., handle, handle, true
    lua_rawset(L, lua_upvalueindex(kOpened));
    return 1;
}

int SafeOpen(lua_State* L) {
    const char* given = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    return OpenForScript(L, "io.open", given, mode);
}

// io.lines(name) reads a file of the game folder; io.lines() would read
// standard input.
int SafeLines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return RefuseCall(L, "io.lines() on standard input");
    const char* given = luaL_checkstring(L, 1);
    const std::string path = PathToRead(L, "io.lines", given);
    if (path.empty()) return luaL_error(L, "%s", lua_tostring(L, -1));
    CheckOpenLimit(L, "io.lines");
    lua_pushvalue(L, lua_upvalueindex(kStandardFunction));  // Stack: name, lines
    lua_pushlstring(L, path.data(), path.size());
    lua_call(L, 1, 1);  // Stack: name, iterator
    // The iterator holds its file as its first upvalue: counted with the
    // handles io.open made, so that iterators left unfinished cannot use up
    // the process's files either.
    if (lua_getupvalue(L, -1, 1) != nullptr) {  // Stack: name, iterator, file
        if (lua_isuserdata(L, -1)) {
            lua_pushboolean(L, 1);  // Stack: name, iterator, file, true
            lua_rawset(L, lua_upvalueindex(kOpened));
        } else {
            lua_pop(L, 1);
        }
    }
    return 1;
}

// io.input(name or file) sets the default input, which only the handle
// serves (io.read reads standard input's place and is refused); io.input()
// answers it, the stand-in of standard input until one is set.
int SafeInput(lua_State* L) {
    if (lua_isstring(L, 1)) {
        if (OpenForScript(L, "io.input", lua_tostring(L, 1), "r") != 1) {
            return luaL_error(L, "%s", lua_tostring(L, -1));
        }
    } else if (lua_isuserdata(L, 1)) {
        luaL_checkudata(L, 1, LUA_FILEHANDLE);  // a file handle, not any userdata
        if (!IsOpenHandle(L, 1)) luaL_argerror(L, 1, "open file expected");
        lua_settop(L, 1);
    } else {
        lua_getfield(L, lua_upvalueindex(kStreams), "input");  // Stack: ..., input
        return 1;
    }
    lua_pushvalue(L, -1);  // Stack: ..., file, file
    lua_setfield(L, lua_upvalueindex(kStreams), "input");
    return 1;
}

// io.output(x) would write a file; io.output() answers the stand-in of
// standard output, which writes where print does.
int SafeOutput(lua_State* L) {
    if (!lua_isnoneornil(L, 1)) return RefuseCall(L, "io.output");
    lua_getfield(L, lua_upvalueindex(kStreams), "stdout");  // Stack: stdout
    return 1;
}

int SafeClose(lua_State* L) {
    if (lua_isnoneornil(L, 1) || lua_istable(L, 1)) {
        lua_pushnil(L);
        lua_pushliteral(L, "cannot close standard file");
        return 2;
    }
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(kStandardFunction));
    lua_insert(L, 1);  // Stack: close, file, ...
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

int Flushed(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

int IoWrite(lua_State* L) {
    return WriteOutput(L, 1);
}

int StreamWrite(lua_State* L) {
    return WriteOutput(L, 2);  // past the stream itself
}

int StreamClose(lua_State* L) {
    lua_pushnil(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

int StandardInputRefused(lua_State* L) {
    return RefuseCall(L, "reading standard input");
}

// io.stdout and io.stderr: tables with the methods of a file, writing where
// print does. io.stdin: a table whose reading methods refuse.
void PushStream(lua_State* L, bool input) {
    lua_createtable(L, 0, 3);  // Stack: ..., stream
    lua_pushcfunction(L, StreamClose);
    lua_setfield(L, -2, "close");
    const luaL_Reg reading[] = {{"read", StandardInputRefused}, {"lines", StandardInputRefused}};
    const luaL_Reg writing[] = {{"write", StreamWrite}, {"flush", Flushed}, {"setvbuf", Flushed}};
    if (input) {
        for (const luaL_Reg& entry : reading) {
            lua_pushcfunction(L, entry.func);
            lua_setfield(L, -2, entry.name);
        }
    } else {
        for (const luaL_Reg& entry : writing) {
            lua_pushcfunction(L, entry.func);
            lua_setfield(L, -2, entry.name);
        }
    }
}

// Replaces io[name] by f, with the standard function, the opened files and
// the streams as upvalues. Stack: io, opened, streams.
void SetIoFunction(lua_State* L, const char* name, lua_CFunction f) {
    lua_getfield(L, -3, name);  // Stack: io, opened, streams, standard
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, f, 3);  // Stack: io, opened, streams, f
    lua_setfield(L, -4, name);
}

}  // namespace

std::string ReadablePath(const char* path, std::string& why, bool& fatal) {
    fatal = false;
    if (path == nullptr || path[0] == '\0') {
        why = "No such file or directory";
        return std::string();
    }
    if (HasParentStep(path)) {
        why = "outside the game folder";
        fatal = true;
        return std::string();
    }
    const std::string resolved = platform::CanonicalPath(path);
    if (resolved.empty()) {
        why = "No such file or directory";
        return std::string();
    }
    const std::string folder = GameFolder();
    if (folder.empty() || !Inside(resolved, folder)) {
        why = "outside the game folder";
        fatal = true;
        return std::string();
    }
    if (platform::GetFileInfo(resolved.c_str()).kind != platform::FileKind::Regular) {
        why = "not a regular file";
        return std::string();
    }
    return resolved;
}

void RestrictFiles(lua_State* L) {
    lua_getglobal(L, "io");  // Stack: io
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_newtable(L);  // Stack: io, opened
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 3);  // Stack: io, opened, streams
    PushStream(L, true);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "input");  // the default input until one is set
    lua_setfield(L, -2, "stdin");
    PushStream(L, false);
    lua_setfield(L, -2, "stdout");
    PushStream(L, false);
    lua_setfield(L, -2, "stderr");
    for (const char* name : {"stdin", "stdout", "stderr"}) {
        lua_getfield(L, -1, name);
        lua_setfield(L, -4, name);
    }
    SetIoFunction(L, "open", SafeOpen);
    SetIoFunction(L, "lines", SafeLines);
    SetIoFunction(L, "input", SafeInput);
    SetIoFunction(L, "output", SafeOutput);
    SetIoFunction(L, "close", SafeClose);
    lua_pop(L, 2);  // Stack: io
    lua_pushcfunction(L, IoWrite);
    lua_setfield(L, -2, "write");
    lua_pushcfunction(L, Flushed);
    lua_setfield(L, -2, "flush");
    for (const char* name : {"read", "popen", "tmpfile"}) {
        PushRefusingFunction(L, (std::string("io.") + name).c_str());
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
    // The handles' metatable is the io library's: getmetatable(file) answers
    // false, so a script cannot give handles a finalizer or new methods.
    luaL_getmetatable(L, LUA_FILEHANDLE);  // Stack: mt or nil
    if (lua_istable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);
}

}  // namespace sandbox
