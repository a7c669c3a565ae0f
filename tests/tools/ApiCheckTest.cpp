// The API checks of `scene-player check`: a table of scripts that must and
// must not be flagged (run in-process against the live host's method tables),
// then the verb itself on a fixture game, on the demo and with --json.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "tools/ToolTestUtil.h"
#include "tools/scene_player/ApiCheck.h"

namespace {

namespace fs = std::filesystem;

// The model is loaded once, on the first call, and shared by the tests after it. ClientMgr is
// passed as a global the client adds, so scripts may call it. A failed load leaves a text in
// error, which is why several tests assert that it is empty before they compare flags.
const player::ApiModel& Api() {
    static const player::ApiModel api = player::LoadApiModel({"ClientMgr"});
    return api;
}

// "line:column code" of every finding, in order.
std::vector<std::string> Flags(const std::string& source, const std::string& otherFile = "") {
    // Definitions are gathered over the whole folder before any call is checked, so a function
    // from another script counts as defined. Here the folder is the script itself plus at most one
    // other.
    player::ScriptDefinitions folder = player::CollectDefinitions(source);
    if (!otherFile.empty()) folder.Merge(player::CollectDefinitions(otherFile));
    std::vector<std::string> flags;
    for (const player::CheckFinding& f : player::CheckApiCalls(source, "s.lua", Api(), folder)) {
        flags.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code);
    }
    return flags;
}

// One script and the findings it must give. Flags are compared as a whole list, so an extra
// finding, a missing one or a different order fails the row.
struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> flags;  // empty: nothing may be flagged
    const char* otherFile = "";      // another script of the folder
};

