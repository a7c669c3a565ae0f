#include "tools/scene_player/ClientScript.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <vector>

#include "engine/BaseServices.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "tools/scene_player/CappedState.h"
#include "tools/scene_player/GameFolder.h"

namespace player {

namespace {

// A client file describes a run; it gets this much memory, and its top
// level and each scheduled function this many Lua instructions.
constexpr size_t kMemoryLimit = 64u << 20;
constexpr long kInstructionLimit = 50'000'000;

// One function waiting in the queue. The function itself is held by a reference in the Lua
// registry, so the collector leaves it alone until RunNext takes the entry and releases the
// reference.
struct Scheduled {
    uint32_t at = 0;
    uint64_t seq = 0;  // order of scheduling: ties run in that order
    int ref = LUA_NOREF;
};

// Everything the state's functions reach. It is the state's allocator data,
// so every C function finds it with lua_getallocf.
struct Context : StateLimits {
    Context() : StateLimits(kMemoryLimit, kInstructionLimit) {}

    // Borrowed from the caller of Load, so it must stay alive as long as scheduled functions can
    // still run: the host calls and the error report in RunNext write to it.
    ClientLines* lines = nullptr;
    std::string name;              // the file, for messages and prints
    LuaScriptMgr* host = nullptr;  // set only while a scheduled function runs
    IScriptListener* listener = nullptr;
    bool loading = false;  // while the top level runs
    bool autoAllWait = true;
    std::vector<Scheduled> queue;  // by time, then by scheduling order
    uint64_t nextSeq = 0;
    uint64_t frameSeq = 0;  // functions scheduled at or after it wait a frame
};

// The downcast holds because Load passes the StateLimits base of a Context, not some other
// StateLimits, to lua_newstate.
Context* ContextOf(lua_State* L) {
    return static_cast<Context*>(LimitsOf(L));
}

// Count hook set by Load. Raising a Lua error from here unwinds to the lua_pcall in Load or
// RunNext, which is how a loop that never ends gets stopped.
void CountInstructions(lua_State* L, lua_Debug*) {
    if (CountedPastLimit(L)) {
        // Level 0 inside a hook is the function that runs: its line.
        luaL_where(L, 0);
        lua_pushliteral(L, "the client script runs too long (an endless loop?)");
        lua_concat(L, 2);
        lua_error(L);
    }
}

// ---- arguments ----------------------------------------------------------------

std::string Text(lua_State* L, int index) {
    // The text is copied with its length, so it no longer depends on the Lua stack and keeps
    // embedded zeros. Callers that pass c_str() on to the host still hand over only the part
    // before the first zero.
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// Reads a number that must be whole and within low..high. The range test is written as a negated
// "inside", so NaN, for which both comparisons are false, is refused as well. For UInt32,
// 4294967295 passes, -1 fails the range and 2.5 fails because its floor is 2. The cast is reached
// only by values that fit, since luaL_argerror does not return.
int64_t Whole(lua_State* L, int index, int64_t low, int64_t high, const char* expected) {
    const lua_Number value = luaL_checknumber(L, index);
    if (!(value >= static_cast<lua_Number>(low) && value <= static_cast<lua_Number>(high)) ||
        std::floor(value) != value) {
        luaL_argerror(L, index, expected);
    }
    return static_cast<int64_t>(value);
}

int Int32(lua_State* L, int index) {
    return static_cast<int>(Whole(L, index, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), "32-bit integer expected"));
}

uint32_t UInt32(lua_State* L, int index) {
    return static_cast<uint32_t>(Whole(L, index, 0, std::numeric_limits<uint32_t>::max(),
                                       "unsigned 32-bit integer expected"));
}

// Only a real boolean is taken. Lua counts 0 as true, so accepting a number here would turn a 0
// meant as "no" into true.
bool Flag(lua_State* L, int index, bool absent) {
    if (lua_isnoneornil(L, index)) return absent;
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

// The host, for a call made while a scheduled function runs.
LuaScriptMgr* Host(lua_State* L) {
    // The pointer is set only between the start and end of the lua_pcall in RunNext, so null means
    // the top level is running. luaL_error does not return, and callers can use the result without
    // a check.
    Context* ctx = ContextOf(L);
    if (ctx->host == nullptr) {
        luaL_error(L,
                   "the host is called from the functions given to at(), not while the "
                   "client file loads");
    }
    return ctx->host;
}

// One host call's lines: the ">>" line with the arguments, the results at
// the end, then the host's log and the talk windows.
class Call {
public:
    Call(lua_State* L, std::string_view op, const std::vector<sim::Value>& args)
        : caller(CallerOf(L)), lines(*ContextOf(L)->lines) {
        lines.BeginCall(op, "host", args, caller);
    }
    ~Call() {
        if (!done) Finish({});
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Ends the call with its results (already pushed); returns their count.
    int Done(const std::vector<sim::Value>& results) {
        // The count goes back to Lua as the number of return values, so the caller must have
        // pushed exactly as many values as the list holds: GetDarkScreen pushes two and passes
        // {level, on}.
        Finish(results);
        return static_cast<int>(results.size());
    }

    // "client.lua:12", the line of the client file that made the call.
    const std::string caller;

private:
    // The calling function's file and line, as Lua names them in its error
    // messages, without their ": ".
    static std::string CallerOf(lua_State* L) {
        luaL_where(L, 1);  // Stack: ..., "client.lua:12: "
        size_t length = 0;
        const char* where = lua_tolstring(L, -1, &length);
        std::string text(where, length);
        lua_pop(L, 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == ':'))
            text.pop_back();
        return text.empty() ? ContextOf(L)->name : text;
    }

    void Finish(const std::vector<sim::Value>& results) {
        // Set before the lines are written, so the destructor does not end the call a second time
        // if writing them throws.
        done = true;
        lines.EndCall(results);
        lines.AfterHostCall();
    }

    ClientLines& lines;
    bool done = false;
};

int PushBool(lua_State* L, Call& call, bool value) {
    lua_pushboolean(L, value);
    return call.Done({value});
}

// A question about the scenes with no argument.
template <bool (LuaScriptMgr::*Question)()>
int AskHost(lua_State* L, const char* op) {
    // Host comes before Call: when no host is set, the error is raised before a line for the call
    // has been opened.
    LuaScriptMgr* host = Host(L);
    Call call(L, op, {});
    return PushBool(L, call, (host->*Question)());
}

// A question about a role by name.
template <bool (LuaScriptMgr::*Question)(const char*)>
int AskAboutRole(lua_State* L, const char* op) {
    LuaScriptMgr* host = Host(L);
    const std::string name = Text(L, 1);
    Call call(L, op, {name});
    return PushBool(L, call, (host->*Question)(name.c_str()));
}

// An operation on the scenes of one file that answers nothing.
template <void (LuaScriptMgr::*Operation)(const std::string&)>
int OnFile(lua_State* L, const char* op) {
    LuaScriptMgr* host = Host(L);
    const std::string file = Text(L, 1);
    Call call(L, op, {file});
    (host->*Operation)(file);
    return call.Done({});
}

// ---- the host table ----------------------------------------------------------------

struct HostOp {
    const char* name;
    lua_CFunction function;
};

const HostOp kHostOps[] = {
    // Globals of the host's state.
    {"GetInt",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string name = Text(L, 1);
         Call call(L, "GetInt", {name});
         const int value = host->GetInt(name.c_str());
         lua_pushinteger(L, value);
         return call.Done({value});
     }},
    {"GetUInt",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string name = Text(L, 1);
         Call call(L, "GetUInt", {name});
         const unsigned value = host->GetUInt(name.c_str());
         // Pushed as a lua_Number, because a value above 2147483647 would not fit where
         // lua_Integer has 32 bits; a double holds the whole unsigned range exactly.
         lua_pushnumber(L, static_cast<lua_Number>(value));
         return call.Done({value});
     }},
    {"GetStr",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string name = Text(L, 1);
         Call call(L, "GetStr", {name});
         const std::string value = host->GetStr(name.c_str());
         lua_pushlstring(L, value.data(), value.size());
         return call.Done({value});
     }},
    {"SetGlobalInt",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string name = Text(L, 1);
         const int value = Int32(L, 2);
         Call call(L, "SetGlobalInt", {name, value});
         host->SetGlobalInt(name.c_str(), value);
         return call.Done({});
     }},
    // Calls into the scenes.
    {"RunScriptFunc",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         const std::string function = Text(L, 2);
         const std::string text = Text(L, 3);
         const bool alwaysNew = Flag(L, 4, false);
         Call call(L, "RunScriptFunc", {file, function, text, alwaysNew});
         // The listener is the one RunNext was given for the function now running; it is null
         // again once that function returns.
         const bool ok = host->RunScriptFunc(file, function.c_str(), text.c_str(),
                                             ContextOf(L)->listener, alwaysNew);
         return PushBool(L, call, ok);
     }},
    {"RunScriptFunc2",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         const std::string function = Text(L, 2);
         const int first = Int32(L, 3);
         const int second = Int32(L, 4);
         const bool alwaysNew = Flag(L, 5, false);
         Call call(L, "RunScriptFunc2", {file, function, first, second, alwaysNew});
         const bool ok = host->RunScriptFunc2(file, function.c_str(), first, second,
                                              ContextOf(L)->listener, alwaysNew);
         return PushBool(L, call, ok);
     }},
    {"EndAllMainWaits",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         Call call(L, "EndAllMainWaits", {});
         host->EndAllMainWaits();
         return call.Done({});
     }},
    {"StopScript",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         const bool remove = Flag(L, 2, false);
         Call call(L, "StopScript", {file, remove});
         host->StopScript(file, remove);
         return call.Done({});
     }},
    {"StopSceneCoroutines",
     [](lua_State* L) {
         return OnFile<&LuaScriptMgr::StopSceneCoroutines>(L, "StopSceneCoroutines");
     }},
    {"WakeSceneCoroutines",
     [](lua_State* L) {
         return OnFile<&LuaScriptMgr::WakeSceneCoroutines>(L, "WakeSceneCoroutines");
     }},
    {"SetSceneStep",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         const uint32_t step = UInt32(L, 2);
         Call call(L, "SetSceneStep", {file, step});
         host->SetSceneStep(file.c_str(), step);
         return call.Done({});
     }},
    {"GetSceneStep",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         Call call(L, "GetSceneStep", {file});
         const int32_t step = host->GetSceneStep(file.c_str());
         lua_pushinteger(L, step);
         return call.Done({step});
     }},
    {"UpdateAllWait",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         const int value = Int32(L, 2);
         const uint32_t reference = UInt32(L, 3);
         Call call(L, "UpdateAllWait", {file, value, reference});
         // The first running scene of that file, as the host's other
         // operations on one scene find it.
         for (LuaSceneScript* scene : RunningScenes(host)) {
             if (scene->GetFileName() != file) continue;
             scene->UpdateAllWait(value, reference);
             // Returning from inside the loop limits the update to one scene even when several run
             // the same file. Without a match the loop falls through and the script gets false.
             return PushBool(L, call, true);
         }
         return PushBool(L, call, false);
     }},
    {"NotifyCreatePlayer",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         Call call(L, "NotifyCreatePlayer", {});
         return PushBool(L, call, host->NotifyCreatePlayer());
     }},
    {"SingleScene",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         // The host forgets a single scene it is handed another for; the
         // player will not lose one that way.
         if (host->singleScene != nullptr) {
             // Checked before the Call is opened, so a refused request leaves no call line and the
             // scene already set is untouched.
             luaL_error(L, "SingleScene: the single scene %s is still set",
                        host->singleScene->GetFileName().c_str());
         }
         Call call(L, "SingleScene", {file});
         lua_State* hostState = host->GetLuaState();
         // Without a host state there is nothing to make the scene's threads in, and with nothrow
         // a failed allocation gives null too; both cases answer false instead of ending the run.
         LuaSceneScript* scene =
             hostState != nullptr ? new (std::nothrow) LuaSceneScript() : nullptr;
         if (scene == nullptr) return PushBool(L, call, false);
         scene->InitThread(hostState);
         // Handed over before its first run, so that the host finds the
         // scene by its threads from the first line on.
         host->SetSingleScene(scene);
         if (!scene->Start(file, 0, 0, ContextOf(L)->listener, false)) {
             // The host must let go of the scene before it is deleted, or it would keep a dangling
             // pointer. Cleanup and NotifyDelete both need the object, so they come before the
             // delete. After a successful Start nothing is freed here: the scene stays with the
             // host.
             host->SetSingleScene(nullptr);
             scene->Cleanup(hostState);
             base::NotifyDelete(scene);
             delete scene;
             return PushBool(L, call, false);
         }
         return PushBool(L, call, true);
     }},
    {"OnClickLuaButton",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const int index = Int32(L, 1);
         Call call(L, "OnClickLuaButton", {index});
         host->OnClickLuaButton(index);
         return call.Done({});
     }},
    {"OnKeyUp",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const uint32_t code = UInt32(L, 1);
         // The second argument is optional: OnKeyUp(27) is passed on, and shown in the call line,
         // as code 27 with event 1.
         const int event = lua_isnoneornil(L, 2) ? 1 : Int32(L, 2);
         Call call(L, "OnKeyUp", {code, event});
         return PushBool(L, call, host->OnKeyUp(code, event));
     }},
    {"SetActionType",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const int type = Int32(L, 1);
         Call call(L, "SetActionType", {type});
         host->SetActionType(type);
         return call.Done({});
     }},
    {"AddPendingStart",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         PendingStart request;
         request.kind = UInt32(L, 1);
         request.due = UInt32(L, 2);
         request.text = Text(L, 3);
         Call call(L, "AddPendingStart",
                   {sim::Value::Record(
                       {{"kind", request.kind}, {"due", request.due}, {"text", request.text}})});
         host->AddPendingStart(request);
         ContextOf(L)->lines->PendingStartQueued(request.kind, call.caller);
         return call.Done({});
     }},
    // Questions the client asks about the scenes.
    {"IsHeroShow",
     [](lua_State* L) { return AskHost<&LuaScriptMgr::IsHeroShow>(L, "IsHeroShow"); }},
    {"IsHideRole",
     [](lua_State* L) { return AskAboutRole<&LuaScriptMgr::IsHideRole>(L, "IsHideRole"); }},
    {"IsCtrlMapViewRole",
     [](lua_State* L) {
         return AskAboutRole<&LuaScriptMgr::IsCtrlMapViewRole>(L, "IsCtrlMapViewRole");
     }},
    {"GetDarkScreen",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         Call call(L, "GetDarkScreen", {});
         // Both stay as they are when no scene runs.
         unsigned level = 0;
         bool on = false;
         host->GetDarkScreen(level, on);
         lua_pushnumber(L, static_cast<lua_Number>(level));
         lua_pushboolean(L, on);
         return call.Done({level, on});
     }},
    {"IsCanUseEsc",
     [](lua_State* L) { return AskHost<&LuaScriptMgr::IsCanUseEsc>(L, "IsCanUseEsc"); }},
    {"IsControlMouse",
     [](lua_State* L) { return AskHost<&LuaScriptMgr::IsControlMouse>(L, "IsControlMouse"); }},
    {"IsCtrlView",
     [](lua_State* L) { return AskHost<&LuaScriptMgr::IsCtrlView>(L, "IsCtrlView"); }},
    {"IsHideCtrl",
     [](lua_State* L) { return AskHost<&LuaScriptMgr::IsHideCtrl>(L, "IsHideCtrl"); }},
    {"IsQutMode", [](lua_State* L) { return AskHost<&LuaScriptMgr::IsQutMode>(L, "IsQutMode"); }},
    {"IsShowNpc", [](lua_State* L) { return AskHost<&LuaScriptMgr::IsShowNpc>(L, "IsShowNpc"); }},
    {"IsRunning", [](lua_State* L) { return AskHost<&LuaScriptMgr::IsRunning>(L, "IsRunning"); }},
    {"IsSceneRunning",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const std::string file = Text(L, 1);
         Call call(L, "IsSceneRunning", {file});
         return PushBool(L, call, host->IsSceneRunning(file));
     }},
    {"IsHideNpcType",
     [](lua_State* L) {
         LuaScriptMgr* host = Host(L);
         const uint32_t type = UInt32(L, 1);
         Call call(L, "IsHideNpcType", {type});
         return PushBool(L, call, host->IsHideNpcType(type));
     }},
};

