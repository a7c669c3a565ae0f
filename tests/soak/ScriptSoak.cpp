#include "soak/ScriptSoak.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/RoleModule.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/Sandbox.h"

namespace soak {
namespace {

const char* const kClassNames[] = {
    "LuaSceneScript",   "LuaProgress",       "Lua3DMapEffect", "LuaMyTimer", "LuaScreen3DEffect",
    "Lua3DMapMergeObj", "Lua3DMapSingleObj", "LuaRoleSet",     "LuaPlayer",
};
const char* const kGlobals[] = {"RunScript", "StopScript", "GetScene", "Random", "GET_STR_LUA"};
// The standard library as the sandbox leaves it: every function of these
// tables, and the base functions that load code, collect, print or reach
// metatables and environments. Called from scene runs only (where the
// instruction budget holds), never as the host's own calls.
const char* const kLibraries[] = {"os",    "io",        "debug", "string",
                                  "table", "coroutine", "math",  "package"};
const char* const kBaseFunctions[] = {
    "loadstring", "load",         "loadfile",     "dofile",  "require", "collectgarbage",
    "print",      "setmetatable", "getmetatable", "setfenv", "getfenv", "rawset",
    "tostring",   "select",       "gcinfo",       "unpack",  "next",    "xpcall",
};
// Instructions a soak scene's run may take: the library's own C loops
// (string.rep of a huge count) are charged to it and end before they work.
constexpr uint32_t kSoakBudget = 5'000'000;

// Texts scripts pass: file names (present, missing, other case, other
// folders), class and callback names, format directives, layout texts.
const char* const kNames[] = {
    "soak.lua",
    "missing.lua",
    "SOAK.LUA",
    "soak.dat",
    "script/soak.lua",
    "x.lua.bak",
    "../../etc/passwd",
    "a",
    "%s%s%s%n%d",
    "%999999999d",
    "LuaPlayer",
    "ProcessTimer",
    "OnClickLuaButton",
    "SoakFunc",
    "0 0",
    "1 2",
    "ani/effect.ani",
    "debug",
    "\xff\xfe\x80",
    "soak",
    "script/soak.lua",
    "/proc/self/environ",
    "(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)aaaaaaaab",
    "%b()%f[%w]%1",
    ".-.-.-.-b",
    "r+b",
};

// Once a class has this many pooled objects, a new one overwrites a random slot, so displaced
// objects can lose their last reference and be collected while the soak runs.
constexpr size_t kPoolPerClass = 12;
constexpr size_t kMiscPool = 16;
// Counts the arguments after the object itself, so a method call can carry 17 values.
constexpr int kMaxArguments = 16;
const char kPoolKey[] = "scriptbridge.soak.pool";
const char kSoakFile[] = "soak.lua";

// The soak's scene: its main line and every callback pull calls from the
// driver (SoakNext) until the driver says "wait" (mode 0) or "stop" (nil).
// Mode 1 calls through pcall; mode 2 calls directly, so a method that yields
// (WaitMilSec) suspends the coroutine and one that fails ends it. The other
// modes make the call from the places Lua calls functions by itself: an
// __index metamethod (3), the iterator of a generic for (4), an xpcall
// error handler (5) and a __gc metamethod, which runs at whatever
// allocation the collector next steps at, in the host's own work too (6).
const char kSoakScript[] = R"lua(
local SoakNext, SoakKeep, unpack, pcall, xpcall, GetScene = SoakNext, SoakKeep, unpack, pcall, xpcall, GetScene
local setmetatable, getmetatable, newproxy, error = setmetatable, getmetatable, SoakProxy, error
local function call(f, args) return f(unpack(args, 1, args.n)) end
local shapes = {
    [3] = function(f, args)
        local t = setmetatable({}, { __index = function() return call(f, args) end })
        return t.x
    end,
    [4] = function(f, args)
        for _ in function() call(f, args) return nil end do end
    end,
    [5] = function(f, args)
        return xpcall(error, function() return call(f, args) end)
    end,
    [6] = function(f, args)
        local p = newproxy(true)
        getmetatable(p).__gc = function() call(f, args) end
    end,
}
local function drive(limit)
    local done = 0
    while true do
        local mode, f, args = SoakNext()
        if mode == nil then return end
        if mode == 0 then
            local scene = GetScene()
            if scene == nil then return end
            scene:WaitMilSec(f)
        elseif mode == 1 then
            SoakKeep(pcall(f, unpack(args, 1, args.n)))
        elseif mode == 2 then
            SoakKeep(true, f(unpack(args, 1, args.n)))
        else
            SoakKeep(pcall(shapes[mode], f, args))
        end
        done = done + 1
        if limit ~= nil and done >= limit then return end
    end
end
function ProcessTimer() drive(6) end
function OnClickLuaButton(value, index) drive(6) end
function OnKeyUp(key, value) drive(4) return 1 end
function SetActionType(kind) drive(4) end
function NotifyCreatePlayer(id) drive(2) end
function SoakFunc(...) drive(6) end
local scene = GetScene()
if scene ~= nil then scene:SetCallProcessTimerMil(40) end
drive()
)lua";

// The scene of CheckHostStillWorks.
const char kCheckScript[] = R"lua(
local scene = GetScene()
checkScene = (scene ~= nil) and 1 or 0
local timer = scene:CreateTimer()
timer:Startup(50)
scene:SetCurStep(7)
checkStep = 1
scene:WaitMilSec(100)
checkTimer = timer:IsTimeOut()
checkStep = 2
scene:WaitMilSec(100)
checkStep = 3
)lua";

