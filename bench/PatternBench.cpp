// P10: the string functions scene scripts call most (the splits, trims,
// placeholder substitutions and word loops of real scripts, on subjects of
// 10-200 bytes), Lua 5.1's own against the library's (script_host/
// PatternMatcher.h), timed in pairs (bench/PairedTiming.h). Each side runs
// the same Lua loop in a state of its own; the library's side has a charge
// installed, as the sandbox runs it. The figure is Lua's time over ours, so
// above 1 means ours is faster. Both loops must count the same results.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdint>

#include "PairedTiming.h"
#include "script_host/PatternMatcher.h"

namespace {

constexpr int kRoundsPerRun = 20;

// One round: every line of a small corpus through the usual calls.
constexpr char kCorpusLoop[] = R"lua(
local lines = {
  "npc=1021|name=Old Chen|x=120|y=88|face=3",
  "   Welcome back, traveller!   ",
  "Hello %s, the wedding starts at %s o'clock.",
  "step=4",
  "item:10023:2|item:10024:1|gold:5000",
  "The quick brown fox jumps over the lazy dog near the river bank at dawn, " ..
    "while the old ferryman sings a song about the mountains far to the north.",
  "map 7 pos 1532 877 dir 2",
  "  \t spaced   out\twords  here \n",
  "[b]Bold[/b] and [i]italic[/i] text with 3 tags",
  "a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p",
}
local find, match, gmatch, gsub = string.find, string.match, string.gmatch, string.gsub
local rounds = ...
local count = 0
for _ = 1, rounds do
  for i = 1, #lines do
    local line = lines[i]
    for field in gmatch(line, "[^|]+") do
      local k, v = match(field, "^(%w+)=(.*)$")
      if k then count = count + #v end
    end
    local trimmed = match(line, "^%s*(.-)%s*$")
    count = count + #trimmed
    local said = gsub(line, "%%s", "Bob")
    local squeezed, n = gsub(said, "%s+", " ")
    count = count + n
    for word in gmatch(line, "%a+") do count = count + 1 end
    if find(line, "|", 1, true) then count = count + 1 end
    if find(line, "wedding", 1, true) then count = count + 1 end
    local s, e, number = find(line, "(%d+)")
    if s then count = count + e - s + #number end
    local a, b = match(line, "(%d+)%s+(%d+)")
    if a then count = count + 1 end
    if find(line, "^%s*$") then count = count + 1 end
    local tag = match(line, "%[(%a)%]")
    if tag then count = count + 1 end
  end
end
return count
)lua";

void NoCharge(lua_State*, void* data, uint64_t steps) {
    *static_cast<uint64_t*>(data) += steps;
}

uint64_t chargedSteps = 0;
const sandbox::StepCharge kCountingCharge{&NoCharge, &chargedSteps};

// A state that runs the corpus loop; `safe` installs the library's functions.
class CorpusState {
public:
    explicit CorpusState(bool safe) : L(luaL_newstate()) {
        luaL_openlibs(L);
        if (safe) {
            lua_getglobal(L, "string");  // Stack: string
            sandbox::InstallSafeStringFunctions(L, -1, &kCountingCharge);
            lua_pop(L, 1);  // Stack: (empty)
        }
        ok = luaL_loadstring(L, kCorpusLoop) == 0;
        if (ok) loop = luaL_ref(L, LUA_REGISTRYINDEX);  // Stack: (empty)
    }
    ~CorpusState() { lua_close(L); }
    CorpusState(const CorpusState&) = delete;
    CorpusState& operator=(const CorpusState&) = delete;

    bool Run() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);  // Stack: loop
        lua_pushinteger(L, kRoundsPerRun);        // Stack: loop, rounds
        if (lua_pcall(L, 1, 1, 0) != 0) {         // Stack: count or message
            lua_pop(L, 1);
            return false;
        }
        lastCount = lua_tointeger(L, -1);
        lua_pop(L, 1);  // Stack: (empty)
        return true;
    }

    lua_State* L;
    bool ok = false;
    int loop = LUA_NOREF;
    lua_Integer lastCount = -1;
};

void BM_P10_StockVsLibraryPatterns(benchmark::State& state) {
    CorpusState stock(false);
    CorpusState library(true);
    if (!stock.ok || !library.ok) {
        state.SkipWithError("the corpus loop does not compile");
        return;
    }
    bench::TimePaired(
        state, [&] { return stock.Run(); }, [&] { return library.Run(); },
        "the corpus loop raised an error");
    if (stock.lastCount != library.lastCount) {
        state.SkipWithError("the two sides counted different results");
    }
}
BENCHMARK(BM_P10_StockVsLibraryPatterns);

}  // namespace
