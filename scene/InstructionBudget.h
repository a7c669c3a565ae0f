// The instruction budget and the time limit of a run: guards against scene
// scripts that never wait (an endless loop would hang the client's frame)
// and against work that takes long for few instructions (a slow C call, a
// string table full of collisions). Internal to the library; the host's
// interface to the settings is LuaScriptMgr::SetInstructionBudget and
// SetTimeLimit.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

// The process's one setting: instructions per run, 0 for off.
void SetInstructionBudgetCount(uint32_t count);
uint32_t InstructionBudgetCount();

// The process's time limit: milliseconds of real time per run, 0 for off.
// The count hook and the library's long C loops (ChargeRunSteps) look at the
// clock; a run past the limit ends as one past the budget does, with
// "<file>:<line>: script ran too long".
void SetRunTimeLimitMs(uint32_t milliseconds);
uint32_t RunTimeLimitMs();

// Brackets one lua_resume of a scene thread: call BeginBudgetedResume right
// before it and pass its status through EndBudgetedResume. The outermost
// resume with freshBudget starts a run with a fresh budget: a count hook
// ends the run once the budget's number of instructions have been executed,
// by thread and by every thread that joins the run. A nested resume (a
// scene started from a script) and one without freshBudget (the runs a
// scene makes at once, one after the other) join the run in progress and
// count against what is left of it. With the budget off (0) a budget hook
// left from earlier is removed and any other hook left alone. Once the
// budget is exceeded every further instruction of the thread fails again,
// so a script cannot catch the failure with pcall and go on, and no error
// handler of the script runs.
void BeginBudgetedResume(lua_State* thread, bool freshBudget);

// The status of the resume, as the scene runner should see it: when a
// budget ran out during the resume and the resume failed, the error on top
// of thread becomes "<file>:<line>: instruction budget exceeded" and the
// status LUA_ERRRUN. Any other status is returned unchanged.
int EndBudgetedResume(lua_State* thread, int status);

// Makes the coroutines a script creates with coroutine.create and
// coroutine.wrap join the run of the thread that created them, so a loop that
// makes a new coroutine for each turn cannot outlast its budget. Call it once
// on a new state, after its base library is open.
void InstallBudgetedCoroutines(lua_State* L);

// Repetitions a scene makes at once belong to the run that started them,
// and reloading the file costs work the hook does not count: each is
// charged a fixed number of instructions. True when that has used up what
// is left of the run's budget (a budget is set).
bool RepeatExceedsBudget();
// The failure to report then: "<where>: instruction budget exceeded (runs
// repeated at once)".
std::string RepeatsBudgetMessage(const std::string& where);

// Charges steps of work a C function of the library does inside one call
// (a pattern match, a long copy) to the run in progress, as so many
// instructions, and looks at the clock. When the budget or the time is used
// up, the run ends here: a Lua error is raised on L (the running thread) and
// this does not return. Outside a run nothing is charged.
void ChargeRunSteps(lua_State* L, uint64_t steps);

// A number for the outermost run in progress, new for every run; 0 outside
// a run. What is allowed per run (output) is
// counted against it.
uint64_t CurrentRunSerial();

// True while script code runs: a scene's resume or one of the host's counted
// calls is on the stack. Nothing may delete a scene or close the state then.
bool ScriptRunInProgress();

// The status of script code that failed on thread inside a counted call or
// a resume (a lua_pcall the host made there): a budget, time or memory
// failure becomes its message, as EndBudgetedResume and
// TakeMemoryLimitFailure make it. Any other status is returned unchanged.
int TakeRunFailure(lua_State* thread, int status);

// Brackets script code the host runs on thread outside a scene's resume (a
// global lookup and its metamethods, a callback called with lua_pcall, the
// error handlers and collection steps on the way): the budget, the time
// limit and the memory limit hold for it as for a resume. The outermost one
// starts a run; inside a run it joins that run. Open a binding::ScriptScope
// around the script's part inside the protected work, and pass the status
// of that work through End: a budget, time or memory failure becomes its
// message, as EndBudgetedResume and TakeMemoryLimitFailure make it.
class CountedScriptCall {
public:
    explicit CountedScriptCall(lua_State* thread);
    ~CountedScriptCall();
    int End(int status);

    CountedScriptCall(const CountedScriptCall&) = delete;
    CountedScriptCall& operator=(const CountedScriptCall&) = delete;

private:
    lua_State* thread;
    bool active = false;
};