// The scene that starts itself from its first run, without end: the host
// must refuse the innermost start and let every outer one go on.
const char kSelfStartScript[] = R"lua(
selfStarts = (selfStarts or 0) + 1
RunScript("soak_self.lua", 0, 0)
)lua";

// Garbage whose __gc raises, unreachable once `soakGarbage` is cleared from
// C (which allocates nothing). With the pause at 0 every allocation after
// the full collection runs a step, and each step is a whole cycle.
// (The collector is tuned from C: scripts may not set such values.)
const char kRaisingGarbage[] = R"lua(
collectgarbage("collect")
local base = SoakProxy(true)
getmetatable(base).__gc = function() error("soak __gc") end
soakGarbage = { [0] = base }
for i = 1, 8 do soakGarbage[i] = SoakProxy(base) end
)lua";

// The soak's own newproxy, which the sandbox takes from scripts: a userdata
// with a new metatable (true) or another proxy's, so the soak's scripts keep
// calling from finalizers that run at whatever allocation the collector
// steps at.
int SoakProxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0);  // Stack: arg, proxy
    if (lua_toboolean(L, 1) == 0) return 1;
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);  // Stack: arg, proxy, mt
    } else if (!lua_getmetatable(L, 1)) {
        return luaL_argerror(L, 1, "boolean or proxy expected");
    }
    lua_setmetatable(L, 2);  // Stack: arg, proxy
    return 1;
}

// An allocator that refuses growing requests on demand, as Lua's own test
// suite does: while armed, every `period`-th one fails. It wraps the state's
// allocator and lives for the process (a state's last frees run through it
// after the soak is over).
struct FailingAllocator {
    lua_Alloc inner = nullptr;
    void* innerData = nullptr;
    bool armed = false;
    uint64_t period = 0;
    uint64_t countdown = 0;
};
// Has static storage because a Lua state keeps a pointer to it for as long as that state lives,
// which is longer than a Soak object.
FailingAllocator failingAllocator;

// Counts growing requests alone: Lua assumes that shrinking or freeing a block cannot fail. With a
// period of 3, the 3rd, 6th and 9th growing requests made while armed return null. The period must
// be at least 1, since a countdown starting at 0 would wrap around.
void* FailingAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* allocator = static_cast<FailingAllocator*>(data);
    if (allocator->armed && newSize > oldSize && --allocator->countdown == 0) {
        allocator->countdown = allocator->period;
        return nullptr;
    }
    return allocator->inner(allocator->innerData, block, oldSize, newSize);
}

struct Callable {
    std::string owner;     // class name, library table, empty for a global function
    std::string name;      // method name; "__call" is the method table itself
    bool library = false;  // a standard function of table `owner`, called without a receiver
    // Gives the key used in the statistics and the trace, such as "LuaPlayer.new" for a method or
    // "Random" for a global function.
    std::string Label() const { return owner.empty() ? name : owner + "." + name; }
};

class Soak {
public:
    explicit Soak(const SoakOptions& options) : options(options), rng(options.seed) {}

    SoakStats Run();

    int Next(lua_State* L);
    int Keep(lua_State* L);

    // Set only while Run is working. The Lua-side functions test it, so scripts that outlive the
    // run find null instead of a destroyed object.
    static Soak* current;

private:
    // Gives 0 to n - 1. For n == 0 it returns 0 without drawing, which also avoids a division by
    // zero.
    uint64_t Uniform(uint64_t n) { return n == 0 ? 0 : rng() % n; }
    // Chance(30) holds for the draws 0 to 29 out of 0 to 99.
    bool Chance(int percent) { return Uniform(100) < static_cast<uint64_t>(percent); }

    lua_State* EnsureState();
    void Enumerate(lua_State* L);
    // Both callers count the call before asking, so traceFrom is the number of the first call
    // printed. Building the description draws no random numbers, so tracing does not alter the
    // run.
    bool Tracing() const { return options.trace && stats.calls >= options.traceFrom; }

    // Pushes a callable and its arguments; returns the argument count. Only
    // inside a scene's run may it be a standard function.
    int PushCall(lua_State* L, std::string* description, bool inRun);
    void PushValue(lua_State* L, std::string* description);
    void PushTable(lua_State* L);
    bool PushPooled(lua_State* L, const char* className);
    void PushPoolTable(lua_State* L, const char* field);
    void AddToPool(lua_State* L, int index);

    void HostCall();
    void Frame();
    void Event();
    // One of the client's entry points that run script code or touch the
    // state on the host's own account, chosen at random.
    void EntryPoint();
    // Host queries the client and the role module make between frames.
    void Queries();
    void InstallFailingAllocator(lua_State* L);
    void StartSoakScene();
    size_t RunningScenes() const;

    const SoakOptions& options;
    std::mt19937_64 rng;
    SoakStats stats;
    lua_State* state = nullptr;
    std::vector<Callable> callables;
    size_t boundCallables = 0;
    bool failingInstalled = false;  // FailingAlloc is in the state's allocator chain  // the first
                                    // so many are the library's methods and functions
    uint64_t quota = 0;             // calls the scenes may still make in this step
};

Soak* Soak::current = nullptr;

// The soak plays the client, and a client touches the state only inside
// protected calls: any allocation may run a __gc metamethod the scripts set
// (which may call anything), any allocation may be refused.
template <class Work>
void Protected(lua_State* L, Work work) {
    // A lambda without captures converts to a plain C function, so the work itself travels as the
    // light userdata that lua_cpcall puts at index 1. It runs before Protected returns, so the
    // pointer to the local object stays valid.
    auto trampoline = [](lua_State* S) -> int {
        (*static_cast<Work*>(lua_touserdata(S, 1)))(S);
        return 0;
    };
    int top = lua_gettop(L);
    lua_cpcall(L, trampoline, &work);
    lua_settop(L, top);  // drops the error, if any
}

