// The scripts' sandbox on the base, os and package libraries, and the
// setting that turns it off. The file system, the debug library and the
// output have files of their own (SandboxFiles.cpp, SandboxDebug.cpp,
// SandboxOutput.cpp).
#include "script_host/Sandbox.h"

#include <cstring>
#include <string>

#include "engine/BaseServices.h"
#include "scene/InstructionBudget.h"
#include "script_files/ScriptSource.h"
#include "script_host/PatternMatcher.h"

namespace sandbox {

namespace {

bool trustedScripts = false;

// ---- refused functions ------------------------------------------------------------

// A standard function scene scripts may not call. Upvalue 1: its name.
int Refused(lua_State* L) {
    return RefuseCall(L, lua_tostring(L, lua_upvalueindex(1)));
}

// Replaces table[field] (the table at index) by a function that refuses,
// under the name "<library>.<field>".
void Refuse(lua_State* L, int table, const char* library, const char* field) {
    if (table < 0) table = lua_gettop(L) + table + 1;
    PushRefusingFunction(L, (std::string(library) + "." + field).c_str());
    lua_setfield(L, table, field);
}

// ---- base -------------------------------------------------------------------------

// Lua 5.1 has no bytecode verifier: a crafted precompiled chunk corrupts
// memory. The loaders take source text only, as the host's own loader does.
constexpr char kBinaryRefused[] =
    "attempt to load a binary chunk (scene scripts load source text only)";

bool IsBinary(const char* text, size_t length) {
    return length > 0 && text[0] == LUA_SIGNATURE[0];
}

// Compiles text as load does; pushes the chunk, or nil and the message.
int LoadText(lua_State* L, const char* text, size_t length, const char* chunkName) {
    if (IsBinary(text, length)) {
        lua_pushnil(L);
        lua_pushstring(L, kBinaryRefused);
        return 2;
    }
    if (luaL_loadbuffer(L, text, length, chunkName) == 0) return 1;  // Stack: chunk
    lua_pushnil(L);
    lua_insert(L, -2);  // Stack: nil, message
    return 2;
}

int SafeLoadString(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    return LoadText(L, text, length, chunkName);
}

// load(reader [, name]): the pieces are gathered first, so the first byte
// can be tested before anything is compiled. A failing reader gives nil and
// its message, as Lua's own load does.
int SafeLoad(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 2);
    luaL_Buffer pieces;
    luaL_buffinit(L, &pieces);
    for (;;) {
        lua_pushvalue(L, 1);  // Stack: reader, name, (buffer), reader
        if (lua_pcall(L, 0, 1, 0) != 0) {
            lua_pushnil(L);
            lua_insert(L, -2);  // Stack: ..., nil, message
            return 2;
        }
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1)) {
            lua_pushnil(L);
            lua_pushstring(L, "reader function must return a string");
            return 2;
        }
        const bool empty = lua_objlen(L, -1) == 0;
        luaL_addvalue(&pieces);
        if (empty) break;
    }
    luaL_pushresult(&pieces);  // Stack: reader, name, text
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return LoadText(L, text, length, chunkName);
}

// loadfile and dofile read from the game folder only, never from standard
// input, and take source text only (the host's loader: it refuses
// precompiled chunks).
int LoadFileChecked(lua_State* L, const char* caller) {
    if (lua_isnoneornil(L, 1)) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: standard input is not available to scene scripts", caller);
        return 2;
    }
    const char* given = luaL_checkstring(L, 1);
    std::string why;
    bool fatal = false;
    const std::string path = ReadablePath(given, why, fatal);
    if (path.empty()) {
        if (fatal) return luaL_error(L, "%s: %s: %s", caller, given, why.c_str());
        lua_pushnil(L);
        lua_pushfstring(L, "cannot open %s: %s", given, why.c_str());
        return 2;
    }
    if (script_source::LoadScriptFile(L, path, false, given) == 0) return 1;  // Stack: chunk
    lua_pushnil(L);
    lua_insert(L, -2);  // Stack: nil, message
    return 2;
}

int SafeLoadFile(lua_State* L) {
    return LoadFileChecked(L, "loadfile");
}

int SafeDoFile(lua_State* L) {
    lua_settop(L, 1);
    if (LoadFileChecked(L, "dofile") != 1) return lua_error(L);  // Stack: name, chunk
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// collectgarbage keeps what cannot amplify a script's work: a collection is
// charged to the run as work in proportion to the heap, and the collector
// cannot be stopped or tuned to collect at every allocation.
constexpr int kSaneTuningLow = 100;
constexpr int kSaneTuningHigh = 1000;

int SafeCollectGarbage(lua_State* L) {
    static const char* const kOptions[] = {"stop", "restart",  "collect",    "count",
                                           "step", "setpause", "setstepmul", nullptr};
    static const int kWhat[] = {LUA_GCSTOP, LUA_GCRESTART,  LUA_GCCOLLECT,   LUA_GCCOUNT,
                                LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
    const int option = luaL_checkoption(L, 1, "collect", kOptions);
    const int argument = luaL_optint(L, 2, 0);
    const int what = kWhat[option];
    switch (what) {
        case LUA_GCSTOP:
        case LUA_GCRESTART:
            return luaL_error(L, "collectgarbage(\"%s\") is not available to scene scripts",
                              kOptions[option]);
        case LUA_GCSETPAUSE:
        case LUA_GCSETSTEPMUL:
            if (argument < kSaneTuningLow || argument > kSaneTuningHigh) {
                return luaL_error(L,
                                  "collectgarbage(\"%s\", %d): scene scripts may set it from %d "
                                  "to %d",
                                  kOptions[option], argument, kSaneTuningLow, kSaneTuningHigh);
            }
            break;
        case LUA_GCCOLLECT:
        case LUA_GCSTEP:
            ChargeRunSteps(L, static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)));
            break;
        default:
            break;
    }
    const int result = lua_gc(L, what, argument);
    if (what == LUA_GCCOUNT) {
        const int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, result + static_cast<lua_Number>(bytes) / 1024);
    } else if (what == LUA_GCSTEP) {
        lua_pushboolean(L, result);
    } else {
        lua_pushnumber(L, result);
    }
    return 1;
}

