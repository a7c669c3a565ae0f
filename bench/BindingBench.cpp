// P4: the cost of a script calling a bound method, obj:Method(1), through
// ClassBinder's dispatcher, against a plain lua_CFunction f(1) with the same
// body, timed in pairs (bench/PairedTiming.h). Each side runs the same Lua
// loop in a fresh state of its own; each benchmark checks that every body
// ran exactly once per call.
//
// BM_P4x_CheckedVsPlain times the straightforward dispatch (luaL_checkudata
// on every call, then lua_remove) the same way, as a point of comparison;
// BM_P4x_UncheckedVsPlain the binder's own dispatch with no receiver check at
// all (the row dispatcher minus its check: the floor of this design), and
// BM_P4x_LightUserdataVsPlain the same call on a light userdata receiver,
// the other form a binding can take, which has no check to keep, and
// BM_P4x_BareMethodVsPlain a method that is a plain C function, with no
// dispatch at all: Lua's own cost of obj:Method(1), and
// BM_P4x_ReceiverKeptVsPlain the binder's dispatch, its receiver check
// included, for a method that reads its argument past the receiver instead
// of having the receiver removed: what the calling convention of bound
// methods (the script's arguments from index 1) costs.
// BM_P4f_NoRememberedBlockVsBound and BM_P4f_NoRowDispatchersVsBound time the
// bound call with one of the dispatcher's fast paths off against the same
// call with it on: what each buys (binding/FastPaths.h).
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>

#include "PairedTiming.h"
#include "binding/ClassBinder.h"
#include "binding/FastPaths.h"

namespace {

constexpr int kCallsPerRun = 10000;  // a run is long beside the two clock reads

class BenchTarget {
public:
    virtual ~BenchTarget() { ClassBinder<BenchTarget>::Invalidate(this); }

    static const char className[];
    static const MethodEntry<BenchTarget> methods[];

    int Method(lua_State* L) {
        sum += luaL_checkinteger(L, 1);
        return 0;
    }