// Without a running soak this returns no values; the script then sees a nil mode and its drive
// loop ends.
int SoakNextFn(lua_State* L) {
    return Soak::current ? Soak::current->Next(L) : 0;
}
int SoakKeepFn(lua_State* L) {
    return Soak::current ? Soak::current->Keep(L) : 0;
}

lua_State* Soak::EnsureState() {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    lua_State* L = host->GetLuaState();
    // A rebuilt state may sit at the old one's address; the pool tells.
    lua_getfield(L, LUA_REGISTRYINDEX, kPoolKey);
    bool known = L == state && lua_istable(L, -1);
    lua_pop(L, 1);
    if (known) return L;
    state = L;
    failingInstalled = false;  // a new state has the host's allocators only
    lua_register(L, "SoakNext", SoakNextFn);
    lua_register(L, "SoakKeep", SoakKeepFn);
    lua_register(L, "SoakProxy", SoakProxy);
    lua_newtable(L);  // Stack: pool
    for (const char* name : kClassNames) {
        lua_newtable(L);
        lua_setfield(L, -2, name);
    }
    lua_newtable(L);  // Stack: pool, misc
    const char* functions[] = {
        "return function() end",
        "return function() error('soak error') end",
        "return function(...) return ... end",
        "return function() return GetScene() end",
    };
    int slot = 1;
    for (const char* code : functions) {
        if (luaL_loadstring(L, code) == 0 && lua_pcall(L, 0, 1, 0) == 0) {
            lua_rawseti(L, -2, slot++);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_setfield(L, -2, "misc");                   // Stack: pool
    lua_setfield(L, LUA_REGISTRYINDEX, kPoolKey);  // Stack: (empty)
    Enumerate(L);
    return L;
}

// The names of the functions in the table on top of L, sorted.
std::vector<std::string> FunctionNames(lua_State* L) {
    std::vector<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {  // Stack: table, key, value
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
            names.emplace_back(lua_tostring(L, -2));
        }
        lua_pop(L, 1);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Soak::Enumerate(lua_State* L) {
    callables.clear();
    for (const char* owner : kClassNames) {
        lua_getglobal(L, owner);  // Stack: methods?
        if (lua_istable(L, -1)) {
            for (const std::string& name : FunctionNames(L))
                callables.push_back({owner, name});
            callables.push_back({owner, "__call"});
        }
        lua_pop(L, 1);
    }
    for (const char* name : kGlobals) {
        lua_getglobal(L, name);
        if (lua_isfunction(L, -1)) callables.push_back({"", name});
        lua_pop(L, 1);
    }
    boundCallables = callables.size();
    for (const char* library : kLibraries) {
        lua_getglobal(L, library);  // Stack: library?
        if (lua_istable(L, -1)) {
            for (const std::string& name : FunctionNames(L))
                callables.push_back({library, name, true});
        }
        lua_pop(L, 1);
    }
    for (const char* name : kBaseFunctions) {
        lua_getglobal(L, name);
        if (lua_isfunction(L, -1)) callables.push_back({"", name, true});
        lua_pop(L, 1);
    }
    for (const Callable& c : callables)
        stats.found.insert(c.Label());
}

// Leaves exactly one value on the stack, the sub-table of that name or nil; the pool table is
// removed from beneath it.
void Soak::PushPoolTable(lua_State* L, const char* field) {
    lua_getfield(L, LUA_REGISTRYINDEX, kPoolKey);  // Stack: pool
    lua_getfield(L, -1, field);                    // Stack: pool, sub
    lua_remove(L, -2);                             // Stack: sub
}

// Pushes one random object of the class and returns true, or pushes nothing and returns false when
// there is none. Callers must supply a substitute in the second case to keep their stack layout.
bool Soak::PushPooled(lua_State* L, const char* className) {
    PushPoolTable(L, className);  // Stack: sub
    size_t size = lua_istable(L, -1) ? lua_objlen(L, -1) : 0;
    if (size == 0) {
        lua_pop(L, 1);
        return false;
    }
    // Lua lists start at 1, so with 12 entries the draw of 0 to 11 becomes an index of 1 to 12.
    lua_rawgeti(L, -1, static_cast<int>(1 + Uniform(size)));  // Stack: sub, value
    lua_remove(L, -2);                                        // Stack: value
    return true;
}

// Stores the value at the index if it can be useful later: userdata of a known class goes to the
// pool of that class, threads and tables go to misc, and other types are ignored. The stack is
// left as it was.
void Soak::AddToPool(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type != LUA_TUSERDATA && type != LUA_TTHREAD && type != LUA_TTABLE) return;
    // A negative index counts from the top and would shift with the pushes below, so it is made
    // absolute first: with 5 values on the stack, -1 becomes 5 + (-1) + 1 = 5.
    index = index > 0 ? index : lua_gettop(L) + index + 1;
    const char* field = "misc";
    size_t limit = kMiscPool;
    if (type == LUA_TUSERDATA) {
        if (!lua_getmetatable(L, index)) return;  // Stack: mt
        field = nullptr;
        // The class is found by comparing metatables with raw equality, which runs no script code.
        // Userdata that matches none, such as a proxy from newproxy, is not kept.
        for (const char* name : kClassNames) {
            luaL_getmetatable(L, name);  // Stack: mt, classMt
            bool same = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 1);
            if (same) {
                field = name;
                break;
            }
        }
        lua_pop(L, 1);
        if (field == nullptr) return;
        limit = kPoolPerClass;
    }
    PushPoolTable(L, field);  // Stack: sub
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    size_t size = lua_objlen(L, -1);
    // Appends while there is room and replaces at random afterwards: with 3 objects of at most 12
    // the slot is 4, with 12 it is one of 1 to 12.
    int slot = size < limit ? static_cast<int>(size + 1) : static_cast<int>(1 + Uniform(size));
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, slot);
    lua_pop(L, 1);
}

