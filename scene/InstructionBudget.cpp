#include "scene/InstructionBudget.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/Platform.h"
#include "scene/MemoryLimit.h"

namespace {

constexpr char kInstructionBudgetMessage[] = "instruction budget exceeded";
constexpr char kTimeLimitMessage[] = "script ran too long";

// Instructions per run, and milliseconds of real time per run; 0 is off.
// One setting each for the process, like the host itself.
uint32_t instructionBudget = 0;
uint32_t timeLimitMs = 0;

bool LimitsOn() {
    return instructionBudget != 0 || timeLimitMs != 0;
}

// How the count is kept. A run is what one outermost resume of a scene
// thread does, with everything it resumes in turn: the threads of scenes it
// starts and the coroutines the script makes and resumes itself. They all
// count against one amount, runLeft, so a run cannot outlast its budget by
// spreading its work over many threads.
//
// A thread's count hook fires after the number of instructions it was
// granted, and only then are they charged: a thread may have run up to its
// grant uncharged when its run ends. Grants therefore start small and at
// most double, so what a thread runs uncharged is never more than what it
// was charged before, and each thread is charged its first grant when it
// joins a run (made by coroutine.create or coroutine.wrap, or resumed for a
// nested scene). A run thus executes at most about twice its budget over any
// number of threads; one thread alone is charged exactly and stops at the
// budget's last instruction.
//
// Outside a run (runDepth 0: a coroutine a script kept, resumed by code the
// host calls directly) nothing is counted, as for any Lua code the host
// calls itself.
constexpr int kFirstGrant = 100;
constexpr int kLargestGrant = 10000;
int64_t runLeft = 0;
int runDepth = 0;
// When the run in progress must have ended (platform::MonotonicMs), with a
// time limit set: 0 until the run's first look at the clock, which sets it.
// A run is timed from there, not from its start, so that the many runs that
// end before their first check (most resumes of a frame) never read the
// clock; what a run does before that check is its first grant of
// instructions or of C steps. And which run it is (every outermost run a new
// number).
uint64_t runDeadline = 0;
uint64_t runSerial = 0;
// A run with no budget counts down from here, and never gets there.
constexpr int64_t kUnbudgeted = std::numeric_limits<int64_t>::max() / 4;

bool PastDeadline() {
    if (timeLimitMs == 0) return false;
    const uint64_t now = platform::MonotonicMs();
    if (runDeadline == 0) {
        runDeadline = now + timeLimitMs;
        return false;
    }
    return now >= runDeadline;
}

int NextGrant(int previous) {
    int64_t grant = std::min<int64_t>(static_cast<int64_t>(previous) * 2, kLargestGrant);
    grant = std::min(std::max<int64_t>(grant, kFirstGrant), runLeft);
    return static_cast<int>(std::max<int64_t>(grant, 1));
}

// How a run that exceeded its budget is ended.
//
// Raising a Lua error from the hook is not enough: an error handler (xpcall)
// would run with hooks off (Lua does not call hooks while a hook runs) and a
// handler that loops would never stop. A memory error is the one Lua error
// that runs no handler, so the hook raises that: it makes the state's
// allocator refuse one allocation. Every later instruction of the thread
// does the same, so a pcall in the script that catches it cannot go on:
// the run unwinds to its resume, which turns the memory error back into the
// budget's message (EndBudgetedResume).

// Wraps a state's allocator; refuses the next growing request when armed.
struct BudgetAllocator {
    lua_Alloc inner = nullptr;
    void* innerData = nullptr;
    bool refuseNext = false;
};

void* BudgetAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* allocator = static_cast<BudgetAllocator*>(data);
    // Lua relies on frees and shrinks never failing.
    if (allocator->refuseNext && newSize > oldSize) {
        allocator->refuseNext = false;
        return nullptr;
    }
    return allocator->inner(allocator->innerData, block, oldSize, newSize);
}

// One wrapper per distinct inner allocator, kept for the process (a state's
// last frees run through it while the state closes).
BudgetAllocator* WrapperFor(lua_Alloc inner, void* innerData) {
    static std::vector<std::unique_ptr<BudgetAllocator>> wrappers;
    for (auto& wrapper : wrappers) {
        if (wrapper->inner == inner && wrapper->innerData == innerData) return wrapper.get();
    }
    wrappers.push_back(std::make_unique<BudgetAllocator>());
    wrappers.back()->inner = inner;
    wrappers.back()->innerData = innerData;
    return wrappers.back().get();
}

