// The host's interface to the instruction budget (scene/InstructionBudget.h).
#include "scene/InstructionBudget.h"

#include "script_host/LuaScriptMgr.h"

void LuaScriptMgr::SetInstructionBudget(uint32_t count) {
    SetInstructionBudgetCount(count);
}

uint32_t LuaScriptMgr::GetInstructionBudget() const {
    return InstructionBudgetCount();
}

void LuaScriptMgr::SetTimeLimit(uint32_t milliseconds) {
    SetRunTimeLimitMs(milliseconds);
}

uint32_t LuaScriptMgr::GetTimeLimit() const {
    return RunTimeLimitMs();
}
