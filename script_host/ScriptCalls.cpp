// Calling into scripts for the client: reading and writing globals of the
// host's state, and forwarding events (action type, key releases, new
// players, button clicks) to the running scenes. Each call into a scene runs
// on a fresh side coroutine of that scene, so the called function may wait.
#include <string>

#include "binding/AllocationScope.h"
#include "binding/ProtectedCall.h"
#include "binding/ScriptNumbers.h"
#include "scene/InstructionBudget.h"
#include "scene/LuaSceneScript.h"
#include "script_host/HostEntry.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/LuaValues.h"

// ---- protected access to globals ------------------------------------------------

namespace {

struct NumberAssignment {
    const char* name;
    lua_Number value;
};

// Runs inside lua_cpcall. A metamethod of the globals is script code.
int SetGlobalProtected(lua_State* L) {
    auto* assignment = static_cast<NumberAssignment*>(lua_touserdata(L, 1));
    const binding::ScriptScope script;
    lua_pushnumber(L, assignment->value);
    lua_setglobal(L, assignment->name);
    return 0;
}

}  // namespace

bool PushGlobalSafe(lua_State* L, const char* name) {
    lua_checkstack(L, 3);
    if (name == nullptr) {
        lua_pushnil(L);
        return false;
    }
    int top = lua_gettop(L);
    // A metamethod of the globals is script code: counted as a run.
    CountedScriptCall counted(L);
    auto lookUp = [name](lua_State* S) -> int {
        const binding::ScriptScope script;
        lua_getglobal(S, name);
        return 1;
    };
    int status =
        counted.End(protected_call::RunProtected(L, lookUp, 1));  // Stack: ..., value or error
    if (status != 0) {
        // The lookup raised (a metamethod of the globals, a collection step
        // running a failing __gc): reported, and the global reads as nil.
        if (lua_gettop(L) > top) {
            LuaScriptMgr* host = LuaScriptMgr::GetInstance();
            LuaSceneScript* scene = host->FindSceneByState(L);
            host->ReportLuaError(L, status, scene ? scene->GetFileName() : std::string());
        }
        lua_settop(L, top);
        lua_pushnil(L);
        return false;
    }
    return true;
}