// W801 is an unknown method, W802 an argument count that does not fit and W113 a call of an
// undefined global. Lines and columns start at 1, and a method is reported where its name begins:
// "GetScene():" is 11 bytes, so the name after it is at 1:12. In the escaped quote row 22 bytes
// come before nope, which gives 1:23. When the last argument is "..." or a call, the count is open
// and these rows expect no flag; brackets around that call cut it to one value and the count is
// known again.
const Case kCases[] = {
    // ---- flagged ----------------------------------------------------------------
    {"misspelt method", "GetScene():OpenTalkWindow(7, 'x', 1, 0, 0, 1, 1)", {"1:12 W801"}},
    {"too few arguments", "local s = GetScene()\ns:OpenTalkWnd(7, 'x', 3000)", {"2:3 W802"}},
    {"too many arguments", "local t = GetScene():CreateTimer()\nt:Startup(1, 2)", {"2:3 W802"}},
    {"fixed count given none", "local t = GetScene():CreateTimer()\nt:Startup()", {"2:3 W802"}},
    {"a name two classes share, neither count",
     "local p = GetScene():RoleSetQuery():QueryHero()\np:AddEffect('x', 1)",
     {"2:3 W802"}},
    {"table argument counts one", "GetScene():SetShakeScreen{1, 2}", {"1:12 W802"}},
    {"global function count", "local n = Random(1)", {"1:11 W802"}},
    {"misspelt global", "local scene = GetScen()", {"1:15 W113"}},
    {"undefined global", "undefinedFunction()", {"1:1 W113"}},
    {"string call of undefined global", "Greet 'guest'", {"1:1 W113"}},
    {"after a long comment, right column", "--[==[ x:Foo( ]] ]==] GetScene():Bar()", {"1:34 W801"}},
    {"after a multi-line long string, right line",
     "local s = [[\nx:Foo(\n]] y = s:Nope()",
     {"3:10 W801"}},
    {"CRLF and CR line ends",
     "local a = 1\r\nlocal b = 2\rnope()\n\rnope2()",
     {"3:1 W113", "4:1 W113"}},
    {"after a first line starting with #", "#!/usr/bin/lua\nnope()", {"2:1 W113"}},
    {"escaped quote does not end the string", "local s = \"a\\\"b:Foo(\" nope()", {"1:23 W113"}},
    {"nested commas not counted", "GetScene():SetShakeScreen(math.max(1, 2), 3, 4)", {"1:12 W802"}},
    {"(call) gives one value", "GetScene():SetShakeScreen((math.max(1, 2)))", {"1:12 W802"}},
    {"unknown method on a known local table",
     "local t = {}\nfunction t:Foo() end\nt:Fooo()",
     {"3:3 W801"}},

    // ---- never flagged ----------------------------------------------------------
    {"method names in strings and comments",
     "local a = 'x:Foo(1)'\nlocal b = \"y:Bar()\"\n-- z:Baz()\n--[[ w:Qux() ]]\n"
     "--[==[ ]] v:Quux() ]==]\nlocal c = [=[ ]] u:Corge() ]=]",
     {}},
    {"method of a local table defined in the file",
     "local t = {} function t:Foo() end t:Foo()",
     {}},
    {"method of a table constructor", "local t = { Foo = function(self) end } t:Foo(1, 2, 3)", {}},
    {"method set through a string key", "local t = {}\nt['Foo'] = print\nt:Foo()", {}},
    {"method defined in another file", "Helpers:Wave(1)", {}, "function Helpers:Wave(x) end"},
    {"global defined in another file", "Greet('guest')", {}, "function Greet(name) end"},
    {"global assigned in another file", "Greet('guest')", {}, "Greet, Other = print, print"},
    {"global made through _G", "_G.Greet = print\n_G['Wave'] = print\nGreet() Wave()", {}},
    {"varargs give an open count", "function f(...) GetScene():OpenTalkWnd(...) end", {}},
    {"a last call gives an open count",
     "local s = GetScene()\ns:OpenTalkWnd(unpack({7, 'x', 1, 0, 0, 1, 1}))\n"
     "s:SetShakeScreen(s:GetCurStep())\ns:SetShakeScreen(tostring'1')",
     {}},
    {"a.b.c( is no global call", "a = { b = { c = print } }\na.b.c(1)\nstring.format('%d', 1)", {}},
    {"strings and files have methods",
     "local s = ('x'):rep(3):upper()\nlocal f = io.open('x')\nlocal l = f:read('*l') f:close()",
     {}},
    {"locals, parameters and loop variables",
     "local function helper() end\nhelper()\nlocal cb = print cb()\n"
     "function run(go) go() end\nfor _, fn in ipairs({}) do fn() end\nfor i = 1, 2 do end",
     {}},
    {"a global function of the file", "function plot5(text) end\nplot5('x')", {}},
    {"methods that never test their count", "GetScene():Stop(1)\nGetScene():GetCurStep(2)", {}},
    {"global that ignores extra arguments", "local s = GetScene(1)", {}},
    {"optional arguments",
     "local s = GetScene()\ns:DelButton()\ns:DelButton(1)\n"
     "s:OpenTalkWnd(7, 'x', 1, 0, 0, 1, 1, 2, 'Ann')",
     {}},
    {"one of the classes accepts the count",
     "local p = GetScene():RoleSetQuery():QueryHero()\np:SetShow(1, 1)\np:AddEffect('x')\n"
     "GetScene():AddEffect('x', 1, 2, 0)",
     {}},
    {"numbers of every form",
     "local a, b, c, d = 0x1F, 1e3, 3.5e-2, .5\nGetScene():WaitMilSec(1E+3)\nlocal e = 1 .. 'x'",
     {}},
    {"the client's objects",
     "local w = GetScene():WndMgrQuery()\nw:GetWnd(1):Show()\n"
     "GetScene():ItemSetQuery().items:Count()",
     {}},
    {"a global the client registers (--global)",
     "ClientMgr():Open(1)\nlocal m = ClientMgr\n"
     "m.Get():Anything()",
     {}},
    {"globals a script makes at run time", "setfenv(1, {})\nanything()", {}},
    {"the standard library and the host's tables",
     "print(type(1)) coroutine.yield() local t = LuaMyTimer.new() t:Startup(1)\n"
     "local n = select('#', 1) unpack({})",
     {}},
    {"function statements are no calls", "function a.b:c(x) end\nlocal function d() end", {}},
};