// The message of the last budget that ran out, until a resume takes it.
std::string firedMessage;
bool fired = false;

void BudgetHook(lua_State* L, lua_Debug* event);

// Ends the run in progress on L, which is running: its next instruction
// and every later one end it again. The message names the script line of
// the Lua function `level` levels up (0 in a hook, 1 in a C function).
void EndRunOn(lua_State* L, const char* what, int level) {
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    if (!fired) {
        lua_Debug frame;
        firedMessage = what;
        for (int up = level; lua_getstack(L, up, &frame) != 0; ++up) {
            if (lua_getinfo(L, "Sl", &frame) == 0 || frame.currentline <= 0) continue;
            firedMessage = std::string(frame.short_src) + ":" + std::to_string(frame.currentline) +
                           ": " + what;
            break;
        }
        fired = true;
    }
    void* data = nullptr;
    if (lua_getallocf(L, &data) == BudgetAlloc) {
        static_cast<BudgetAllocator*>(data)->refuseNext = true;
        lua_newuserdata(L, 1);  // refused: raises the memory error
        static_cast<BudgetAllocator*>(data)->refuseNext = false;
    }
    // Not reached unless the allocation went through (the state's allocator
    // was replaced after the budget was applied): a plain error then.
    lua_pushstring(L, firedMessage.c_str());
    lua_error(L);
}

// What has run out, or null while the run may go on.
const char* RunOver() {
    if (instructionBudget != 0 && runLeft <= 0) return kInstructionBudgetMessage;
    if (PastDeadline()) return kTimeLimitMessage;
    return nullptr;
}

void BudgetHook(lua_State* L, lua_Debug* event) {
    if (event->event != LUA_HOOKCOUNT) return;
    if (!LimitsOn()) {
        // Turned off since the hook was set (a coroutine made earlier).
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    if (runDepth == 0) return;
    if (instructionBudget != 0) runLeft -= lua_gethookcount(L);
    const char* over = RunOver();
    if (over == nullptr) {
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, NextGrant(lua_gethookcount(L)));
        return;
    }
    // Level 0 is the function that was interrupted (a hook has no frame).
    EndRunOn(L, over, 0);
}

}  // namespace

void SetInstructionBudgetCount(uint32_t count) {
    instructionBudget = count;
}

uint32_t InstructionBudgetCount() {
    return instructionBudget;
}

void SetRunTimeLimitMs(uint32_t milliseconds) {
    timeLimitMs = milliseconds;
}

uint32_t RunTimeLimitMs() {
    return timeLimitMs;
}

namespace {

// Charges a thread joining the run in progress its first grant and gives it
// the grant (setting the hook restarts the thread's count). Once the run has
// nothing left the thread's first instruction ends it.
void JoinRun(lua_State* thread) {
    runLeft -= kFirstGrant;
    lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, NextGrant(0));
}

// Turns the budget off on thread; true when it is off (then nothing else is
// to be done).
bool RemovedWhenOff(lua_State* thread) {
    if (LimitsOn()) return false;
    if (lua_gethook(thread) == BudgetHook) lua_sethook(thread, nullptr, 0, 0);
    return true;
}

void WrapAllocator(lua_State* thread) {
    void* data = nullptr;
    lua_Alloc current = lua_getallocf(thread, &data);
    if (current != BudgetAlloc) lua_setallocf(thread, BudgetAlloc, WrapperFor(current, data));
}

// coroutine.create and coroutine.wrap as the script sees them: the standard
// function (upvalue 1) makes the thread, which then joins the run in
// progress, if there is one.
int BudgetedCoroutineMaker(lua_State* L) {
    // Checked here as the standard function does, so that a wrong argument
    // is reported against the name the script called, not an unnamed one.
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, 1);  // Stack(L): thread, or wrap's function holding it
    if (!LimitsOn() || runDepth == 0) return 1;
    lua_State* made = lua_tothread(L, -1);
    if (made == nullptr && lua_iscfunction(L, -1) && lua_getupvalue(L, -1, 1) != nullptr) {
        made = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    if (made == nullptr) return 1;
    JoinRun(made);
    // The maker's own next instruction ends the run when nothing is left.
    if (RunOver() != nullptr && lua_gethook(L) == BudgetHook) {
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    }
    return 1;
}