// ---- scheduling -----------------------------------------------------------------------

// at(ms, fn): fn runs at the start of the first frame at or after ms.
int At(lua_State* L) {
    Context* ctx = ContextOf(L);
    const uint32_t at = UInt32(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // Drops extra arguments, so the function is on top of the stack, where luaL_ref takes its
    // value from.
    lua_settop(L, 2);
    Scheduled entry;
    entry.at = at;
    entry.seq = ctx->nextSeq++;
    entry.ref = luaL_ref(L, LUA_REGISTRYINDEX);  // Stack: ms
    // upper_bound finds the place after all entries with the same time, which keeps ties in
    // scheduling order without comparing seq. With entries at 100 and 200 queued, a new at(100,
    // fn) goes between them.
    auto later =
        std::upper_bound(ctx->queue.begin(), ctx->queue.end(), entry,
                         [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    ctx->queue.insert(later, entry);
    return 0;
}

// now(): the virtual time in ms.
int Now(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(sim::NowMs()));
    return 1;
}

// auto_all_wait(false): the player leaves all-wait countdowns to the file.
int AutoAllWaitSetting(lua_State* L) {
    Context* ctx = ContextOf(L);
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    // Loading is true only while Load runs the file, so the setting is final once Load returns and
    // AutoAllWait can be read from then on.
    if (!ctx->loading) luaL_error(L, "auto_all_wait is set at the top level of the client file");
    ctx->autoAllWait = lua_toboolean(L, 1) != 0;
    return 0;
}

// Opens the libraries and sets the file's globals; runs protected.
int SetUpState(lua_State* L) {
    // lua_cpcall passes its pointer as a light userdata, the only argument on the stack.
    Context* ctx = static_cast<Context*>(lua_touserdata(L, 1));
    OpenInputLibraries(L);
    lua_register(L, "at", At);
    lua_register(L, "now", Now);
    lua_register(L, "auto_all_wait", AutoAllWaitSetting);
    lua_newtable(L);  // Stack: host
    for (const HostOp& op : kHostOps) {
        lua_pushcfunction(L, op.function);
        lua_setfield(L, -2, op.name);
    }
    lua_setglobal(L, "host");  // Stack: (empty)
    InstallNamedPrint(L, *ctx->lines, ctx->name);
    return 0;
}

// Takes the error value off the top of the stack. The text is copied before the pop, since Lua may
// collect the string afterwards. A table or nil as error value has no text and gets a fixed
// message.
std::string ErrorText(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::string text = message != nullptr ? message : "error object is not a string";
    lua_pop(L, 1);
    return text;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so the Context keeps its address: the Lua state holds a
// pointer to it from lua_newstate on.
struct ClientScript::State {
    Context ctx;
    lua_State* L = nullptr;
};

ClientScript::ClientScript() : state(std::make_unique<State>()) {}

ClientScript::~ClientScript() {
    // lua_close frees its memory through CappedAlloc, which works on the Context. Closing here,
    // before the state member is destroyed, keeps the Context alive for that.
    if (state->L != nullptr) lua_close(state->L);
}

bool ClientScript::Load(const std::string& path, const std::string& shownName, ClientLines& lines,
                        std::string& error) {
    std::string text;
    if (!ReadRegularFile(path, text)) {
        error = "client file " + shownName + ": cannot be read";
        return false;
    }

    Context& ctx = state->ctx;
    ctx.lines = &lines;
    ctx.name = shownName;
    // The cast to the base matters: Lua stores a void pointer, and LimitsOf and ContextOf must get
    // back the same StateLimits address that went in.
    lua_State* L = lua_newstate(CappedAlloc, static_cast<StateLimits*>(&ctx));
    if (L == nullptr) {
        error = shownName + ": not enough memory for a Lua state";
        return false;
    }
    // Stored before the first step that can fail, so the destructor closes the state on every
    // later error return.
    state->L = L;
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookEvery);
    // Creating tables and registering functions can raise an out-of-memory error. Outside a
    // protected call that would reach Lua's panic handler and end the process; here it becomes a
    // message.
    if (lua_cpcall(L, SetUpState, &ctx) != 0) {
        error = shownName + ": " + ErrorText(L);
        return false;
    }
    // Lua's loader tells a precompiled chunk from source by this first byte alone, so the same
    // test is enough to let only source text through. An empty file passes and runs as an empty
    // chunk.
    if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
        error = shownName + ": precompiled chunks are refused";
        return false;
    }
    // The "=" makes Lua use the name as it stands in messages, so they read "name:line: ..." and
    // not [string "..."].
    const std::string chunkName = "=" + shownName;
    ctx.loading = true;
    // The set-up ran under the same count hook, so the count starts afresh to give the top level
    // its full allowance.
    ctx.instructions = 0;
    int status = luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str());
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    ctx.loading = false;
    if (status != 0) {
        std::string message = ErrorText(L);
        // Syntax and run-time errors usually carry the file name already; others, such as "not
        // enough memory", do not. The prefix is added only where it is absent, so the name is not
        // printed twice.
        error = message.rfind(shownName + ":", 0) == 0 ? message : shownName + ": " + message;
        return false;
    }
    return true;
}