bool PushGlobalFunction(lua_State* L, const char* name) {
    PushGlobalSafe(L, name);  // Stack: ..., value
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

bool SetGlobalNumberSafe(lua_State* L, const char* name, lua_Number value) {
    if (name == nullptr) return false;
    NumberAssignment assignment{name, value};
    int top = lua_gettop(L);
    CountedScriptCall counted(L);
    int status = counted.End(lua_cpcall(L, SetGlobalProtected, &assignment));
    if (status != 0 && lua_gettop(L) > top) {
        LuaScriptMgr::GetInstance()->ReportLuaError(L, status, std::string());
    }
    lua_settop(L, top);
    return status == 0;
}

// ---- globals of the host's state -------------------------------------------------

namespace {

// What a global holds, for GetInt and GetUInt: a number (or text convertible
// to one) truncated, or a boolean as 1 or 0. False for anything else, after
// filing the report. The stack is left as it was.
bool ReadGlobalInteger(LuaScriptMgr& host, const char* name, int64_t& result) {
    lua_State* L = host.luaState;
    bool found = false;
    if (L != nullptr) {
        PushGlobalSafe(L, name);  // Stack: ..., value
        if (lua_isnumber(L, -1)) {
            result = script_num::Truncate(lua_tonumber(L, -1));
            found = true;
        } else if (lua_isboolean(L, -1)) {
            result = lua_toboolean(L, -1) ? 1 : 0;
            found = true;
        }
        lua_pop(L, 1);
    }
    if (!found) {
        host.FileReport("Invalid var_name in Script::GetInt()",
                        {report::Text("name", name ? name : "")}, __FILE__, __LINE__);
    }
    return found;
}

}  // namespace

int LuaScriptMgr::GetInt(const char* name) {
    SB_HOST_ENTRY(GetInt(name));
    return host_entry::Guarded("GetInt", 0, [&]() -> int {
        int64_t value = 0;
        if (!ReadGlobalInteger(*this, name, value)) return 0;
        return script_num::Wrap32(value);
    });
}

// The low 32 bits of the 64-bit truncation: -1 gives 4294967295, and values
// from 2^31 up to 2^32 - 1 keep their value.
unsigned int LuaScriptMgr::GetUInt(const char* name) {
    SB_HOST_ENTRY(GetUInt(name));
    return host_entry::Guarded("GetUInt", 0u, [&]() -> unsigned int {
        int64_t value = 0;
        if (!ReadGlobalInteger(*this, name, value)) return 0;
        return script_num::WrapU32(value);
    });
}

std::string LuaScriptMgr::GetStr(const char* name) {
    SB_HOST_ENTRY(GetStr(name));
    return host_entry::Guarded("GetStr", std::string(), [&]() -> std::string {
        lua_State* L = luaState;
        if (L != nullptr && name != nullptr) {
            // Turning a number into text allocates: protected with the lookup.
            std::string copy;
            bool found = false;
            auto read = [&](lua_State* S) -> int {
                const binding::ScriptScope script;  // a metamethod of the globals
                lua_getglobal(S, name);
                int type = lua_type(S, -1);
                if (type == LUA_TSTRING || type == LUA_TNUMBER) {
                    size_t length = 0;
                    const char* text = lua_tolstring(S, -1, &length);
                    copy.assign(text, length);
                    found = true;
                }
                return 0;
            };
            int top = lua_gettop(L);
            CountedScriptCall counted(L);
            int status = counted.End(protected_call::RunProtected(L, read));
            if (status != 0 && lua_gettop(L) > top) ReportLuaError(L, status, std::string());
            lua_settop(L, top);
            if (status == 0 && found) return copy;
        }
        FileReport("Invalid var_name in Script::GetStr()", {report::Text("name", name ? name : "")},
                   __FILE__, __LINE__);
        return std::string();
    });
}

void LuaScriptMgr::SetGlobalInt(const char* name, int value) {
    SB_HOST_ENTRY(SetGlobalInt(name, value));
    host_entry::Guarded("SetGlobalInt", [&] {
        if (luaState == nullptr) return;
        SetGlobalNumberSafe(luaState, name, static_cast<lua_Number>(value));
    });
}

// ---- events into the scenes ---------------------------------------------------------
//
// Each loop visits the scenes that were in the list when the event came; the
// called functions may start further scenes (they are appended), but none
// can delete one, so positions below the starting count stay valid.

namespace {

// Calls the global `name` with one number in a new side coroutine of the
// scene. Returns the resume status, or -1 when nothing was called (no
// coroutine, or the global is not a function).
int CallWithNumber(LuaSceneScript* scene, const char* name, lua_Number argument,
                   bool reportErrors) {
    lua_State* co = scene->NewCall(name, nullptr, &argument, 1);
    if (co == nullptr) return -1;
    return scene->ResumeSide(co, 1, reportErrors);
}

}  // namespace

void LuaScriptMgr::SetActionType(int actionType) {
    SB_HOST_ENTRY(SetActionType(actionType));
    host_entry::Guarded("SetActionType", [&] {
        size_t count = scenes.size();
        for (size_t i = 0; i < count && i < scenes.size(); ++i) {
            int status = CallWithNumber(scenes[i], "SetActionType", actionType, false);
            if (status > LUA_YIELD) {
                FileReport(" SetActionType Runtime Error. ", {}, __FILE__, __LINE__);
            }
        }
    });
}

// Only event value 1 (a key release) reaches the scripts, and only scenes
// that have taken the input (SetControlMouse). True when a handler was
// started, even if it failed.
bool LuaScriptMgr::OnKeyUp(uint32_t keyCode, int eventValue) {
    SB_HOST_ENTRY(OnKeyUp(keyCode, eventValue));
    return host_entry::Guarded("OnKeyUp", false, [&]() -> bool {
        bool handled = false;
        if (eventValue != 1) return false;
        size_t count = scenes.size();
        for (size_t i = 0; i < count && i < scenes.size(); ++i) {
            LuaSceneScript* scene = scenes[i];
            if (scene->IsFinished() || !scene->GetControlMouse()) continue;
            if (CallWithNumber(scene, "OnKeyUp", static_cast<lua_Number>(keyCode), true) >= 0) {
                handled = true;
            }
        }
        return handled;
    });
}

// The coroutine made for each scene only serves as the stack of the scene's
// protected calls; it is never resumed, so it is released again at once
// (anything it recorded, such as a refused wait, goes with it).
bool LuaScriptMgr::NotifyCreatePlayer() {
    SB_HOST_ENTRY(NotifyCreatePlayer());
    return host_entry::Guarded("NotifyCreatePlayer", false, [&]() -> bool {
        size_t count = scenes.size();
        for (size_t i = 0; i < count && i < scenes.size(); ++i) {
            LuaSceneScript* scene = scenes[i];
            if (scene->IsFinished()) continue;
            lua_State* co = scene->NewCoroutine();
            if (co == nullptr) continue;
            scene->NotifyCreatePlayer(co);
            scene->ReleaseCoroutine(co);
        }
        return false;
    });
}

void LuaScriptMgr::OnClickLuaButton(int index) {
    SB_HOST_ENTRY(OnClickLuaButton(index));
    host_entry::Guarded("OnClickLuaButton", [&] {
        size_t count = scenes.size();
        for (size_t i = 0; i < count && i < scenes.size(); ++i)
            scenes[i]->OnClickLuaButton(index);
    });
}
