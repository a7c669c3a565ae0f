#include "script_host/InstructionBudget.h"

#include <climits>

#include "script_host/LuaScriptMgr.h"

namespace {

constexpr char kInstructionBudgetMessage[] = "instruction budget exceeded";

// Instructions per resume; 0 is off. One setting for the process, like the
// host itself.
uint32_t instructionBudget = 0;

void BudgetHook(lua_State* L, lua_Debug* event) {
    if (event->event != LUA_HOOKCOUNT) return;
    // From now on every instruction raises again: a pcall in the script that
    // caught the first error must not let the loop go on.
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_Debug frame;
    // Level 0 is the function that was interrupted (a hook has no frame).
    if (lua_getstack(L, 0, &frame) != 0 && lua_getinfo(L, "Sl", &frame) != 0 &&
        frame.currentline > 0) {
        luaL_checkstack(L, 1, kInstructionBudgetMessage);
        lua_pushfstring(L, "%s:%d: %s", frame.short_src, frame.currentline,
                        kInstructionBudgetMessage);
    } else {
        lua_pushstring(L, kInstructionBudgetMessage);
    }
    lua_error(L);
}

}  // namespace

bool instructionBudgetEverSet = false;

void LuaScriptMgr::SetInstructionBudget(uint32_t count) {
    instructionBudget = count;
    if (count != 0) instructionBudgetEverSet = true;
}

uint32_t LuaScriptMgr::GetInstructionBudget() const {
    return instructionBudget;
}

void ApplyInstructionBudget(lua_State* thread) {
    if (thread == nullptr) return;
    if (instructionBudget == 0) {
        if (lua_gethook(thread) == BudgetHook) lua_sethook(thread, nullptr, 0, 0);
        return;
    }
    int count = instructionBudget > static_cast<uint32_t>(INT_MAX)
                    ? INT_MAX
                    : static_cast<int>(instructionBudget);
    // Setting the hook also restarts its count: the budget is per run.
    lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, count);
}