// Pushes one table of a random shape: empty, a list of 1 to 3, mixed fields with a NaN and a
// pooled object, one whose lookups raise, or nested.
void Soak::PushTable(lua_State* L) {
    switch (Uniform(5)) {
        case 0:
            lua_newtable(L);
            break;
        case 1:
            lua_createtable(L, 3, 0);
            for (int i = 1; i <= 3; ++i) {
                lua_pushinteger(L, i);
                lua_rawseti(L, -2, i);
            }
            break;
        case 2:
            lua_createtable(L, 1, 2);
            lua_pushstring(L, "a");
            lua_setfield(L, -2, "x");
            lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN());
            lua_setfield(L, -2, "y");
            // Exactly one value must lie above the table here, because lua_rawseti pops it; true
            // stands in when the pool of that class is empty.
            if (!PushPooled(L, kClassNames[Uniform(std::size(kClassNames))])) lua_pushboolean(L, 1);
            lua_rawseti(L, -2, 1);
            break;
        case 3: {
            // A table whose every field lookup fails.
            lua_newtable(L);
            lua_newtable(L);
            luaL_loadstring(L, "return function() error('soak __index') end");
            lua_pcall(L, 0, 1, 0);
            lua_setfield(L, -2, "__index");
            lua_setmetatable(L, -2);
            break;
        }
        default:
            // Nested tables.
            lua_newtable(L);
            lua_newtable(L);
            lua_pushliteral(L, "inner");
            lua_rawseti(L, -2, 1);
            lua_rawseti(L, -2, 1);
            break;
    }
}

// Pushes exactly one random value and, if asked, appends its text to the description. Draws 18 to
// 24 reach the default branch, so 7 of 25 values are pooled objects, while small integers and
// known names take two draws each.
void Soak::PushValue(lua_State* L, std::string* description) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::string text;
    switch (Uniform(25)) {
        case 0:
            lua_pushnil(L);
            text = "nil";
            break;
        case 1:
            lua_pushboolean(L, Uniform(2));
            text = lua_toboolean(L, -1) ? "true" : "false";
            break;
        case 2:
            lua_pushnumber(L, 0);
            text = "0";
            break;
        case 3:
            lua_pushnumber(L, -1);
            text = "-1";
            break;
        case 4: {
            // Values at and beyond the limits of 32-bit and 64-bit integers, where a careless
            // conversion from Lua's double would go wrong.
            const double big[] = {2147483648.0,  4294967296.0,      -9223372036854775808.0,
                                  1e300,         2147483647.0,      4294967295.0,
                                  -2147483648.0, 9007199254740993.0};
            double value = big[Uniform(std::size(big))];
            lua_pushnumber(L, value);
            text = std::to_string(value);
            break;
        }
        case 5: {
            // NaN, the infinities, negative zero and fractions have no exact integer counterpart
            // or compare in unusual ways.
            const double odd[] = {kNaN, kInf, -kInf, -0.0, 2.9, -1.5, 1e-300, 0.5};
            double value = odd[Uniform(std::size(odd))];
            lua_pushnumber(L, value);
            text = std::to_string(value);
            break;
        }
        case 6:
        case 7: {
            int value = static_cast<int>(Uniform(7));
            lua_pushinteger(L, value);
            text = std::to_string(value);
            break;
        }
        case 8: {
            // 1 is the hero and 1001 to 1004 are the roles added by SetUpSoakWorld; the last three
            // match no role added there.
            const int ids[] = {1, 1001, 1002, 1003, 1004, 2001, 65535, 100000};
            int value = ids[Uniform(std::size(ids))];
            lua_pushinteger(L, value);
            text = std::to_string(value);
            break;
        }
        case 9:
            lua_pushliteral(L, "");
            text = "\"\"";
            break;
        case 10: {
            const size_t sizes[] = {300, 3000, 5000, 70000};
            size_t size = sizes[Uniform(std::size(sizes))];
            std::string s(size, 'x');
            // Every 97th byte is overwritten, cycling through '%', 'M' and 'u' (37, 77 and 117),
            // so that a long text used as a format string would meet directives.
            for (size_t i = 0; i < size; i += 97)
                s[i] = static_cast<char>('%' + (i % 3) * 40);
            lua_pushlstring(L, s.data(), s.size());
            text = "long:" + std::to_string(size);
            break;
        }
        case 11: {
            // The explicit length keeps the embedded zeros: Lua gets 12 bytes, whereas code that
            // treats the text as a C string sees just "soak".
            const char nul[] = "soak\0.lua\0%s";
            lua_pushlstring(L, nul, sizeof nul - 1);
            text = "\"soak\\0.lua\\0%s\"";
            break;
        }
        case 12:
        case 13: {
            const char* name = kNames[Uniform(std::size(kNames))];
            lua_pushstring(L, name);
            text = std::string("\"") + name + "\"";
            break;
        }
        case 14:
            PushTable(L);
            text = "table";
            break;
        case 15: {
            PushPoolTable(L, "misc");
            size_t size = lua_objlen(L, -1);
            // The lower bound of 1 keeps the index valid for an empty list, where reading slot 1
            // simply gives nil.
            lua_rawgeti(L, -1, static_cast<int>(1 + Uniform(std::max<size_t>(size, 1))));
            lua_remove(L, -2);
            text = luaL_typename(L, -1);
            break;
        }
        case 16: {
            switch (Uniform(3)) {
                case 0:
                    lua_newthread(L);
                    text = "thread(empty)";
                    break;
                case 1: {
                    lua_State* co = lua_newthread(L);
                    luaL_loadstring(co, "coroutine.yield(1) return 2");
                    // Half of these threads are run up to their yield and stay suspended there;
                    // the others hold a loaded function that has not begun.
                    if (Uniform(2)) lua_resume(co, 0);
                    text = "thread(started)";
                    break;
                }
                default:
                    lua_pushthread(L);  // the calling thread itself
                    text = "thread(self)";
                    break;
            }
            break;
        }
        case 17:
            lua_pushcfunction(L, SoakKeepFn);
            text = "cfunction";
            break;
        default: {
            const char* className = kClassNames[Uniform(std::size(kClassNames))];
            if (PushPooled(L, className)) {
                text = std::string("ud:") + className;
            } else {
                lua_pushnil(L);
                text = "nil";
            }
            break;
        }
    }
    if (description != nullptr) {
        // No comma goes in after the opening bracket, so the first argument follows it directly.
        if (!description->empty() && description->back() != '(') *description += ", ";
        *description += text;
    }
}