    int64_t sum = 0;
};

const char BenchTarget::className[] = "BenchTarget";
const MethodEntry<BenchTarget> BenchTarget::methods[] = {
    {"Method", &BenchTarget::Method},
    {nullptr, nullptr},
};

// The plain function's object: the same body, reached through a static.
BenchTarget* plainTarget = nullptr;

int PlainFunction(lua_State* L) {
    plainTarget->sum += luaL_checkinteger(L, 1);
    return 0;
}

// The dispatch most bindings start with: a full type check on every call.
int CheckUdataDispatch(lua_State* L) {
    auto* block = static_cast<binding::ObjectBlock<BenchTarget>*>(
        luaL_checkudata(L, 1, BenchTarget::className));
    BenchTarget* object = block->Object();
    lua_remove(L, 1);
    auto* row =
        static_cast<const MethodEntry<BenchTarget>*>(lua_touserdata(L, lua_upvalueindex(1)));
    return (object->*(row->method))(L);
}

// The floor: ClassBinder::CallRow for row 0 without its receiver check (the
// block is taken for a BenchTarget block unseen).
int UncheckedDispatch(lua_State* L) {
    return binding::CallCatchingExceptions(L, [L] {
        auto* block = static_cast<binding::ObjectBlock<BenchTarget>*>(lua_touserdata(L, 1));
        BenchTarget* object = block->Object();
        lua_remove(L, 1);
        return (object->*(BenchTarget::methods[0].method))(L);
    });
}

// The light-userdata form of the same call: the receiver is the object's
// address itself, so the dispatcher has no block to read. Every light
// userdata of a state shares one metatable, so the class of the receiver
// cannot be told from it: this form has no receiver check to keep.
int LightDispatch(lua_State* L) {
    return binding::CallCatchingExceptions(L, [L] {
        auto* object = static_cast<BenchTarget*>(lua_touserdata(L, 1));
        lua_remove(L, 1);
        return (object->*(BenchTarget::methods[0].method))(L);
    });
}

// ClassBinder::CallRow for a method that reads its argument past the
// receiver: the binder's receiver check and method call scope, and nothing
// removed from the stack.
int ReadPastReceiver(BenchTarget* target, lua_State* L) {
    target->sum += luaL_checkinteger(L, 2);
    return 0;
}

int ReceiverKeptDispatch(lua_State* L) {
    return binding::CallCatchingExceptions(L, [L] {
        BenchTarget* object = ClassBinder<BenchTarget>::CheckSelf(L);
        binding::MethodCall call(object);
        return ReadPastReceiver(object, L);
    });
}

// Lua's own part of a method call: obj:Bare(1) reaches this plain C function
// through the class's metatable like any method, and the function reads its
// argument past the receiver, touching no block and removing nothing. What
// is left of P4 with no dispatch at all.
BenchTarget* bareTarget = nullptr;

int BareMethod(lua_State* L) {
    bareTarget->sum += luaL_checkinteger(L, 2);
    return 0;
}

// A state with one library-owned BenchTarget as the global "obj", the plain
// function as "f", the comparison dispatches as "obj:Checked",
// "obj:Unchecked" and "obj:Kept", the bare method as "obj:Bare", the same
// target as the light userdata "lobj" (its method "Light"), and the loop
// `code` compiled and kept in the registry.
class CallFixture {
public:
    explicit CallFixture(const char* code) {
        L = luaL_newstate();
        luaL_openlibs(L);
        ClassBinder<BenchTarget>::Register(L);
        lua_getglobal(L, BenchTarget::className);  // Stack: methods
        lua_pushstring(L, "Checked");
        lua_pushlightuserdata(L, const_cast<MethodEntry<BenchTarget>*>(&BenchTarget::methods[0]));
        lua_pushcclosure(L, CheckUdataDispatch, 1);  // Stack: methods, name, closure
        lua_settable(L, -3);                         // Stack: methods
        lua_pushstring(L, "Unchecked");
        lua_pushlightuserdata(L, const_cast<MethodEntry<BenchTarget>*>(&BenchTarget::methods[0]));
        lua_pushcclosure(L, UncheckedDispatch, 1);   // Stack: methods, name, closure
        lua_settable(L, -3);                         // Stack: methods
        lua_pushcfunction(L, ReceiverKeptDispatch);  // Stack: methods, function
        lua_setfield(L, -2, "Kept");                 // Stack: methods
        lua_pushcfunction(L, BareMethod);            // Stack: methods, function
        lua_setfield(L, -2, "Bare");                 // Stack: methods
        lua_pop(L, 1);                               // Stack: (empty)
        lua_pushlightuserdata(L, &target);           // Stack: lobj
        lua_newtable(L);                             // Stack: lobj, mt
        lua_newtable(L);                             // Stack: lobj, mt, methods
        lua_pushcfunction(L, LightDispatch);
        lua_setfield(L, -2, "Light");
        lua_setfield(L, -2, "__index");  // Stack: lobj, mt
        lua_setmetatable(L, -2);         // Stack: lobj
        lua_setglobal(L, "lobj");        // Stack: (empty)
        ClassBinder<BenchTarget>::Push(L, &target, false);
        lua_setglobal(L, "obj");
        plainTarget = &target;
        lua_pushcfunction(L, PlainFunction);
        lua_setglobal(L, "f");
        ok = luaL_loadstring(L, code) == 0;  // Stack: chunk
        if (ok) {
            chunkRef = luaL_ref(L, LUA_REGISTRYINDEX);  // Stack: (empty)
        }
    }
    ~CallFixture() {
        lua_close(L);
        plainTarget = nullptr;
    }

    // Runs the loop once; false when it raised an error.
    bool Run() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunkRef);  // Stack: chunk
        lua_pushinteger(L, kCallsPerRun);             // Stack: chunk, n
        return lua_pcall(L, 1, 0, 0) == 0;            // Stack: (empty)
    }

    lua_State* L = nullptr;
    BenchTarget target;
    bool ok = false;
    int chunkRef = LUA_NOREF;
};