TEST(ApiCheck, FlagsWhatMustBeFlaggedAndNothingElse) {
    ASSERT_TRUE(Api().error.empty()) << Api().error;
    for (const Case& c : kCases) {
        EXPECT_EQ(Flags(c.source, c.otherFile), c.flags) << c.what << "\n" << c.source;
    }
}

// A thread's room serves script after script, and a room handed another
// model forgets what the first said of its names: every script gets what
// it gets checked alone. The second model knows no client global, so the
// client cases change their verdicts between the two.
TEST(ApiCheck, ARoomCarriedFromScriptToScriptChangesNoVerdict) {
    const player::ApiModel bare = player::LoadApiModel({});
    ASSERT_TRUE(bare.error.empty()) << bare.error;
    auto verdicts = [](const player::ScriptCheck& check) {
        std::string text;
        for (const player::PendingCall& call : check.calls) {
            text += fmt::format("{}:{} {} {} {}{}\n", call.finding.line, call.finding.column,
                                call.finding.code, call.finding.message, call.name,
                                call.method ? " (method)" : "");
        }
        return text;
    };
    player::TokenRoom room;
    std::set<std::string> differing;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : kCases) {
            std::string byModel[2];
            for (int m = 0; m < 2; ++m) {
                const player::ApiModel& api = m == 0 ? Api() : bare;
                const std::string alone =
                    verdicts(player::CheckScript(c.source, "s.lua", api, true));
                byModel[m] = verdicts(player::CheckScript(c.source, "s.lua", api, true, &room));
                EXPECT_EQ(byModel[m], alone) << c.what << ", model " << m << ", round " << round;
            }
            if (byModel[0] != byModel[1]) differing.insert(c.what);
        }
    }
    EXPECT_FALSE(differing.empty()) << "the two models must tell some case apart";
}

