#include "scene/InstructionBudget.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kInstructionBudgetMessage[] = "instruction budget exceeded";

// Instructions per resume; 0 is off. One setting for the process, like the
// host itself.
uint32_t instructionBudget = 0;

// How a run that exceeded its budget is ended.
//
// Raising a Lua error from the hook is not enough: an error handler (xpcall)
// would run with hooks off (Lua does not call hooks while a hook runs) and a
// handler that loops would never stop. A memory error is the one Lua error
// that runs no handler, so the hook raises that: it makes the state's
// allocator refuse one allocation. Every later instruction of the thread
// does the same, so a pcall in the script that catches it cannot go on:
// the run unwinds to its resume, which turns the memory error back into the
// budget's message (TakeBudgetFailure).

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

void BudgetHook(lua_State* L, lua_Debug* event) {
    if (event->event != LUA_HOOKCOUNT) return;
    // From now on every instruction ends the run again.
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    if (!fired) {
        lua_Debug frame;
        // Level 0 is the function that was interrupted (a hook has no frame).
        if (lua_getstack(L, 0, &frame) != 0 && lua_getinfo(L, "Sl", &frame) != 0 &&
            frame.currentline > 0) {
            firedMessage = std::string(frame.short_src) + ":" + std::to_string(frame.currentline) +
                           ": " + kInstructionBudgetMessage;
        } else {
            firedMessage = kInstructionBudgetMessage;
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

}  // namespace

bool instructionBudgetEverSet = false;

void SetInstructionBudgetCount(uint32_t count) {
    instructionBudget = count;
    if (count != 0) instructionBudgetEverSet = true;
}

uint32_t InstructionBudgetCount() {
    return instructionBudget;
}

void ApplyInstructionBudget(lua_State* thread) {
    if (thread == nullptr) return;
    if (instructionBudget == 0) {
        if (lua_gethook(thread) == BudgetHook) lua_sethook(thread, nullptr, 0, 0);
        return;
    }
    void* data = nullptr;
    lua_Alloc current = lua_getallocf(thread, &data);
    if (current != BudgetAlloc) lua_setallocf(thread, BudgetAlloc, WrapperFor(current, data));
    int count = instructionBudget > static_cast<uint32_t>(INT_MAX)
                    ? INT_MAX
                    : static_cast<int>(instructionBudget);
    // Setting the hook also restarts its count: the budget is per run.
    lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, count);
}

bool RepeatsExceedBudget(uint32_t runs) {
    // Loading a script file again is worth this many instructions.
    constexpr uint64_t kRunAtOnceCost = 1000;
    uint32_t budget = InstructionBudgetCount();
    return budget != 0 && static_cast<uint64_t>(runs) * kRunAtOnceCost >= budget;
}

std::string RepeatsBudgetMessage(const std::string& where) {
    return where + ": " + kInstructionBudgetMessage + " (runs repeated at once)";
}

int TakeBudgetFailure(lua_State* thread, int status) {
    if (!fired) return status;
    fired = false;
    if (status == 0 || status == LUA_YIELD || thread == nullptr) return status;
    lua_pop(thread, 1);
    lua_pushstring(thread, firedMessage.c_str());
    return LUA_ERRRUN;
}
