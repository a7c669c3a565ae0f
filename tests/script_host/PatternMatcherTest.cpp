// The library's string and table functions against Lua 5.1's own: a state
// with them installed and a stock state run the same calls, and every result
// and error message must be the same. Then the inputs that crash or hang the
// stock functions, which must end in an error instead.
#include "script_host/PatternMatcher.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs one call of a string or table function and describes every result
// (type and value) or the error, so two states' runs compare as text.
// Arguments: op, subject, pattern, replacement kind, replacement, init, max.
constexpr const char* kRunner = R"lua(
local op, s, p, rkind, r, init, max = ...
local function show(...)
  local out = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    out[#out + 1] = type(v) .. ':' .. tostring(v)
  end
  return table.concat(out, ',')
end
local repl = r
if rkind == 'function' then
  repl = function(...) return show(...) end
elseif rkind == 'nilfunction' then
  repl = function(c) if c == 'a' then return nil end return false end
elseif rkind == 'table' then
  repl = {a = 'A', b = 7, ['('] = false, x = {}}
elseif rkind == 'number' then
  repl = 42
elseif rkind == 'bad' then
  repl = true
end
if op == 'find' then return show(string.find(s, p, init))
elseif op == 'plain' then return show(string.find(s, p, init, true))
elseif op == 'match' then return show(string.match(s, p, init))
elseif op == 'gmatch' then
  local all = {}
  for a, b, c in string.gmatch(s, p) do all[#all + 1] = show(a, b, c) end
  return table.concat(all, ';')
elseif op == 'gfind' then
  local all = {}
  for a in string.gfind(s, p) do all[#all + 1] = show(a) end
  return table.concat(all, ';')
elseif op == 'gsub' then return show(string.gsub(s, p, repl, max))
end
error('unknown op ' .. op)
)lua";

struct Call {
    Call() = default;
    Call(std::string op, std::string subject, std::string pattern, std::string rkind = "string",
         std::string replacement = "", int init = 1, int max = -1)
        : op(std::move(op)),
          subject(std::move(subject)),
          pattern(std::move(pattern)),
          rkind(std::move(rkind)),
          replacement(std::move(replacement)),
          init(init),
          max(max) {}

    std::string op;
    std::string subject;
    std::string pattern;
    std::string rkind = "string";
    std::string replacement;
    int init = 1;
    int max = -1;  // gsub's count, -1 for none
};

std::string Describe(const Call& c) {
    return c.op + "(\"" + c.subject + "\", \"" + c.pattern + "\", " + c.rkind + " \"" +
           c.replacement + "\", " + std::to_string(c.init) + ", " + std::to_string(c.max) + ")";
}

// A state with the standard libraries; with `safe`, the library's string and
// table functions replace Lua's.
lua_State* NewState(bool safe, const sandbox::StepCharge* charge) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (safe) {
        lua_getglobal(L, "string");  // Stack: string
        sandbox::InstallSafeStringFunctions(L, -1, charge);
        lua_getglobal(L, "table");  // Stack: string, table
        sandbox::InstallSafeTableFunctions(L, -1, charge);
        lua_settop(L, 0);
    }
    return L;
}

// What a chunk gives: "ok " and its first result as a string, or "error "
// and the message.
std::string Outcome(lua_State* L, int status) {
    std::string text = status == 0 ? "ok " : "error ";
    const char* value = lua_tostring(L, -1);
    text += value != nullptr ? value : "(no string)";
    lua_settop(L, 0);
    return text;
}

std::string RunCall(lua_State* L, const Call& c) {
    if (luaL_loadstring(L, kRunner) != 0) return Outcome(L, 1);
    for (const std::string* s : {&c.op, &c.subject, &c.pattern, &c.rkind, &c.replacement}) {
        lua_pushlstring(L, s->data(), s->size());
    }
    lua_pushinteger(L, c.init);
    if (c.max >= 0) {
        lua_pushinteger(L, c.max);
    } else {
        lua_pushnil(L);
    }
    return Outcome(L, lua_pcall(L, 7, 1, 0));
}

// An error outcome whose message is `message` after the caller's position.
bool IsError(const std::string& outcome, const std::string& message) {
    const std::string tail = "]:1: " + message;
    return outcome.rfind("error ", 0) == 0 && outcome.size() >= tail.size() &&
           outcome.compare(outcome.size() - tail.size(), tail.size(), tail) == 0;
}

std::string RunCode(lua_State* L, const std::string& code) {
    const int status = luaL_loadstring(L, code.c_str());
    return Outcome(L, status != 0 ? status : lua_pcall(L, 0, 1, 0));
}

class PatternMatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        safe = NewState(true, nullptr);
        stock = NewState(false, nullptr);
    }
    void TearDown() override {
        lua_close(safe);
        lua_close(stock);
    }

    void ExpectSame(const Call& c) {
        EXPECT_EQ(RunCall(safe, c), RunCall(stock, c)) << Describe(c);
    }
    void ExpectSameCode(const std::string& code) {
        EXPECT_EQ(RunCode(safe, code), RunCode(stock, code)) << code;
    }

    lua_State* safe = nullptr;
    lua_State* stock = nullptr;
};