// Columns count bytes from the start of the line, whatever ends the lines
// before it ("\n", "\r", "\r\n", "\n\r"), also inside long strings, long
// comments and escaped line ends; several calls on one line each get theirs.
TEST(ApiCheck, ColumnsCountFromTheStartOfTheLine) {
    ASSERT_TRUE(Api().error.empty()) << Api().error;
    const std::vector<Case> cases = {
        {"CR LF", "x = 1\r\nGetScen()", {"2:1 W113"}},
        {"LF CR", "x = 1\n\rGetScen()", {"2:1 W113"}},
        {"CR", "x = 1\rGetScen()", {"2:1 W113"}},
        {"LF LF", "x = 1\n\nGetScen()", {"3:1 W113"}},
        {"CR LF twice", "x = 1\r\n\r\n\tGetScen()", {"3:2 W113"}},
        {"long string", "s = [[a\r\nb]] GetScen()", {"2:5 W113"}},
        {"escaped line end", "s = 'a\\\r\nb' GetScen()", {"2:4 W113"}},
        {"long comment", "--[[\r\n]] GetScen()", {"2:4 W113"}},
        {"first line skipped", "#!shebang\r\n  GetScen()", {"2:3 W113"}},
        {"one line, then LF CR LF",
         "x = 1; GetScen() GetScen()\n\r\n  GetScen()",
         {"1:8 W113", "1:18 W113", "3:3 W113"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Flags(c.source), c.flags) << c.what;
    }
}

// The ways a script makes globals (through _G, rawset, setmetatable, the
// loaders) and the forms of call arguments, each alone in its script: only
// calls of a name or of a method count, with a name reached through a field
// or a method never taken for the standard function of that name.
TEST(ApiCheck, GlobalsMadeAtRunTimeAndFormsOfCalls) {
    ASSERT_TRUE(Api().error.empty()) << Api().error;
    // After rawset(_G, name, print) the new global may have any name, so a later call of
    // anything() is not reported. A field named require or a local named dofile_ leaves the
    // reports on, and so does obj:loadfile(), which is itself flagged at column 5 as an unknown
    // method. The name obj before it is not flagged, because it is not called.
    const std::vector<Case> cases = {
        {"rawset with a name", "rawset(_G, \"Wave\", print)\nWave()", {}},
        {"rawset with a computed key", "rawset(_G, name, print)\nanything()", {}},
        {"a metatable on _G", "setmetatable(_G, {})\nanything()", {}},
        {"loadstring", "local f = loadstring(\"y = 1\")\nanything()", {}},
        {"require", "require \"mod\"\nanything()", {}},
        {"load", "load(x)\nanything()", {}},
        {"getfenv alone", "local e = getfenv(1)\nanything()", {}},
        {"dofile alone", "dofile('x.lua')\nanything()", {}},
        {"loadfile alone", "local f = loadfile('x.lua')\nanything()", {}},
        {"a computed _G key", "_G[name] = 1\nanything()", {}},
        {"a field named require", "t.require(\"x\")\nanything()", {"2:1 W113"}},
        {"a method named loadfile", "obj:loadfile()\nanything()", {"1:5 W801", "2:1 W113"}},
        {"a name that only starts like dofile", "local dofile_ = 1\nanything()", {"2:1 W113"}},
        {"string argument", "Nope\"x\"", {"1:1 W113"}},
        {"long string argument", "Nope[[x]]", {"1:1 W113"}},
        {"table argument", "Nope{1}", {"1:1 W113"}},
        {"method, string argument", "GetScene():Nope\"x\"", {"1:12 W801"}},
        {"method, long string argument", "GetScene():Nope[[x]]", {"1:12 W801"}},
        {"method, table argument", "GetScene():Nope{}", {"1:12 W801"}},
        {"a field called", "a.Nope()", {}},
        {"a name not called", "local f = Nope", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Flags(c.source), c.flags) << c.what << "\n" << c.source;
    }
}

// Keywords against names that only look like one (a letter more or less, in
// capitals, longer than eight letters): a keyword never names a function or
// a global, the others do, inside the text and at its very end.
TEST(ApiCheck, TellsKeywordsFromNamesThatLookLikeThem) {
    // The reserved words of Lua 5.1. The longest has eight letters, the length around which
    // functio, functions and function_ are chosen below.
    const std::vector<std::string> keywords = {
        "and", "break",    "do",     "else", "elseif", "end",   "false",
        "for", "function", "if",     "in",   "local",  "nil",   "not",
        "or",  "repeat",   "return", "then", "true",   "until", "while"};
    const std::vector<std::string> names = {
        "a",       "d",         "an",        "andy",      "brea", "breaks", "Do",      "doo",
        "els",     "elsif",     "elseiff",   "ends",      "en",   "False",  "fo",      "fore",
        "functio", "functions", "functionx", "function_", "iff",  "IF",     "i",       "inn",
        "locals",  "nill",      "ni",        "nots",      "orr",  "o",      "repeats", "retur",
        "returns", "the",       "thenn",     "truE",      "tru",  "until_", "untill",  "whil",
        "whilst",  "x",         "wend",      "zz",        "_end", "end1",   "xor"};
    for (const std::string& keyword : keywords) {
        // The second form stops right after the word, so the reader has to decide at the end of
        // the text, with no following character to look at.
        for (const std::string& source :
             {"function " + keyword + "() end", "function " + keyword}) {
            EXPECT_EQ(player::CollectDefinitions(source).globals.count(keyword), 0u) << source;
        }
        // A keyword is a valid string key, but a script cannot call it by its bare name. Such a
        // key adds no global and sets dynamicGlobals instead, whereas an ordinary name in the same
        // place is recorded and leaves the mark unset.
        const std::string quoted = "_G[\"" + keyword + "\"] = 1";
        const player::ScriptDefinitions defs = player::CollectDefinitions(quoted);
        EXPECT_EQ(defs.globals.count(keyword), 0u) << quoted;
        EXPECT_TRUE(defs.dynamicGlobals) << quoted;
    }
    for (const std::string& name : names) {
        for (const std::string& source : {"function " + name + "() end", "function " + name}) {
            EXPECT_EQ(player::CollectDefinitions(source).globals.count(name), 1u) << source;
        }
        const std::string quoted = "_G[\"" + name + "\"] = 1";
        const player::ScriptDefinitions defs = player::CollectDefinitions(quoted);
        EXPECT_EQ(defs.globals.count(name), 1u) << quoted;
        EXPECT_FALSE(defs.dynamicGlobals) << quoted;
    }
}

TEST(ApiCheck, MessagesSuggestTheNearestName) {
    // Five calls are wrong; GetScene, RoleSetQuery and QueryHero on the way are right and must add
    // nothing, or the indexes below would shift.
    const std::string source =
        "local s = GetScene()\ns:OpenTalkWindow(1)\ns:OpenTalkWnd(1)\nGetScen()\n"
        "s:RoleSetQuery():QueryHero():AddEffect('x', 1)\ns:Zzzzzzzzzz()";
    const std::vector<player::CheckFinding> found =
        player::CheckApiCalls(source, "s.lua", Api(), player::CollectDefinitions(source));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].message, "unknown method 'OpenTalkWindow'; did you mean OpenTalkWnd?");
    EXPECT_EQ(found[1].message, "method 'OpenTalkWnd' takes 7 to 9 arguments; this call passes 1");
    EXPECT_EQ(found[2].message, "call of undefined global 'GetScen'; did you mean GetScene?");
    // Two classes have an AddEffect, one taking 4 arguments and one taking 1. The check does not
    // settle on one class; it flags the call because 2 fits neither, and names both counts.
    EXPECT_EQ(found[3].message,
              "method 'AddEffect' takes 4 arguments (LuaSceneScript) or 1 (LuaPlayer); this call "
              "passes 2");
    EXPECT_EQ(found[4].message, "unknown method 'Zzzzzzzzzz': no bound class has it");
}