// Starts a run on thread with the whole budget and the whole time.
void StartRun(lua_State* thread) {
    WrapAllocator(thread);
    runLeft = instructionBudget != 0 ? instructionBudget : kUnbudgeted;
    runDeadline = 0;
    lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, NextGrant(0));
}

// Where the budget ran out during the resume and the resume failed, the
// failure becomes the budget's message.
int TakeBudgetFailure(lua_State* thread, int status) {
    if (!fired) return status;
    fired = false;
    if (status == 0 || status == LUA_YIELD) return status;
    lua_pop(thread, 1);
    lua_pushstring(thread, firedMessage.c_str());
    return LUA_ERRRUN;
}

}  // namespace

namespace {

// Enters a run on thread: the outermost entry with freshBudget starts one,
// any other joins the run in progress. A thread already carrying the hook
// joins again only when rejoinHooked is set (a resume); the host's own
// calls on a thread inside a run (a lookup from a bound method) are counted
// by the hook it has.
void EnterRun(lua_State* thread, bool freshBudget, bool rejoinHooked) {
    if (++runDepth == 1) ++runSerial;
    if (RemovedWhenOff(thread)) return;
    if (freshBudget && runDepth == 1) {
        StartRun(thread);
        return;
    }
    if (!rejoinHooked && lua_gethook(thread) == BudgetHook) return;
    WrapAllocator(thread);
    JoinRun(thread);
}

}  // namespace

void BeginBudgetedResume(lua_State* thread, bool freshBudget) {
    if (thread == nullptr) return;
    EnterRun(thread, freshBudget, true);
}

int EndBudgetedResume(lua_State* thread, int status) {
    if (thread == nullptr) return status;
    --runDepth;
    return TakeBudgetFailure(thread, status);
}

void InstallBudgetedCoroutines(lua_State* L) {
    lua_getglobal(L, "coroutine");  // Stack(L): coroutine
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    for (const char* name : {"create", "wrap"}) {
        lua_getfield(L, -1, name);  // Stack(L): coroutine, standard
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushcclosure(L, BudgetedCoroutineMaker, 1);  // Stack(L): coroutine, maker
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

bool RepeatExceedsBudget() {
    // Loading a script file again is worth this many instructions.
    constexpr int64_t kRunAtOnceCost = 1000;
    if (!LimitsOn()) return false;
    if (instructionBudget != 0) runLeft -= kRunAtOnceCost;
    return RunOver() != nullptr;
}

std::string RepeatsBudgetMessage(const std::string& where) {
    const char* over = RunOver();
    return where + ": " + (over != nullptr ? over : kInstructionBudgetMessage) +
           " (runs repeated at once)";
}

void ChargeRunSteps(lua_State* L, uint64_t steps) {
    if (runDepth == 0 || !LimitsOn()) return;
    if (instructionBudget != 0) {
        runLeft -= static_cast<int64_t>(std::min<uint64_t>(steps, kUnbudgeted));
    }
    if (const char* over = RunOver()) EndRunOn(L, over, 1);
}

uint64_t CurrentRunSerial() {
    return runDepth > 0 ? runSerial : 0;
}

bool ScriptRunInProgress() {
    return runDepth > 0;
}

CountedScriptCall::CountedScriptCall(lua_State* thread) : thread(thread) {
    if (thread == nullptr) return;
    active = true;
    EnterRun(thread, true, false);
}

CountedScriptCall::~CountedScriptCall() {
    if (active) --runDepth;
}

int TakeRunFailure(lua_State* thread, int status) {
    status = TakeBudgetFailure(thread, status);
    if (memoryLimitEverSet) status = TakeMemoryLimitFailure(thread, status);
    return status;
}

int CountedScriptCall::End(int status) {
    if (!active) return status;
    active = false;
    --runDepth;
    return TakeRunFailure(thread, status);
}