bool ClientScript::AutoAllWait() const {
    return state->ctx.autoAllWait;
}

std::optional<uint32_t> ClientScript::NextAt() const {
    // The queue is sorted by time, so its front is the earliest. The answer ignores frameSeq and
    // may lie in the past, for a function that was scheduled late and waits for the next frame.
    if (state->ctx.queue.empty()) return std::nullopt;
    return state->ctx.queue.front().at;
}

void ClientScript::BeginFrame() {
    // Functions queued from now on get a seq of at least this value and wait for the next
    // BeginFrame. If nextSeq is 3, a running function that calls at(0, fn) creates entry 3, which
    // is not below 3; without this, a function that schedules itself for now would keep the frame
    // from ending. Before the first BeginFrame frameSeq is 0 and nothing is due.
    state->ctx.frameSeq = state->ctx.nextSeq;
}

std::optional<uint32_t> ClientScript::NextDue(uint32_t now) const {
    for (const Scheduled& entry : state->ctx.queue) {
        if (entry.at > now) break;
        // An entry that is too new is skipped, not taken as the end, because an older one may
        // follow it. With now 500 and frameSeq 3, the entry at 0 with seq 3 is passed over and the
        // one at 400 with seq 1 is found.
        if (entry.seq < state->ctx.frameSeq) return entry.at;
    }
    return std::nullopt;
}