TEST(ApiCheck, SuggestsOnlyNamesThatAreClose) {
    const std::set<std::string> names = {"GetScene", "OpenTalkWnd", "OpenTalkWndOff_L",
                                         "a",        "print",       "RoleSetQuery"};
    struct Row {
        const char* typed;
        const char* suggested;
    };
    // The limit is (letters + 1) / 4, rounded down. OpenTalkWndXYZ has 14 letters, which allows 3
    // edits, and removing XYZ takes 3. RoleSetXxxxy has 12, which also allows 3, but is 4 away
    // from RoleSetQuery. Case costs nothing against the limit, so oPENtALKwND is at distance 0. A
    // single letter allows 0 edits, so x does not reach a.
    for (const Row& row :
         {Row{"GetScen", "GetScene"}, Row{"getscene", "GetScene"},
          Row{"OpenTalkWindow", "OpenTalkWnd"}, Row{"Print", "print"},
          Row{"RoleSetQuerry", "RoleSetQuery"}, Row{"x", ""}, Row{"Say", ""},
          Row{"GetSomethingElse", ""},
          // At the limit (a quarter of the letters) and one past it.
          Row{"OpenTalkWndXYZ", "OpenTalkWnd"}, Row{"RXleSetQuerXX", "RoleSetQuery"},
          Row{"RoleSetXxxxy", ""}, Row{"OpenTalkXXXX", ""}, Row{"oPENtALKwND", "OpenTalkWnd"}}) {
        EXPECT_EQ(player::ClosestName(row.typed, names), row.suggested) << row.typed;
    }
}

