// The instruction budget of a resume: a guard against scene scripts that
// never wait (an endless loop would hang the client's frame). Internal to the
// library; the host's interface to the setting is
// LuaScriptMgr::SetInstructionBudget and GetInstructionBudget.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

// The process's one setting: instructions per resume, 0 for off. Setting a
// budget other than 0 sets instructionBudgetEverSet for good.
void SetInstructionBudgetCount(uint32_t count);
uint32_t InstructionBudgetCount();

// Gives thread a fresh budget for the run that follows: a count hook that
// ends the run once the thread has executed the budget's number of
// instructions since this call. Call it right before each lua_resume of a
// scene thread, and pass the resume's status through TakeBudgetFailure. With
// the budget off (0) it removes a budget hook left from earlier and leaves
// any other hook alone. Once the budget is exceeded every further
// instruction of the thread fails again, so a script cannot catch the
// failure with pcall and go on, and no error handler of the script runs.
void ApplyInstructionBudget(lua_State* thread);

// The status of a resume of thread, as the scene runner should see it: when
// a budget ran out during the resume and the resume failed, the error on
// top of thread becomes "<file>:<line>: instruction budget exceeded" and the
// status LUA_ERRRUN. Any other status is returned unchanged.
int TakeBudgetFailure(lua_State* thread, int status);

// Repetitions a scene makes at once share the budget of the resume that
// started them, and reloading the file costs work the hook does not count:
// each is charged a fixed number of instructions. True when `runs` of them
// have used up the budget (a budget is set).
bool RepeatsExceedBudget(uint32_t runs);
// The failure to report then: "<where>: instruction budget exceeded (runs
// repeated at once)".
std::string RepeatsBudgetMessage(const std::string& where);

// True once a budget was ever set in this process: until then no thread can
// carry a budget hook, and a resume has nothing to apply or remove.
extern bool instructionBudgetEverSet;

// ApplyInstructionBudget, with the common case (never set) decided inline
// on the resume path.
inline void ApplyInstructionBudgetIfUsed(lua_State* thread) {
    if (instructionBudgetEverSet) ApplyInstructionBudget(thread);
}