void ClientScript::RunNext(LuaScriptMgr* host, IScriptListener* listener) {
    Context& ctx = state->ctx;
    lua_State* L = state->L;
    const uint32_t now = sim::NowMs();
    auto next = ctx.queue.begin();
    // The same test as in NextDue, but against sim::NowMs(), so the two pick the same entry only
    // when NextDue is asked with that time. If nothing is due, the call does nothing.
    while (next != ctx.queue.end() && !(next->at <= now && next->seq < ctx.frameSeq))
        ++next;
    if (next == ctx.queue.end() || L == nullptr) return;
    const int ref = next->ref;
    // Removed before it runs: the function may call at(), which inserts into the vector and would
    // invalidate the iterator. It also means that a function that fails is not tried again.
    ctx.queue.erase(next);

    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);  // Stack: fn
    // The reference can go already, as the copy on the stack keeps the function alive through the
    // call.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ctx.host = host;
    ctx.listener = listener;
    ctx.instructions = 0;
    const int status = lua_pcall(L, 0, 0, 0);  // Stack: (empty) or message
    // lua_pcall returns on errors as well, so host and listener are cleared either way and are not
    // kept beyond this call.
    ctx.host = nullptr;
    ctx.listener = nullptr;
    // An error ends only this function: it is reported, and the rest of the queue stays in place
    // for later calls.
    if (status != 0) ctx.lines->ClientError(ctx.name, ErrorText(L));
    lua_settop(L, 0);
}

}  // namespace player