int Soak::PushCall(lua_State* L, std::string* description, bool inRun) {
    lua_checkstack(L, kMaxArguments + 8);
    const Callable& c = callables[Uniform(inRun ? callables.size() : boundCallables)];
    ++stats.perMethod[c.Label()];
    if (description != nullptr) *description = c.Label() + "(";
    int nargs = 0;
    if (c.library && !c.owner.empty()) {
        lua_getglobal(L, c.owner.c_str());    // Stack: library
        lua_getfield(L, -1, c.name.c_str());  // Stack: library, f
        lua_remove(L, -2);                    // Stack: f
    } else if (c.owner.empty()) {
        lua_getglobal(L, c.name.c_str());  // Stack: f
    } else if (c.name == "__call") {
        lua_getglobal(L, c.owner.c_str());  // Stack: methods (called through __call)
    } else {
        lua_getglobal(L, c.owner.c_str());    // Stack: methods
        lua_getfield(L, -1, c.name.c_str());  // Stack: methods, f
        lua_remove(L, -2);                    // Stack: f
        // The object: mostly one of the class (live or stale), sometimes the
        // method table (the "new" form) or any other value.
        if (c.name == "new" && Chance(70)) {
            lua_getglobal(L, c.owner.c_str());
            if (description) *description += "methods";
        } else if (Chance(80) && PushPooled(L, c.owner.c_str())) {
            if (description) *description += "self:" + c.owner;
        } else {
            PushValue(L, description);
        }
        nargs = 1;
    }
    int extra = static_cast<int>(Uniform(kMaxArguments + 1));
    for (int i = 0; i < extra; ++i)
        PushValue(L, description);
    if (description != nullptr) *description += ")";
    return nargs + extra;
}

int Soak::Next(lua_State* L) {
    if (quota == 0 || stats.calls >= options.calls || callables.empty()) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, static_cast<lua_Integer>(Uniform(40)));
        return 2;  // wait
    }
    if (Uniform(300) == 0) return 0;  // stop: the caller's drive loop returns
    --quota;
    ++stats.calls;
    ++stats.coroutineCalls;
    int mode = 1;
    uint64_t shape = Uniform(100);
    if (shape < 25) {
        mode = 2;
    } else if (shape < 37) {
        mode = 3 + static_cast<int>(Uniform(4));  // metamethod, iterator, handler, __gc
    }
    lua_pushinteger(L, mode);  // Stack: mode
    int base = lua_gettop(L) + 1;
    std::string description;
    int nargs = PushCall(L, Tracing() ? &description : nullptr, true);  // Stack: mode, f, args...
    if (Tracing()) {
        std::fprintf(stderr, "#%llu co%s %s\n", static_cast<unsigned long long>(stats.calls),
                     mode == 2 ? "/direct" : "", description.c_str());
        std::fflush(stderr);
    }
    lua_createtable(L, nargs, 1);  // Stack: mode, f, args..., list
    for (int i = 1; i <= nargs; ++i) {
        lua_pushvalue(L, base + i);
        lua_rawseti(L, -2, i);
    }
    lua_pushinteger(L, nargs);
    lua_setfield(L, -2, "n");
    lua_replace(L, base + 1);  // Stack: mode, f, list, args...
    lua_settop(L, base + 1);   // Stack: mode, f, list
    return 3;
}

// Receives the success flag of a call followed by its results, and offers about half of the
// results to the pool. After a failure the second value is an error, so nothing is kept.
int Soak::Keep(lua_State* L) {
    if (!lua_toboolean(L, 1)) return 0;
    int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) {
        if (Chance(50)) AddToPool(L, i);
    }
    return 0;
}

size_t Soak::RunningScenes() const {
    size_t count = 0;
    for (LuaSceneScript* scene : LuaScriptMgr::GetInstance()->scenes) {
        // State 1 marks a finished scene, which can stay in the host's list until a later update
        // removes it.
        if (scene->GetState() != 1) ++count;
    }
    return count;
}