// Times the loop of `top` against the loop of `bottom`, each in its own
// state, and checks that each body ran once per call. With `topPaths` or
// `bottomPaths`, that side's runs use those fast-path switches (the
// previous switches are put back at the end).
void TimeFixtures(benchmark::State& state, CallFixture& top, CallFixture& bottom,
                  const binding::FastPaths* topPaths = nullptr,
                  const binding::FastPaths* bottomPaths = nullptr) {
    if (!top.ok || !bottom.ok) {
        state.SkipWithError("a call loop does not compile");
        return;
    }
    const binding::FastPaths saved = binding::fastPaths;
    int64_t topRuns = 0;
    int64_t bottomRuns = 0;
    bench::TimePaired(
        state,
        [&] {
            ++topRuns;
            if (topPaths != nullptr) binding::fastPaths = *topPaths;
            return top.Run();
        },
        [&] {
            ++bottomRuns;
            if (bottomPaths != nullptr) binding::fastPaths = *bottomPaths;
            return bottom.Run();
        },
        "a call loop raised an error");
    binding::fastPaths = saved;
    if (top.target.sum != topRuns * kCallsPerRun ||
        bottom.target.sum != bottomRuns * kCallsPerRun) {
        state.SkipWithError("a body did not run once per call");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

// Times the loop `top` against the loop `bottom`. The plain function counts
// into the fixture made last (plainTarget), so the loop that calls f is
// always the bottom one.
void RunPairedCalls(benchmark::State& state, const char* top, const char* bottom) {
    CallFixture topFixture(top);
    CallFixture bottomFixture(bottom);
    TimeFixtures(state, topFixture, bottomFixture);
}

constexpr char kBoundLoop[] = "local obj, n = obj, ... for i = 1, n do obj:Method(1) end";
constexpr char kPlainLoop[] = "local f, n = f, ... for i = 1, n do f(1) end";
constexpr char kCheckedLoop[] = "local obj, n = obj, ... for i = 1, n do obj:Checked(1) end";
constexpr char kUncheckedLoop[] = "local obj, n = obj, ... for i = 1, n do obj:Unchecked(1) end";
constexpr char kLightLoop[] = "local lobj, n = lobj, ... for i = 1, n do lobj:Light(1) end";
constexpr char kKeptLoop[] = "local obj, n = obj, ... for i = 1, n do obj:Kept(1) end";
constexpr char kBareLoop[] = "local obj, n = obj, ... for i = 1, n do obj:Bare(1) end";

void BM_P4_BoundVsPlain(benchmark::State& state) {
    RunPairedCalls(state, kBoundLoop, kPlainLoop);
}
BENCHMARK(BM_P4_BoundVsPlain);

void BM_P4x_CheckedVsPlain(benchmark::State& state) {
    RunPairedCalls(state, kCheckedLoop, kPlainLoop);
}
BENCHMARK(BM_P4x_CheckedVsPlain);

void BM_P4x_UncheckedVsPlain(benchmark::State& state) {
    RunPairedCalls(state, kUncheckedLoop, kPlainLoop);
}
BENCHMARK(BM_P4x_UncheckedVsPlain);

void BM_P4x_LightUserdataVsPlain(benchmark::State& state) {
    RunPairedCalls(state, kLightLoop, kPlainLoop);
}
BENCHMARK(BM_P4x_LightUserdataVsPlain);

// The bare method counts into the top fixture, the plain function into the
// bottom one (made last).
void BM_P4x_BareMethodVsPlain(benchmark::State& state) {
    CallFixture topFixture(kBareLoop);
    bareTarget = &topFixture.target;
    CallFixture bottomFixture(kPlainLoop);
    TimeFixtures(state, topFixture, bottomFixture);
    bareTarget = nullptr;
}
BENCHMARK(BM_P4x_BareMethodVsPlain);

void BM_P4x_ReceiverKeptVsPlain(benchmark::State& state) {
    RunPairedCalls(state, kKeptLoop, kPlainLoop);
}
BENCHMARK(BM_P4x_ReceiverKeptVsPlain);

// The bound loop with the remembered block off (top) and on (bottom), each
// in its own state.
void BM_P4f_NoRememberedBlockVsBound(benchmark::State& state) {
    CallFixture offFixture(kBoundLoop);
    CallFixture onFixture(kBoundLoop);
    binding::FastPaths off;
    off.rememberedBlock = false;
    const binding::FastPaths on;
    TimeFixtures(state, offFixture, onFixture, &off, &on);
}
BENCHMARK(BM_P4f_NoRememberedBlockVsBound);

// The bound loop in a state whose methods were registered with the row
// dispatchers off (top: every call reads its row from the upvalue) and in
// one registered with them on (bottom).
void BM_P4f_NoRowDispatchersVsBound(benchmark::State& state) {
    const binding::FastPaths saved = binding::fastPaths;
    binding::fastPaths.rowDispatchers = false;
    CallFixture offFixture(kBoundLoop);
    binding::fastPaths = saved;
    CallFixture onFixture(kBoundLoop);
    TimeFixtures(state, offFixture, onFixture);
}
BENCHMARK(BM_P4f_NoRowDispatchersVsBound);

}  // namespace