// The plain definition of the choice: the full table of edits against every
// name, the closest by distance ignoring case, then with case, then the
// first in sorted order, within a quarter of the letters.
std::string ClosestByDefinition(const std::string& typed, const std::set<std::string>& names) {
    auto distance = [](std::string a, std::string b, bool ignoreCase) {
        if (ignoreCase) {
            for (std::string* text : {&a, &b})
                for (char& c : *text)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // d[i][j] holds the edits between the first i letters of a and the first j of b. Row 0 and
        // column 0 are the cost of going from or to an empty text and are filled first; the other
        // cells need their left, upper and diagonal neighbours.
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i)
            d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j)
            d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j)
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        return d[a.size()][b.size()];
    };
    std::string best;
    // Starts one past the limit, so a name has to be strictly nearer to be taken: 13 letters give
    // 14 / 4 = 3, a start of 4, and 3 edits still pass. The distance with case is at least the one
    // without, so the 0 in bestExact cannot let a name at distance 4 through.
    size_t bestDistance = (typed.size() + 1) / 4 + 1;
    size_t bestExact = 0;
    for (const std::string& name : names) {
        // A name is not its own suggestion; typing it exactly gives the nearest other name, or
        // none.
        if (name == typed) continue;
        const size_t near = distance(typed, name, true);
        const size_t exact = distance(typed, name, false);
        // The distance with case only breaks ties: for foO1, both foo1 and FOO1 are at 0 without
        // case, but at 1 and 2 with it, so foo1 is chosen. The set is walked in ascending order,
        // so of two full ties the earlier name stays.
        if (std::tie(near, exact) < std::tie(bestDistance, bestExact) ||
            (near == bestDistance && exact == bestExact && name < best)) {
            best = name;
            bestDistance = near;
            bestExact = exact;
        }
    }
    return best;
}