TEST_F(PatternMatcherTest, EveryFeatureAndErrorGivesLuasOwnResults) {
    const std::string zero("a\0b", 3);
    const std::vector<Call> calls = {
        // plain and special-free find, init positions
        {"find", "hello world", "o w"},
        {"find", "hello", "l", "string", "", 4},
        {"find", "hello", "l", "string", "", -2},
        {"find", "hello", "", "string", "", 10},
        {"find", "hello", "", "string", "", -10},
        {"plain", "a.b(c)", ".b(", "string", "", 1},
        {"plain", "aaa", "aaaa"},
        {"plain", "abc", "", "string", "", 4},
        {"find", zero, std::string("\0", 1)},
        {"match", zero, "%z"},
        {"match", "ab", std::string("a\0c", 3)},
        // items, classes, sets, quantifiers
        {"match", "  key = value  ", "^%s*(.-)%s*$"},
        {"match", "x=12, y=345", "(%a)=(%d+)", "string", "", 6},
        {"match", "Hello World", "%u%l+"},
        {"match", "abc123_", "[%w_]+"},
        {"match", "a-z]", "[]a-]+"},
        {"match", "^caret", "[%^^]c"},
        {"match", "zz-9", "[^a-y]+"},
        {"match", "cab-", "[a-c]+"},
        {"match", "\t\n x", "%c+"},
        {"match", "x!?.", "%p+"},
        {"match", "ff0Az", "%x*"},
        {"match", "ABC", "%L+"},
        {"match", "aaa", "a-"},
        {"match", "aaab", "a-b"},
        {"match", "aaa", "a*?"},
        {"match", "b", "a?b"},
        {"match", "a+b", "a+%+b"},
        {"match", "end$", "d$$"},
        {"match", "x$y", "$y"},
        {"find", "^^x", "^^"},
        {"find", "abc", "^b"},
        {"find", "abc", "c$"},
        // captures, position captures, back-references, %b, %f
        {"find", "hello world", "(o)(r?)"},
        {"match", "hello", "()ll()"},
        {"match", "say \"hi\" now", "([\"'])(.-)%1"},
        {"match", "abab", "(a)(b)%1%2"},
        {"match", "f(a(b)c)d", "%b()"},
        {"match", "f(a(b c", "%b()"},
        {"match", "THE (quick) fox", "%f[%a]%a+%f[%A]"},
        {"match", "the", "%f[%l]..."},
        {"match", "xa", "()%f[a]"},
        {"match", "aa", "(()a)%2"},
        // errors of malformed patterns
        {"find", "abc", "a%"},
        {"find", "abc", "%1"},
        {"find", "abc", "(a)%2"},
        {"find", "abc", "(a%1)"},
        {"find", "abc", "a)"},
        {"match", "abc", "(a"},
        {"find", "abc", "[a"},
        {"find", "abc", "[a%"},
        {"find", "abc", "%f"},
        {"find", "abc", "%fa"},
        {"find", "abc", "%b"},
        {"find", "abc", "%ba"},
        {"find", "abc", "%0"},
        {"find", "x", std::string(33, '(') + "x" + std::string(33, ')')},
        {"find", "x", "xyz%", "string", "", 1},  // never reached: no error
        // gmatch and gfind
        {"gmatch", "one two  three", "%a+"},
        {"gmatch", "k1=v1, k2=v2", "(%w+)=(%w+)"},
        {"gmatch", "abc", ""},
        {"gmatch", "a|b||c", "([^|]*)"},
        {"gmatch", "aXbXc", "()X()"},
        {"gmatch", "abc", "^a"},
        {"gmatch", "abc", "(("},
        {"gfind", "a b", "%a"},
        // gsub: string, number, function, table replacements, counts, errors
        {"gsub", "hello world", "o", "string", "0"},
        {"gsub", "hello world", "(%w+)", "string", "<%1>"},
        {"gsub", "hello", "", "string", "-"},
        {"gsub", "abc", "%w", "string", "%0%0"},
        {"gsub", "abc", "b", "string", "%%"},
        {"gsub", "abc", "b", "string", "100%"},
        {"gsub", "abc", "(b)", "string", "%2"},
        {"gsub", "abc", "b", "string", "%1"},
        {"gsub", "abc", "b", "string", "%x"},
        {"gsub", "a b c", "%s+", "string", "", 1, 1},
        {"gsub", "aaa", "a", "string", "b", 1, 0},
        {"gsub", "aaa", "^a", "string", "b"},
        {"gsub", "Hi %s!", "%%s", "string", "Bob"},
        {"gsub", "abc", "%w", "number"},
        {"gsub", "abc", "(%w)()", "function"},
        {"gsub", "abc", "%w", "nilfunction"},
        {"gsub", "ab(x", "[ab(x]", "table"},
        {"gsub", "abc", "%w", "bad"},
        {"gsub", "abc", "(", "string", "x"},
        {"gsub", "", "", "string", "x"},
    };
    for (const Call& c : calls)
        ExpectSame(c);
}