void Soak::StartSoakScene() {
    EnsureState();
    // With no quota the new scene's main line gets a wait as its first answer, so starting a scene
    // makes no counted calls.
    quota = 0;
    LuaScriptMgr::GetInstance()->RunScript(kSoakFile, static_cast<unsigned>(Uniform(3)),
                                           Chance(50) ? 0u : 100u, nullptr);
}

void Soak::HostCall() {
    lua_State* L = EnsureState();
    if (callables.empty()) return;
    quota = 0;
    ++stats.calls;
    ++stats.hostCalls;
    Protected(L, [this](lua_State* S) {
        int top = lua_gettop(S);
        std::string description;
        int nargs = PushCall(S, Tracing() ? &description : nullptr, false);
        if (Tracing()) {
            std::fprintf(stderr, "#%llu host %s\n", static_cast<unsigned long long>(stats.calls),
                         description.c_str());
            std::fflush(stderr);
        }
        int status = lua_pcall(S, nargs, LUA_MULTRET, 0);
        if (status != 0) {
            ++stats.hostErrors;
            const char* message = lua_tostring(S, -1);
            if (message != nullptr &&
                std::string(message).find("has been deleted") != std::string::npos) {
                ++stats.staleErrors;
            }
        } else {
            for (int i = top + 1; i <= lua_gettop(S); ++i) {
                if (Chance(50)) AddToPool(S, i);
            }
        }
    });
}

// Plays one client frame: time moves on by 0 to 59 ms and the scenes may make 1 to 16 calls
// between them. A scene is started first if none is left running.
void Soak::Frame() {
    EnsureState();
    if (RunningScenes() == 0) StartSoakScene();
    // Set after the possible start above, since StartSoakScene resets it to 0.
    quota = 1 + Uniform(16);
    sim::Advance(static_cast<uint32_t>(Uniform(60)));
    LuaScriptMgr::GetInstance()->Update();
    // The role module's frame walks every role, and puppets that bare role
    // sets made stay in the container: every few frames keeps long runs
    // from slowing down with it.
    if (Uniform(8) == 0) sim::ProcessRoles();
    quota = 0;
    // The engine's journal keeps every call; a long run needs none of it.
    if (sim::JournalEntries().size() > 20000) sim::ClearJournal();
}

void Soak::Event() {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    lua_State* L = EnsureState();
    ++stats.events;
    quota = Uniform(6);
    uint64_t kind = Uniform(21);
    if (Tracing()) {
        std::fprintf(stderr, "#%llu event %llu\n", static_cast<unsigned long long>(stats.calls),
                     static_cast<unsigned long long>(kind));
        std::fflush(stderr);
    }
    switch (kind) {
        case 0:
            host->StopScript(kSoakFile, Chance(50));
            break;
        case 1:
            host->ClearScenes(false);
            break;
        case 2:
            if (Chance(10)) {
                host->ClearScenes(true);
                ++stats.stateRebuilds;
                state = nullptr;
                EnsureState();
            } else {
                host->Update();
            }
            break;
        case 3:
            // Stop through the script method, on a scene Lua holds.
            Protected(L, [this](lua_State* S) {
                if (PushPooled(S, "LuaSceneScript")) {
                    lua_getfield(S, -1, "Stop");
                    lua_insert(S, -2);
                    lua_pcall(S, 1, 0, 0);
                }
            });
            break;
        case 4:
            host->OnClickLuaButton(static_cast<int>(Uniform(4)) - 1);
            break;
        case 5:
            host->OnKeyUp(static_cast<uint32_t>(Uniform(300)), static_cast<int>(Uniform(3)));
            break;
        case 6:
            host->SetActionType(static_cast<int>(Uniform(5)) - 1);
            break;
        case 7:
            host->NotifyCreatePlayer();
            break;
        case 8:
            host->RunScriptFunc(kSoakFile, Chance(80) ? "SoakFunc" : "Missing", "soak text",
                                nullptr, Chance(30));
            break;
        case 9:
            host->RunScriptFunc2(kSoakFile, "SoakFunc", static_cast<int>(Uniform(5)), -1, nullptr,
                                 Chance(30));
            break;
        case 10:
            switch (Uniform(3)) {
                case 0:
                    host->StopSceneCoroutines(kSoakFile);
                    break;
                case 1:
                    host->WakeSceneCoroutines(kSoakFile);
                    break;
                default:
                    host->EndAllMainWaits();
                    break;
            }
            break;
        case 11:
            host->SetDebugEnabled(Chance(30));
            break;
        case 12: {
            int what = Chance(30) ? LUA_GCCOLLECT : LUA_GCSTEP;
            Protected(L, [what](lua_State* S) { lua_gc(S, what, 0); });
            break;
        }
        case 13:
            host->UpdateScreenShake(Chance(80));
            host->ShowScenes();
            for (size_t i = 0; i < host->scenes.size(); ++i) {
                if (host->scenes[i]->GetState() != 1) host->scenes[i]->ShowEscInfo();
            }
            break;
        case 14: {
            PendingStart request;
            request.kind = Chance(80) ? 5 : 1;
            request.due = static_cast<uint32_t>(Uniform(100));
            request.text = "soak";
            host->AddPendingStart(request);
            host->UpdatePendingStarts();
            break;
        }
        case 15: {
            // Forget the objects of one class, so that Lua-owned ones are
            // collected and library-owned ones lose their userdata.
            const char* className = kClassNames[Uniform(std::size(kClassNames))];
            Protected(L, [className](lua_State* S) {
                lua_getfield(S, LUA_REGISTRYINDEX, kPoolKey);
                lua_newtable(S);
                lua_setfield(S, -2, className);
            });
            break;
        }
        case 17:
            // A scene that starts itself until the host says no.
            host->RunScript("soak_self.lua", 0, 0, nullptr);
            break;
        case 18: {
            // A collection with raising __gc metamethods at an entry point.
            lua_gc(L, LUA_GCSETPAUSE, 0);
            lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
            if (luaL_dostring(L, kRaisingGarbage) != 0) lua_pop(L, 1);
            lua_pushnil(L);
            lua_setglobal(L, "soakGarbage");
            EntryPoint();
            lua_gc(L, LUA_GCSETPAUSE, 200);
            lua_gc(L, LUA_GCSETSTEPMUL, 200);
            break;
        }
        case 19:
            // Allocations that fail while the host works.
            InstallFailingAllocator(L);
            failingAllocator.period = 1 + Uniform(40);
            failingAllocator.countdown = failingAllocator.period;
            failingAllocator.armed = true;
            if (Chance(50)) {
                EntryPoint();
            } else {
                Frame();
            }
            failingAllocator.armed = false;
            break;
        case 20:
            Queries();
            break;
        default:
            StartSoakScene();
            break;
    }
    quota = 0;
}