// Names that share long prefixes and suffixes, as generated scripts' do, and
// typing mistakes of every kind and number: the suggestion is always the one
// the plain definition picks, in whichever set the names are.
TEST(ApiCheck, SuggestionsMatchThePlainDefinition) {
    // Even steps go into one set and odd steps into the other, so neighbours such as Step2 and
    // Step3 lie apart and a search through one set alone would miss some.
    std::set<std::string> first;
    std::set<std::string> second;
    for (int area = 0; area < 2; ++area) {
        for (int scene = 0; scene < 10; ++scene) {
            for (int step = 0; step < 12; step += 1 + scene % 3) {
                const std::string name = "Area0" + std::to_string(area) + "_Scene" +
                                         std::to_string(100 + scene * 7) + "_Step" +
                                         std::to_string(step);
                (step % 2 == 0 ? first : second).insert(name);
            }
        }
    }
    second.insert("AREA01_SCENE107_STEP3");  // a case-only twin
    second.insert("Area01_Scene107_Step");   // a prefix of others
    std::set<std::string> all = first;
    all.insert(second.begin(), second.end());
    std::vector<std::string> pool(all.begin(), all.end());
    uint32_t seed = 12345;
    // A fixed seed and a generator written out here give the same mistakes on every platform, so a
    // failure can be repeated. The unsigned product may wrap. The upper 16 bits are used because
    // the low bits of such a generator repeat quickly. The bound must not be 0, as it is a
    // divisor.
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    const std::string letters = "aeS_0123456789tpX";
    player::ClosestNames both({&first, &second});
    for (int round = 0; round < 150; ++round) {
        std::string typed = pool[next(static_cast<uint32_t>(pool.size()))];
        // Between 0 and 7 edits. A name of 21 letters allows (21 + 1) / 4 = 5, so counts on both
        // sides of the limit can be drawn.
        const uint32_t edits = next(8);
        for (uint32_t e = 0; e < edits && !typed.empty(); ++e) {
            const size_t at = next(static_cast<uint32_t>(typed.size()));
            const char c = letters[next(static_cast<uint32_t>(letters.size()))];
            switch (next(4)) {
                case 0:
                    typed.insert(typed.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    typed.erase(at, 1);
                    break;
                case 2:
                    typed[at] = c;
                    break;
                default:
                    // Upper case costs nothing in the first distance and one edit in the second,
                    // so this kind of mistake exercises the tie-break. Digits, underscores and
                    // capitals stay as they are.
                    typed[at] =
                        static_cast<char>(std::toupper(static_cast<unsigned char>(typed[at])));
            }
        }
        const std::string expected = ClosestByDefinition(typed, all);
        EXPECT_EQ(both.Find(typed), expected) << typed;
        EXPECT_EQ(player::ClosestName(typed, all), expected) << typed;
    }
}

// The counts come from the descriptions' parameter lists.
TEST(ApiCheck, CountsOfParameterLists) {
    struct Row {
        const char* params;
        int min;
        int max;
    };
    // A maximum of -1 means no upper bound, so an empty list, with 0 and -1, accepts any count. A
    // question mark lowers the minimum: a, b and c? need at least 2 and at most 3. With "..." the
    // named parameters still set the minimum, 2 for text and n.
    for (const Row& row :
         {Row{"", 0, -1}, Row{"ms: integer", 1, 1}, Row{"slot?: integer", 0, 1},
          Row{"a: string, b: integer, c?: string", 2, 3},
          Row{"text: string, n: integer, ...: any", 2, -1}, Row{"...: any", 0, -1}}) {
        const player::ArgCounts counts = player::CountsOfParams(row.params);
        EXPECT_EQ(counts.min, row.min) << row.params;
        EXPECT_EQ(counts.max, row.max) << row.params;
    }
}

// ---- the verb ---------------------------------------------------------------------

CommandRun Check(const fs::path& game, const std::string& args, bool stdoutOnly = false) {
    // The game path is quoted here, but args goes to the shell as it is, so a caller quotes the
    // paths it puts there, as the demo test does with its key file.
    const std::string command =
        Quote(SB_SCENE_PLAYER) + " check --game " + Quote(game.string()) + " " + args;
    // The error stream is dropped inside a group of its own, so that standard output alone
    // remains, which the JSON tests can parse.
    return Shell(stdoutOnly ? "( " + command + " 2>/dev/null )" : command);
}

const fs::path kFixture = fs::path(SB_TOOLS_FIXTURES) / "apicheck";

TEST(ApiCheckVerb, PrintsFlaggedCallsAsFileLineColumnAndFails) {
    CommandRun run = Check(kFixture, "");
    EXPECT_EQ(run.status, 1) << run.output;
    // A script that does not compile is reported with a line but no column, and counts as a failed
    // file rather than a flagged call: 1 failed and 4 flagged make the five findings.
    EXPECT_EQ(run.output,
              "script/broken.lua:2: unexpected symbol near '='\n"
              "script/mistakes.lua:3:7: unknown method 'OpenTalkWindow'; did you mean "
              "OpenTalkWnd?\n"
              "script/mistakes.lua:4:7: method 'OpenTalkWnd' takes 7 to 9 arguments; this call "
              "passes 3\n"
              "script/mistakes.lua:5:21: unknown method 'RoleSetQuerry'; did you mean "
              "RoleSetQuery?\n"
              "script/mistakes.lua:6:1: call of undefined global 'GetScen'; did you mean "
              "GetScene?\n"
              "checked 5 files: 1 failed, 4 calls flagged\n");

    // Compiling only, and a global the client registers. With only script/
    // checked, UIScript's PanelTitle still counts as defined (scenes reach it
    // with DoFileEx).
    run = Check(kFixture, "--global GetScen --no-api script");
    EXPECT_EQ(run.output.find("mistakes.lua"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("checked 4 files: 1 failed, 0 calls flagged"), std::string::npos)
        << run.output;
    run = Check(kFixture, "--global GetScen,Other script");
    // The closing quote ends the name, so that a text with GetScene does not match. The option
    // takes a list split at commas, and accepting GetScen turns 4 flagged calls into 3.
    EXPECT_EQ(run.output.find("GetScen'"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("3 calls flagged"), std::string::npos) << run.output;
}

TEST(ApiCheckVerb, JsonListsEveryFindingInOrder) {
    const CommandRun run = Check(kFixture, "--json", true);
    EXPECT_EQ(run.status, 1);
    // The last argument turns exceptions off: text that is no JSON gives a discarded value, which
    // is no array, and the next line then shows the output.
    const nlohmann::json findings = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_TRUE(findings.is_array()) << run.output;
    ASSERT_EQ(findings.size(), 5u) << run.output;
    EXPECT_EQ(findings[0]["file"], "script/broken.lua");
    EXPECT_EQ(findings[0]["line"], 2);
    EXPECT_TRUE(findings[0]["column"].is_null());
    EXPECT_EQ(findings[0]["code"], "E011");
    const char* const codes[] = {"E011", "W801", "W802", "W801", "W113"};
    // The size was asserted above, so the index stays inside codes. A finding has five members:
    // file, line, column, code and message; column stays present as null when there is none.
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i]["code"], codes[i]) << i;
        EXPECT_EQ(findings[i].size(), 5u) << findings[i].dump();
    }
    EXPECT_EQ(findings[4]["line"], 6);
    EXPECT_EQ(findings[4]["column"], 1);
    EXPECT_EQ(findings[4]["message"], "call of undefined global 'GetScen'; did you mean GetScene?");
    EXPECT_EQ(Check(kFixture, "--json", true).output, run.output) << "the same every run";
}