TEST_F(PatternMatcherTest, ArgumentErrorsAndRepAndTableEdgesMatchLua) {
    const char* cases[] = {
        "return string.find(nil, 'a')",
        "return string.gsub('a', 'a')",
        "return string.gmatch('a')",
        "return string.rep('ab', 3)",
        "return string.rep('ab', 0) .. string.rep('ab', -5) .. string.rep('', 7)",
        "return string.rep('x', 2.7)",
        "return string.rep('ab', 5000)",
        "return string.rep()",
        "local t = {1, 2, 3}; table.insert(t, 1, 0); return table.concat(t, ',')",
        "local t = {1, 2, 3}; table.insert(t, 4, 9); return table.concat(t, ',')",
        "local t = {1, 2, 3}; table.insert(t, 7, 9); return tostring(t[7]) .. #t",
        "local t = {1}; table.insert(t, 5); return table.concat(t, ',')",
        "table.insert({}, 1, 2, 3)",
        "table.insert({})",
        "table.insert(nil, 1)",
        "table.insert({}, 'x', 1)",
        "return select('#', table.remove({}))",
        "local t = {1, 2, 3}; return table.remove(t, 1), table.concat(t, ',')",
        "local t = {1, 2, 3}; return table.remove(t), #t",
        "local t = {1, 2, 3}; return select('#', table.remove(t, 5)), #t",
        "local t = {1, 2, 3}; return select('#', table.remove(t, 0)), #t",
        "table.remove(nil)",
    };
    for (const char* code : cases)
        ExpectSameCode(code);
}

TEST_F(PatternMatcherTest, RefusedSizesAndPositionsRaiseLuaStyleErrors) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"table.insert({}, -2^31, 1)", "bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({1, 2}, 0, 1)", "bad argument #2 to 'insert' (position out of bounds)"},
        {"string.rep('ab', 2^30)", "resulting string too large"},
        {"string.rep(string.rep('x', 2^16), 2^16)", "resulting string too large"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(IsError(RunCode(safe, c.code), c.message)) << c.code;
    }
    // What takes Lua 5.1 seconds is empty at once.
    EXPECT_EQ(RunCode(safe, "return string.rep('', 2^31 - 1)"), "ok ");
}

