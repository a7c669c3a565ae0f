// Fuzz target (e): the library's pattern functions (script_host/
// PatternMatcher.h) against Lua 5.1's own. The input is
//   mode byte, subject, 0xff, pattern, 0xff, replacement
// (missing parts are empty); the mode picks the start position and the kind
// of gsub replacement. find, plain find, match, gmatch and gsub run in a
// state with the library's functions and in a stock one, and their results
// or error messages must be the same.
//
// The parts are capped in size so the stock matcher's recursion (one C frame
// per pattern item) stays far from the stack's end, and the library's side
// has a small step budget: an input that spends it is one the stock matcher
// would backtrack on for long, and is not run there.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "script_host/PatternMatcher.h"

namespace {

constexpr size_t kMaxSubject = 64;
constexpr size_t kMaxPattern = 48;
constexpr size_t kMaxReplacement = 32;
constexpr uint64_t kStepBudget = 200'000;
constexpr char kBudgetMessage[] = "fuzz step budget spent";

// Arguments: op, subject, pattern, replacement kind, replacement, init.
// Returns a text describing every result, or raises.
constexpr char kRunner[] = R"lua(
local op, s, p, rkind, r, init = ...
local function show(...)
  local out = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    out[#out + 1] = type(v) .. ':' .. tostring(v)
  end
  return table.concat(out, ',')
end
local repl = r
if rkind == 1 then repl = function(...) return show(...) end
elseif rkind == 2 then repl = {a = 'A', b = 7, c = false, d = {}}
elseif rkind == 3 then repl = function(c) if c == 'a' then return nil end return c end
end
if op == 1 then return show(string.find(s, p, init))
elseif op == 2 then return show(string.find(s, p, init, true))
elseif op == 3 then return show(string.match(s, p, init))
elseif op == 4 then
  local all = {}
  for a, b in string.gmatch(s, p) do all[#all + 1] = show(a, b) end
  return table.concat(all, ';')
end
return show(string.gsub(s, p, repl, init > 0 and init or nil))
)lua";

struct Budget {
    uint64_t spent = 0;
};

void ChargeSteps(lua_State* L, void* data, uint64_t steps) {
    auto* budget = static_cast<Budget*>(data);
    budget->spent += steps;
    if (budget->spent > kStepBudget) luaL_error(L, kBudgetMessage);
}

Budget budget;
const sandbox::StepCharge charge{&ChargeSteps, &budget};

lua_State* MakeState(bool safe) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (safe) {
        lua_getglobal(L, "string");  // Stack: string
        sandbox::InstallSafeStringFunctions(L, -1, &charge);
        lua_settop(L, 0);
    }
    if (luaL_loadstring(L, kRunner) != 0) fuzz::Fail("the runner does not compile");
    lua_setglobal(L, "runner");  // Stack: (empty)
    return L;
}

struct Input {
    std::string subject, pattern, replacement;
    int rkind = 0;
    int init = 1;
};

// The next part up to a 0xff byte (or the end), cut to `cap` bytes.
std::string Part(const uint8_t*& data, const uint8_t* end, size_t cap) {
    const uint8_t* start = data;
    while (data < end && *data != 0xff)
        ++data;
    std::string part(reinterpret_cast<const char*>(start), static_cast<size_t>(data - start));
    if (data < end) ++data;
    if (part.size() > cap) part.resize(cap);
    return part;
}

// "ok ..." or "error ...", for one op.
std::string Run(lua_State* L, int op, const Input& in) {
    lua_getglobal(L, "runner");  // Stack: runner
    lua_pushinteger(L, op);
    for (const std::string* s : {&in.subject, &in.pattern})
        lua_pushlstring(L, s->data(), s->size());
    lua_pushinteger(L, in.rkind);
    lua_pushlstring(L, in.replacement.data(), in.replacement.size());
    lua_pushinteger(L, in.init);               // Stack: runner, six arguments
    const int status = lua_pcall(L, 6, 1, 0);  // Stack: result or message
    const char* text = lua_tostring(L, -1);
    std::string outcome = (status == 0 ? "ok " : "error ") + std::string(text ? text : "?");
    lua_settop(L, 0);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* safe = MakeState(true);
    static lua_State* stock = MakeState(false);
    if (size == 0) return 0;
    const uint8_t* end = data + size;
    Input in;
    in.rkind = data[0] & 3;
    in.init = static_cast<int>((data[0] >> 2) & 15) - 4;
    ++data;
    in.subject = Part(data, end, kMaxSubject);
    in.pattern = Part(data, end, kMaxPattern);
    in.replacement = Part(data, end, kMaxReplacement);
    for (int op = 1; op <= 5; ++op) {
        budget.spent = 0;
        const std::string ours = Run(safe, op, in);
        if (ours.find(kBudgetMessage) != std::string::npos) continue;
        const std::string theirs = Run(stock, op, in);
        if (ours != theirs) {
            std::fprintf(stderr, "op %d\nlibrary: %s\nLua:     %s\n", op, ours.c_str(),
                         theirs.c_str());
            fuzz::Fail("the library's pattern functions differ from Lua's");
        }
    }
    lua_gc(safe, LUA_GCSTEP, 0);
    lua_gc(stock, LUA_GCSTEP, 0);
    return 0;
}