void RestrictBase(lua_State* L) {
    lua_register(L, "loadstring", SafeLoadString);
    lua_register(L, "load", SafeLoad);
    lua_register(L, "loadfile", SafeLoadFile);
    lua_register(L, "dofile", SafeDoFile);
    lua_register(L, "collectgarbage", SafeCollectGarbage);
    // newproxy makes userdata with a metatable of the script's, the one way
    // a script could give itself a finalizer: Lua runs finalizers with hooks
    // off, where no budget or time limit reaches.
    lua_pushnil(L);
    lua_setglobal(L, "newproxy");
}

// ---- os -----------------------------------------------------------------------------

int NoEnvironment(lua_State* L) {
    luaL_checkstring(L, 1);
    lua_pushnil(L);
    return 1;
}

// os.setlocale answers what the locale is; changing it would change the
// whole process's. Upvalue 1: the standard function.
int QueryLocale(lua_State* L) {
    if (!lua_isnoneornil(L, 1)) {
        return luaL_error(L, "os.setlocale can only tell the locale in scene scripts");
    }
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, 1);
    return 1;
}

void RestrictOs(lua_State* L) {
    lua_getglobal(L, "os");  // Stack: os
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    for (const char* field : {"exit", "execute", "remove", "rename", "tmpname"}) {
        Refuse(L, -1, "os", field);
    }
    lua_pushcfunction(L, NoEnvironment);
    lua_setfield(L, -2, "getenv");
    lua_getfield(L, -1, "setlocale");  // Stack: os, setlocale
    lua_pushcclosure(L, QueryLocale, 1);
    lua_setfield(L, -2, "setlocale");
    lua_pop(L, 1);
}

// ---- package ------------------------------------------------------------------------

// The one loader of require besides package.preload: a Lua module in the
// game's script folder, "script/<name>.lua" (dots in the name are folders),
// else its ".dat" twin, through the host's own script loader.
int ScriptFolderLoader(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    for (char& c : name) {
        if (c == '.') c = '/';
    }
    const std::string relative = "script/" + name + ".lua";
    for (const std::string& candidate : {relative, script_source::DatName(relative)}) {
        const std::string shown = base::GetRootPrefix(candidate) + candidate;
        std::string why;
        bool fatal = false;
        const std::string path = ReadablePath(shown.c_str(), why, fatal);
        if (fatal)
            return luaL_error(L, "module '%s': %s: %s", lua_tostring(L, 1), shown.c_str(),
                              why.c_str());
        if (path.empty()) continue;
        if (script_source::LoadScriptFile(L, path, false, shown) != 0) {
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s",
                              lua_tostring(L, 1), shown.c_str(), lua_tostring(L, -1));
        }
        return 1;  // Stack: name, chunk
    }
    lua_pushfstring(L, "\n\tno file '%s'", relative.c_str());
    return 1;
}

void RestrictPackage(lua_State* L) {
    lua_getglobal(L, "package");  // Stack: package
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    Refuse(L, -1, "package", "loadlib");
    // The loaders: the preload table's (Lua's first) and the script folder's;
    // the path searchers and the C loaders go.
    lua_getfield(L, -1, "loaders");  // Stack: package, loaders
    lua_createtable(L, 2, 0);        // Stack: package, loaders, new loaders
    if (lua_istable(L, -2)) {
        lua_rawgeti(L, -2, 1);  // Stack: package, loaders, new loaders, preload loader
        lua_rawseti(L, -2, 1);
    }
    lua_pushcfunction(L, ScriptFolderLoader);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_setfield(L, -3, "loaders");  // Stack: package, loaders
    lua_pop(L, 1);
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

// ---- string and table ----------------------------------------------------------------

// The library's own pattern matcher and checked C loops charge their work to
// the run in progress (budget and time limit).
void ChargeSteps(lua_State* L, void*, uint64_t steps) {
    ChargeRunSteps(L, steps);
}
const StepCharge kRunCharge{ChargeSteps, nullptr};

void RestrictStringAndTable(lua_State* L) {
    lua_getglobal(L, "string");  // Stack: string
    if (lua_istable(L, -1)) InstallSafeStringFunctions(L, lua_gettop(L), &kRunCharge);
    lua_pop(L, 1);
    lua_getglobal(L, "table");  // Stack: table
    if (lua_istable(L, -1)) InstallSafeTableFunctions(L, lua_gettop(L), &kRunCharge);
    lua_pop(L, 1);
}

}  // namespace

void SetTrusted(bool trusted) {
    trustedScripts = trusted;
}

bool Trusted() {
    return trustedScripts;
}

int RefuseCall(lua_State* L, const char* name) {
    return luaL_error(L, "%s is not available to scene scripts", name ? name : "this function");
}

void PushRefusingFunction(lua_State* L, const char* name) {
    lua_pushstring(L, name);          // Stack: ..., name
    lua_pushcclosure(L, Refused, 1);  // Stack: ..., refusing function
}

void Restrict(lua_State* L) {
    InstallOutput(L);
    if (Trusted()) return;
    RestrictBase(L);
    RestrictOs(L);
    RestrictPackage(L);
    RestrictFiles(L);
    RestrictDebug(L);
    RestrictStringAndTable(L);
}

}  // namespace sandbox
