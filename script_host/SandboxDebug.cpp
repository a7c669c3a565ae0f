// The scripts' sandbox on the debug library: scripts may look at their own
// Lua code (traceback, getinfo, the locals and upvalues of Lua functions)
// but not reach what Lua 5.1 trusts its caller with. The hook belongs to the
// host (the instruction budget and the time limit use it); the registry
// holds the library's anchors; C functions and their frames keep values the
// library's C code relies on (a changed upvalue or environment of io.write,
// a local of table.sort's frame, corrupt memory); the metatables of
// userdata are the library's and the io library's.
#include <cstring>

#include "script_host/Sandbox.h"

namespace sandbox {

namespace {

// The debug function of the same name, upvalue 1 of every function below,
// called with the arguments as they are; returns what it returns.
int CallStandard(lua_State* L) {
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);  // Stack: standard, args...
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// Like the debug library: an optional thread first, then the arguments.
struct Target {
    lua_State* thread;
    int arg;  // index of the first argument after the thread
};

Target TargetOf(lua_State* L) {
    if (lua_isthread(L, 1)) return {lua_tothread(L, 1), 2};
    return {L, 1};
}

bool IsLuaFunction(lua_State* L, int index) {
    return lua_isfunction(L, index) && !lua_iscfunction(L, index);
}

// The frame at the level the script gave, refused when it is a C function's.
lua_Debug LuaFrame(lua_State* L, const Target& target, const char* caller) {
    lua_Debug frame;
    if (lua_getstack(target.thread, luaL_checkint(L, target.arg), &frame) == 0) {
        luaL_argerror(L, target.arg, "level out of range");
    }
    lua_getinfo(target.thread, "S", &frame);
    if (std::strcmp(frame.what, "C") == 0) {
        luaL_error(L, "%s on the frame of a C function is not available to scene scripts", caller);
    }
    return frame;
}

int SafeGetLocal(lua_State* L) {
    const Target target = TargetOf(L);
    lua_Debug frame = LuaFrame(L, target, "debug.getlocal");
    const char* name = lua_getlocal(target.thread, &frame, luaL_checkint(L, target.arg + 1));
    if (name == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_xmove(target.thread, L, 1);  // Stack: ..., value
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);  // Stack: ..., value, name, value
    return 2;
}

int SafeSetLocal(lua_State* L) {
    const Target target = TargetOf(L);
    lua_Debug frame = LuaFrame(L, target, "debug.setlocal");
    const int local = luaL_checkint(L, target.arg + 1);
    luaL_checkany(L, target.arg + 2);
    lua_settop(L, target.arg + 2);
    lua_xmove(L, target.thread, 1);
    lua_pushstring(L, lua_setlocal(target.thread, &frame, local));
    return 1;
}

// getinfo with only the options Lua documents: 5.1 passes the text on
// unchecked, and ">" there takes a function from a stack that has none. A
// level is one deeper through this function than the script said.
int SafeGetInfo(lua_State* L) {
    const Target target = TargetOf(L);
    const char* options = luaL_optstring(L, target.arg + 1, "flnSu");
    for (const char* at = options; *at != '\0'; ++at) {
        if (std::strchr("SlnufL", *at) == nullptr) {
            return luaL_argerror(L, target.arg + 1, "invalid option");
        }
    }
    if (target.thread == L && lua_type(L, target.arg) == LUA_TNUMBER) {
        lua_pushinteger(L, lua_tointeger(L, target.arg) + 1);
        lua_replace(L, target.arg);
    }
    return CallStandard(L);
}

int SafeGetUpvalue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1)) return RefuseCall(L, "debug.getupvalue on a C function");
    return CallStandard(L);
}

int SafeSetUpvalue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1)) return RefuseCall(L, "debug.setupvalue on a C function");
    return CallStandard(L);
}

int SafeGetFenv(lua_State* L) {
    if (lua_isuserdata(L, 1) || lua_iscfunction(L, 1)) {
        return RefuseCall(L, "debug.getfenv of userdata or a C function");
    }
    return CallStandard(L);
}

int SafeSetFenv(lua_State* L) {
    if (!IsLuaFunction(L, 1) && !lua_isthread(L, 1)) {
        return RefuseCall(L, "debug.setfenv of anything but a Lua function or a thread");
    }
    return CallStandard(L);
}

int SafeGetMetatable(lua_State* L) {
    if (lua_isuserdata(L, 1)) return RefuseCall(L, "debug.getmetatable of userdata");
    return CallStandard(L);
}

int SafeSetMetatable(lua_State* L) {
    if (!lua_istable(L, 1) && !lua_isnil(L, 1)) {
        return RefuseCall(L, "debug.setmetatable of anything but a table or nil");
    }
    return CallStandard(L);
}

}  // namespace

void RestrictDebug(lua_State* L) {
    lua_getglobal(L, "debug");  // Stack: debug
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    for (const char* name : {"sethook", "gethook", "getregistry", "debug"}) {
        PushRefusingFunction(L, (std::string("debug.") + name).c_str());
        lua_setfield(L, -2, name);
    }
    const luaL_Reg checked[] = {
        {"getlocal", SafeGetLocal},         {"setlocal", SafeSetLocal},
        {"getinfo", SafeGetInfo},           {"getupvalue", SafeGetUpvalue},
        {"setupvalue", SafeSetUpvalue},     {"getfenv", SafeGetFenv},
        {"setfenv", SafeSetFenv},           {"getmetatable", SafeGetMetatable},
        {"setmetatable", SafeSetMetatable},
    };
    for (const luaL_Reg& entry : checked) {
        lua_getfield(L, -1, entry.name);  // Stack: debug, standard
        lua_pushcclosure(L, entry.func, 1);
        lua_setfield(L, -2, entry.name);
    }
    lua_pop(L, 1);
}

}  // namespace sandbox
