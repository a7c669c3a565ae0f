// The instruction budget of a run: a guard against scene scripts that never
// wait (an endless loop would hang the client's frame). Internal to the
// library; the host's interface to the setting is
// LuaScriptMgr::SetInstructionBudget and GetInstructionBudget.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

// The process's one setting: instructions per run, 0 for off. Setting a
// budget other than 0 sets instructionBudgetEverSet for good.
void SetInstructionBudgetCount(uint32_t count);
uint32_t InstructionBudgetCount();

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

// True once a budget was ever set in this process: until then no thread can
// carry a budget hook, and a resume has nothing to apply or remove.
extern bool instructionBudgetEverSet;