void Soak::InstallFailingAllocator(lua_State* L) {
    // Once per state: the instruction budget wraps the state's allocator in
    // turn, so FailingAlloc may sit below the top of the chain, where a
    // second install would make it its own inner allocator.
    if (failingInstalled) return;
    failingInstalled = true;
    void* data = nullptr;
    lua_Alloc current = lua_getallocf(L, &data);
    failingAllocator.inner = current;
    failingAllocator.innerData = data;
    lua_setallocf(L, FailingAlloc, &failingAllocator);
}

// Used by the events that make conditions hard, with raising finalizers or refused allocations.
// Scenes get 0 to 3 calls, and the quota is back at 0 on return.
void Soak::EntryPoint() {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    quota = Uniform(4);
    switch (Uniform(10)) {
        case 0:
            host->Update();
            break;
        case 1:
            StartSoakScene();
            break;
        case 2:
            host->RunScriptFunc(kSoakFile, "SoakFunc", "soak text", nullptr, Chance(30));
            break;
        case 3:
            host->GetInt("selfStarts");
            host->GetStr("selfStarts");
            break;
        case 4:
            host->SetGlobalInt("soakValue", static_cast<int>(Uniform(100)));
            break;
        case 5:
            host->OnKeyUp(static_cast<uint32_t>(Uniform(300)), 1);
            break;
        case 6:
            host->NotifyCreatePlayer();
            break;
        case 7:
            host->OnClickLuaButton(static_cast<int>(Uniform(2)));
            break;
        case 8:
            host->SetActionType(static_cast<int>(Uniform(5)));
            break;
        default:
            host->EndAllMainWaits();
            host->WakeSceneCoroutines(kSoakFile);
            break;
    }
    quota = 0;
}

// The answers are ignored: the point is that the queries can be made at whatever moment the soak
// has reached, with scenes running, waiting or finished.
void Soak::Queries() {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    // Repeating scenes spend most of their time between runs: the queries
    // must find them in that state too.
    if (Chance(50)) {
        host->RunScript(kSoakFile, 1 + static_cast<unsigned>(Uniform(3)), 50 + Uniform(100),
                        nullptr);
    }
    unsigned level = 0;
    bool on = false;
    host->IsRunning();
    host->IsQutMode();
    host->IsShowNpc();
    host->IsHideRole("SoakBride");
    host->IsHideNpcType(static_cast<unsigned>(Uniform(4)));
    host->SetSceneStep(kSoakFile, static_cast<unsigned>(Uniform(10)));
    host->GetSceneStep(kSoakFile);
    host->IsCanUseEsc();
    host->IsControlMouse();
    host->IsCtrlView();
    host->IsHideCtrl();
    host->IsCtrlMapViewRole("SoakHero");
    host->IsSceneRunning(kSoakFile);
    host->GetDarkScreen(level, on);
    host->IsHeroShow();
    host->GetOptionValue();
    // Ending waits now and then right after the queries resumes scenes at moments when no frame is
    // due.
    if (Chance(50)) host->EndAllMainWaits();
    if (Chance(30)) host->WakeSceneCoroutines(kSoakFile);
}

SoakStats Soak::Run() {
    current = this;
    {
        std::filesystem::create_directories("script");
        std::ofstream out("script/soak.lua", std::ios::binary);
        out << kSoakScript;
        std::ofstream self("script/soak_self.lua", std::ios::binary);
        self << kSelfStartScript;
    }
    sim::SetPlotName(5, "soak");
    // What scripts print goes nowhere; the budget bounds every run.
    sandbox::SetOutputSink([](void*, lua_State*, std::string_view) {}, nullptr);
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    const uint32_t budgetBefore = host->GetInstructionBudget();
    if (budgetBefore == 0) host->SetInstructionBudget(kSoakBudget);
    EnsureState();
    StartSoakScene();
    uint64_t nextProgress = options.progressEvery;
    while (stats.calls < options.calls) {
        if (nextProgress != 0 && stats.calls >= nextProgress) {
            std::fprintf(stderr, "... %llu calls\n", static_cast<unsigned long long>(stats.calls));
            nextProgress += options.progressEvery;
        }
        uint64_t roll = Uniform(100);
        if (roll < 50) {
            HostCall();
        } else if (roll < 92) {
            Frame();
        } else {
            Event();
        }
    }
    current = nullptr;
    host->SetInstructionBudget(budgetBefore);
    sandbox::SetOutputSink(nullptr, nullptr);
    return stats;
}

}  // namespace