// Lua's messages quote the source near an error, bytes that are no UTF-8
// included; the JSON stays valid and the globals a broken file defines still
// count for the others.
TEST(ApiCheckVerb, JsonSurvivesBytesThatAreNoUtf8) {
    const fs::path game = fs::temp_directory_path() / ("sb-apicheck-" + std::to_string(getpid()));
    fs::remove_all(game);
    fs::create_directories(game / "script");
    std::ofstream(game / "script" / "bad.lua") << "function Helper() end\nlocal \xff = 1\n";
    std::ofstream(game / "script" / "uses.lua") << "Helper()\n";
    const CommandRun run = Check(game, "--json", true);
    // Removed ahead of the assertions, since a fatal one returns at once and would leave the
    // folder behind.
    fs::remove_all(game);
    EXPECT_EQ(run.status, 1);
    const nlohmann::json findings = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_TRUE(findings.is_array()) << run.output;
    // One finding, not two: the call of Helper in uses.lua is accepted although the file defining
    // it does not compile.
    ASSERT_EQ(findings.size(), 1u) << run.output;
    EXPECT_EQ(findings[0]["code"], "E011");
    EXPECT_EQ(findings[0]["line"], 2);
}

TEST(ApiCheckVerb, DemoAndCleanFixturesReportNothing) {
    const fs::path demo = SB_DEMO_DIR;
    const std::string key = "--dat-key-file " + Quote((demo / "demo.key").string());
    CommandRun run = Check(demo, key);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "checked 5 files: 0 failed, 0 calls flagged\n");
    run = Check(demo, key + " --json", true);
    EXPECT_EQ(run.status, 0) << run.output;
    // With nothing found the JSON form still prints an array, so a reader needs no special case.
    EXPECT_EQ(run.output, "[]\n");

    const fs::path fixtures = SB_TOOLS_FIXTURES;
    for (const char* game : {"hostile", "convert"}) {
        run = Check(fixtures / game, "");
        EXPECT_EQ(run.status, 0) << game << "\n" << run.output;
        // The leading space keeps a count such as 10 from matching. The number of files is left
        // open here.
        EXPECT_NE(run.output.find(" 0 calls flagged"), std::string::npos) << run.output;
    }
}

}  // namespace