// Random patterns of small pieces (so the stock matcher stays far from its
// stack limit and from long backtracking) against random short subjects.
TEST_F(PatternMatcherTest, RandomPatternsMatchLuasResults) {
    const char* pieces[] = {"a",    "b",     "c",    ".",      "%a", "%d", "%s",     "%W",  "[ab]",
                            "[^a]", "[a-c]", "(",    ")",      "()", "*",  "+",      "-",   "?",
                            "^",    "$",     "%b()", "%f[%w]", "%1", "%2", "%",      "[",   "]",
                            "%%",   "1",     " ",    "%.",     "x*", "a-", "[%a%d]", "(a)", "%z"};
    const char subjectBytes[] = "aabbc(). 1A2x%";
    const char* replacements[] = {"", "<%0>", "%1-", "%2", "%%", "%", "x%9"};
    const char* kinds[] = {"string", "function", "table"};
    const char* ops[] = {"find", "match", "gmatch", "gsub", "plain"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        Call c;
        const int pieceCount = static_cast<int>(random() % 7);
        for (int i = 0; i < pieceCount; ++i)
            c.pattern += pieces[random() % std::size(pieces)];
        const int subjectLength = static_cast<int>(random() % 16);
        for (int i = 0; i < subjectLength; ++i) {
            c.subject += subjectBytes[random() % (sizeof subjectBytes - 1)];
        }
        c.op = ops[random() % std::size(ops)];
        c.init = static_cast<int>(random() % 7) - 2;
        c.rkind = kinds[random() % std::size(kinds)];
        c.replacement = replacements[random() % std::size(replacements)];
        c.max = static_cast<int>(random() % 5) - 1;
        ExpectSame(c);
        if (HasFailure()) break;  // one difference is enough to read
    }
}

// A charge that counts the steps and raises once past a limit.
struct StepBudget {
    uint64_t limit;
    uint64_t charged = 0;
};

void ChargeSteps(lua_State* L, void* data, uint64_t steps) {
    auto* budget = static_cast<StepBudget*>(data);
    budget->charged += steps;
    if (budget->charged > budget->limit) luaL_error(L, "step budget spent");
}

class HostilePatternTest : public ::testing::Test {
protected:
    void SetUp() override { L = NewState(true, &charge); }
    void TearDown() override { lua_close(L); }

    StepBudget budget{2'000'000};
    const sandbox::StepCharge charge{&ChargeSteps, &budget};
    lua_State* L = nullptr;
};

TEST_F(HostilePatternTest, DeepOrEndlessMatchesEndInAnError) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"string.find(string.rep('a', 300000), string.rep('a?', 300000))", "pattern too complex"},
        {"string.match(('x'):rep(300), ('x*'):rep(300))", "pattern too complex"},
        {"string.gsub(string.rep('a', 1000), string.rep('a-', 300), '')", "pattern too complex"},
        {"string.find(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40) .. 'b')",
         "step budget spent"},
        {"string.find(('a'):rep(2e5), '.-b')", "step budget spent"},
        {"for _ in string.gmatch(('a'):rep(2e5), '.-b') do end", "step budget spent"},
        {"string.gsub(('a'):rep(2e5), '(.-)%1b', '')", "step budget spent"},
        {"string.find(('a'):rep(2e5), ('a'):rep(1e4) .. 'b', 1, true)", "step budget spent"},
        {"string.rep('x', 2^31 - 1)", "step budget spent"},
        {"string.match(('a'):rep(1e5), '[' .. ('b'):rep(1e5) .. 'a]*c')", "step budget spent"},
    };
    for (const auto& c : cases) {
        budget.charged = 0;
        const std::string outcome = RunCode(L, c.code);
        EXPECT_TRUE(IsError(outcome, c.message)) << c.code << ": " << outcome;
    }
}

TEST_F(HostilePatternTest, ShiftingAndOrdinaryWorkIsCharged) {
    const struct {
        const char* code;
        uint64_t atLeast;
        uint64_t atMost;
    } cases[] = {
        // 5000 shifts each way, charged in whole rounds of kStepsPerCharge
        {"local t = {}; for i = 1, 5000 do t[i] = i end; table.insert(t, 1, 0)", 4096, 6000},
        {"local t = {}; for i = 1, 5000 do t[i] = i end; table.remove(t, 1)", 4096, 6000},
        {"string.rep('abcd', 100000)", 16384, 30000},
        // a short match pays nothing before its call ends
        {"string.find('key=value', '(%w+)=(%w+)')", 0, 0},
    };
    for (const auto& c : cases) {
        budget.charged = 0;
        EXPECT_EQ(RunCode(L, c.code), "ok (no string)") << c.code;
        EXPECT_GE(budget.charged, c.atLeast) << c.code;
        EXPECT_LE(budget.charged, c.atMost) << c.code;
    }
}

}  // namespace