// Fills the simulated engine with a hero, other roles, map objects, animations and texts, so that
// some random arguments name things that exist and calls get past their first lookup.
void SetUpSoakWorld() {
    sim::HeroSetup hero;
    hero.id = 1;
    hero.name = "SoakHero";
    hero.look = 3;
    hero.cell = {10, 10};
    hero.groom = true;
    hero.groomId = 1;
    hero.brideId = 1001;
    hero.mateName = "SoakBride";
    // The second member has an id for which no world role is added below, so team code also meets
    // someone who is not present.
    hero.team = {sim::TeamMember("SoakMate", 1002), sim::TeamMember("Nobody", 5555)};
    sim::SetupHero(hero);
    sim::AddWorldRole(1001, "SoakBride", sim::kOtherPlayerRoleKind, {12, 10});
    sim::AddWorldRole(1002, "SoakMate", sim::kOtherPlayerRoleKind, {14, 11});
    sim::AddWorldRole(1003, "Stranger", sim::kOtherPlayerRoleKind, {3, 4});
    sim::AddWorldRole(1004, "Monster", 2, {20, 20});
    // Ids 1 to 3 lie within the small integers 0 to 6 that PushValue favours, so such a number
    // hits an existing object in 3 of 7 cases.
    for (uint32_t id = 1; id <= 3; ++id) {
        MergeObjData merge;
        merge.id = id;
        merge.valueA = 2;
        merge.valueB = 2;
        merge.fileName = "ani/obj.ani";
        sim::AddMergeObjData(merge);
        MergeObjDirData dir;
        dir.id = id;
        dir.pair[0] = 1;
        dir.pair[1] = 1;
        dir.fileName = "ani/obj.ani";
        sim::AddMergeObjDirData(id, 0, dir);
        SingleObjData single;
        single.id = id;
        single.baseSize[0] = 1;
        single.baseSize[1] = 1;
        single.section = "1";
        sim::AddSingleObjData(id, 0, single);
    }
    // The same file name is among the texts in kNames, so a script can ask for an animation that
    // exists.
    sim::AddAnimation("ani/effect.ani", "1", {{32, 32}, {32, 32}});
    sim::AddAnimation("ani/obj.ani", "1", {{16, 16}});
    sim::SetGameText(1, "soak {} text");
    sim::SetGameText(2, "10 20");
    sim::SetStringTableText(1, "soak string");
}

SoakStats RunSoak(const SoakOptions& options) {
    Soak soak(options);
    return soak.Run();
}

// Checks that an ordinary scene still starts, waits, uses a timer and is removed. Returns an empty
// string on success, otherwise a text naming the first step that failed. Simulated time is moved
// by hand, so the waits are checked to the millisecond.
std::string CheckHostStillWorks() {
    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    host->ClearScenes(false);
    if (!host->scenes.empty()) return "ClearScenes left scenes behind";
    {
        std::filesystem::create_directories("script");
        std::ofstream out("script/check.lua", std::ios::binary);
        out << kCheckScript;
    }
    lua_State* L = host->GetLuaState();
    if (L == nullptr) return "no Lua state";
    // Reads a global as a number and leaves the stack unchanged. A missing global or a boolean
    // gives 0, so the comparisons below need real numbers set by the script.
    auto global = [L](const char* name) {
        lua_getglobal(L, name);
        lua_Number value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    };
    // Finalizers the soak left pending (some raise, by design) run now, in a
    // protected full collection, so that none of them fails the check's own
    // run: in Lua 5.1 a raising __gc fails whatever allocation set it off.
    // Each error stops one collection; the next one goes on where it stopped.
    auto collect = [](lua_State* state) -> int {
        lua_gc(state, LUA_GCCOLLECT, 0);
        return 0;
    };
    // Stops at the first collection that succeeds, or after 100 attempts, and pops the error that
    // each failed one leaves.
    for (int tries = 0; tries < 100 && lua_cpcall(L, collect, nullptr) != 0; ++tries)
        lua_pop(L, 1);
    host->SetDebugEnabled(true);
    if (!host->RunScript("check.lua", 0, 0, nullptr)) {
        const sim::Entry* report = sim::LastEntry("Report");
        return "RunScript(check.lua) failed: " +
               (report && report->args.size() > 1 ? report->args[1]["err_msg"].s : "");
    }
    if (host->scenes.size() != 1) return "the scene is not in the host's list";
    LuaSceneScript* scene = host->scenes.front();
    if (global("checkScene") != 1) return "GetScene gave no scene";
    if (global("checkStep") != 1) return "the main line did not run to its first wait";
    if (scene->GetCurStepValue() != 7) return "SetCurStep did not set the step";
    // The wait is 100 ms: after 99 it must still hold, and 1 ms more must end it. The 50 ms timer
    // has run out by then, which the script records before it sets step 2.
    sim::Advance(99);
    host->Update();
    if (global("checkStep") != 1) return "the wait ended early";
    sim::Advance(1);
    host->Update();
    if (global("checkStep") != 2) return "the wait did not end";
    if (global("checkTimer") != 1) return "the scene's timer did not run out";
    sim::Advance(100);
    host->Update();
    if (global("checkStep") != 3) return "the second wait did not end";
    // The finished scene may be gone already or still be listed with state 1; the next update must
    // remove it.
    if (host->scenes.size() == 1 && host->scenes.front()->GetState() != 1) {
        return "the scene did not finish";
    }
    host->Update();
    if (!host->scenes.empty()) return "the finished scene was not deleted";
    return "";
}

}  // namespace soak
