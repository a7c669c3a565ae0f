// The library's own pattern matcher and the string and table functions built
// on it. Lua 5.1's matcher recurses once per pattern item without a limit
// (a long pattern overflows the C stack) and can run for ever inside one C
// call, where the count hook of an instruction budget never fires; its
// string.rep and table.insert can loop for billions of steps on a few
// instructions. These replacements give the same results as Lua 5.1's, stop
// at a recursion depth of 200 with "pattern too complex", and charge the
// work they do in steps, so a budget or a clock can end a call that runs long.
#pragma once

#include <lua.hpp>

#include <cstdint>

namespace sandbox {

// Work the library's own string and table functions do inside one call is
// charged in steps, so a budget or a clock can end it.
struct StepCharge {
    // Called with the steps done since the last call, at most every
    // kStepsPerCharge steps; may raise a Lua error on L (it then does not
    // return).
    void (*charge)(lua_State* L, void* data, uint64_t steps);
    void* data;
};

// Steps between two calls of a charge: one call costs about as much as a few
// dozen steps, so this keeps charging far below a percent of the work. A
// call that ends with fewer steps than this undone is not charged for them:
// the Lua code that calls it again is counted by the instruction budget.
inline constexpr uint64_t kStepsPerCharge = 1024;

// Replaces find, match, gmatch, gsub and rep (and gfind when the table has it)
// in the table at index stringLib with the library's own. charge may be null
// (no charging); it must outlive the state.
void InstallSafeStringFunctions(lua_State* L, int stringLib, const StepCharge* charge);

// Replaces insert and remove in the table at index tableLib with checked forms.
void InstallSafeTableFunctions(lua_State* L, int tableLib, const StepCharge* charge);

}  // namespace sandbox
