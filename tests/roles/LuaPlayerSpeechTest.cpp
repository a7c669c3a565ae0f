/*
 * Drives the speech, drama, call-out and event methods of a LuaPlayer from Lua and checks what
 * reaches the simulated engine. SetUp makes one puppet through the script global rs and then
 * clears the journal, so a test reads only the entries of its own calls. Run executes a chunk on
 * the host state, while StartCoroutine gives the chunk its own thread, which events that suspend
 * or end a script need. Outcomes are read from the values returned to Lua, the journal entries in
 * call order, and the global reached. Loops over cases empty the journal or reset the world at the
 * start of each round.
 */
#include <set>

#include "binding/RunEnd.h"
#include "roles/RoleTestSupport.h"

namespace {

class SpeechTest : public RoleTest {
protected:
    void SetUp() override {
        RoleTest::SetUp();
        ASSERT_TRUE(Run("p = rs:AddPlayer(2, 10, 20, 'Ann')").ok);
        puppet = Puppet("p");
        ASSERT_NE(puppet, nullptr);
        sim::ClearJournal();
    }

    // The registry references are released before the base teardown, because luaL_unref needs a
    // Lua state that is still open.
    void TearDown() override {
        for (int ref : threadRefs)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        RoleTest::TearDown();
    }

    // Runs code as a coroutine of the host state, the way a scene runs its
    // script; returns the thread after the first resume (status in *status).
    lua_State* StartCoroutine(const std::string& code, int* status) {
        lua_State* thread = lua_newthread(L);  // Stack: thread
        // luaL_ref pops the thread from L and anchors it in the registry. Without the anchor the
        // collector could free a suspended coroutine while a test still holds its pointer; the pop
        // also keeps the stack of L balanced.
        threadRefs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
        EXPECT_EQ(luaL_loadbuffer(thread, code.data(), code.size(), "=scene"), 0);
        *status = lua_resume(thread, 0);
        return thread;
    }

    // Reads the global that a script sets after the call under test. A script that never got there
    // leaves it nil, which counts as false, but an earlier true stays until a script resets it.
    bool Reached() {
        lua_getglobal(L, "reached");
        bool reached = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return reached;
    }

    // The hero always names 601 and 602 as the couple; the flags decide only whether those roles
    // exist in the world. A missing partner is thus an id that finds no role.
    void SetCouple(bool groomPresent, bool bridePresent) {
        sim::HeroSetup hero;
        hero.id = 7;
        hero.groomId = 601;
        hero.brideId = 602;
        sim::SetupHero(hero);
        if (groomPresent) sim::AddWorldRole(601, "Groom", sim::kOtherPlayerRoleKind, C3_POS{});
        if (bridePresent) sim::AddWorldRole(602, "Bride", sim::kOtherPlayerRoleKind, C3_POS{});
    }

    LuaPlayer* puppet = nullptr;
    std::vector<int> threadRefs;
};

// Turns the arguments from index `from` onwards into integers, so that a whole call can be
// compared at once. The entry must not be null.
std::vector<int64_t> Ints(const sim::Entry* entry, size_t from = 0) {
    std::vector<int64_t> values;
    for (size_t i = from; i < entry->args.size(); ++i)
        values.push_back(entry->args[i].AsInt());
    return values;
}

TEST_F(SpeechTest, SayAndSayExPlaceTheBubbleAndSpeak) {
    sim::GiveSayHello(puppet);
    // The optional fifth argument of Say ends up as a flag of 0 or 1: left out it gives 1, 0 gives
    // 0, and 2 gives 1. SayEx always needs both extra numbers and passes them on as a and b with
    // the flag at 0.
    struct Case {
        const char* call;
        std::vector<int64_t> bubble;  // x, y, flag, a, b
        bool secondFlag;
    } cases[] = {
        {"p:Say('hi', 7, 10, 20)", {10, 20, 1, 0, 0}, false},
        {"p:Say('hi', 7, 10, 20, 0)", {10, 20, 0, 0, 0}, false},
        {"p:Say('hi', 7, 10, 20, 2)", {10, 20, 1, 0, 0}, false},
        {"p:SayEx('hi', 7, 10, 20, 3, 4)", {10, 20, 0, 3, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        sim::ClearJournal();
        LuaResult r = Run(c.call);
        ASSERT_TRUE(r.ok) << r.message;
        auto calls = Entries({"CSayHello::LuaSetShowPos", "CRole::Say"});
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(Ints(calls[0]), c.bubble);
        const sim::Entry* say = calls[1];
        EXPECT_EQ(say->args[0].s, "hi");
        EXPECT_EQ(say->args[1].AsInt(), 7);
        EXPECT_DOUBLE_EQ(say->args[2].AsDouble(), 1.0);
        // Starts at index 3 because the text, the number 7 and the floating-point 1.0 were
        // compared above.
        EXPECT_EQ(Ints(say, 3), (std::vector<int64_t>{0, c.secondFlag ? 1 : 0, 0, 0}));
    }
}

TEST_F(SpeechTest, SpeechWithOtherCountsDoesNothing) {
    sim::GiveSayHello(puppet);
    // A bound function that reports one result without pushing any hands Lua the top of the stack,
    // which is the last argument. That is why a wrong count gives 10, 99 or 3 here, while SayDrama
    // reports no results at all.
    LuaResult r = Run(
        // The caller gets its last argument back.
        "assert(p:Say('hi', 7, 10) == 10)\n"
        "assert(p:Say('hi', 7, 10, 20, 1, 99) == 99)\n"
        "assert(p:SayEx('hi', 7, 10, 20, 3) == 3)\n"
        "assert(select('#', p:SayDrama('a', 1, 2, 3, 'b', 4)) == 0)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(sim::JournalEntries().empty());
}

TEST_F(SpeechTest, SayWithoutABubbleStillSpeaks) {
    ASSERT_EQ(puppet->sayHello, nullptr);
    ASSERT_TRUE(Run("p:Say('hi', 7, 10, 20)").ok);
    EXPECT_EQ(sim::CountEntries("CSayHello::LuaSetShowPos"), 0u);
    EXPECT_EQ(sim::CountEntries("CRole::Say"), 1u);
}

TEST_F(SpeechTest, SayDramaSendsTwoLinesAroundTheModeCommand) {
    LuaResult r =
        Run("assert(p:SayDrama('first', 5, 33, 1, 'second', 66, 77) == 77)\n"
            "p:CloseSayDrama()");
    ASSERT_TRUE(r.ok) << r.message;
    // SayDrama makes the first four entries: a line, the opening, the command with the mode, and
    // the second line. The fifth, 4601 with 2, comes from CloseSayDrama.
    auto calls = Entries({"DramaInterface::AddDramaLine", "DramaInterface::OpenDrama", "PostCmd"});
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0]->op, "DramaInterface::AddDramaLine");
    const sim::Value& first = calls[0]->args[0];
    EXPECT_EQ(first["kind"].AsInt(), 4);
    EXPECT_EQ(first["field4"].AsInt(), 0);
    EXPECT_EQ(first["mode"].AsInt(), 1);
    EXPECT_EQ(first["value"].AsInt(), 5);
    EXPECT_EQ(first["text"].s, "first");
    EXPECT_EQ(first["number1040"].AsInt(), 33);
    EXPECT_EQ(first["number1044"].AsInt(), 0);
    EXPECT_EQ(first["field1048"].AsInt(), 0);
    EXPECT_EQ(calls[1]->op, "DramaInterface::OpenDrama");
    EXPECT_EQ(calls[2]->op, "PostCmd");
    EXPECT_EQ(Ints(calls[2]), (std::vector<int64_t>{4601, 1}));
    // Both lines share the value 5, the second argument. The first line takes 33 and leaves
    // number1044 at 0, while the second takes both 66 and 77.
    const sim::Value& second = calls[3]->args[0];
    EXPECT_EQ(second["kind"].AsInt(), 0);
    EXPECT_EQ(second["mode"].AsInt(), 0);
    EXPECT_EQ(second["value"].AsInt(), 5);
    EXPECT_EQ(second["text"].s, "second");
    EXPECT_EQ(second["number1040"].AsInt(), 66);
    EXPECT_EQ(second["number1044"].AsInt(), 77);
    EXPECT_EQ(Ints(calls[4]), (std::vector<int64_t>{4601, 2}));
}

TEST_F(SpeechTest, SayDramaCutsLongTextsToTheField) {
    ASSERT_TRUE(Run("p:SayDrama(string.rep('x', 2000), 0, 0, -1, 'b', 0, 0)").ok);
    auto lines = sim::FindEntries("DramaInterface::AddDramaLine");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->args[0]["text"].s, std::string(1023, 'x'));
    // The mode goes out as an unsigned 32-bit value.
    EXPECT_EQ(sim::LastEntry("PostCmd")->args[1].AsInt(), 4294967295);
}

TEST_F(SpeechTest, NpcCallOutAcceptsItsCountsAndCutsTheLastTwo) {
    // The counts a call may have; 0 to 3, 6, 8, 13 and 15 must be refused. The set below holds the
    // positions, counted from 1, that take a text instead of a number.
    const std::set<int> accepted = {4, 5, 7, 9, 10, 11, 12, 14};
    const std::set<int> texts = {1, 4, 5, 11, 12};
    for (int count = 0; count <= 15; ++count) {
        SCOPED_TRACE(count);
        sim::ClearJournal();
        std::string args;
        // Builds an argument list in which each value tells its position: 't4' is the fourth, 60
        // the sixth. Positions 13 and 14 get numbers above 65535 to show the cut to 16 bits: 65537
        // - 65536 = 1 and 70000 - 65536 = 4464.
        for (int i = 1; i <= count; ++i) {
            if (i > 1) args += ", ";
            if (texts.count(i)) {
                args += "'t" + std::to_string(i) + "'";
            } else if (i == 13) {
                args += "65537";
            } else if (i == 14) {
                args += "70000";
            } else {
                args += std::to_string(i * 10);
            }
        }
        LuaResult r = Run("n = select('#', p:NpcCallOut(" + args + "))");
        ASSERT_TRUE(r.ok) << r.message;
        lua_getglobal(L, "n");
        EXPECT_EQ(lua_tointeger(L, -1), accepted.count(count) ? 1 : 0);
        lua_pop(L, 1);
        const sim::Entry* shown = sim::LastEntry("CallOutBoard::ShowCallOut");
        ASSERT_EQ(shown != nullptr, accepted.count(count) == 1);
        if (shown == nullptr) continue;
        // The engine call has 14 arguments whatever the script gave, so a[i] belongs to script
        // argument i + 1 and the absent ones arrive as 0 or null. Argument 3 is sent as 30 and
        // arrives as 1.
        const auto& a = shown->args;
        ASSERT_EQ(a.size(), 14u);
        EXPECT_EQ(a[0].s, "t1");
        EXPECT_EQ(a[1].AsInt(), 20);
        EXPECT_EQ(a[2].AsInt(), 1);
        EXPECT_EQ(a[3].s, "t4");
        EXPECT_EQ(a[4].kind, count >= 5 ? sim::Value::kText : sim::Value::kNull);
        // Arguments 6 and 7 come as a pair, as do 8 and 9, and 13 and 14; a count that would split
        // a pair is not accepted.
        EXPECT_EQ(a[5].AsInt(), count >= 7 ? 60 : 0);
        EXPECT_EQ(a[6].AsInt(), count >= 7 ? 70 : 0);
        EXPECT_EQ(a[7].AsInt(), count >= 9 ? 80 : 0);
        EXPECT_EQ(a[8].AsInt(), count >= 9 ? 90 : 0);
        EXPECT_EQ(a[9].AsInt(), count >= 10 ? 100 : 0);
        EXPECT_EQ(a[10].kind, count >= 11 ? sim::Value::kText : sim::Value::kNull);
        EXPECT_EQ(a[11].kind, count >= 12 ? sim::Value::kText : sim::Value::kNull);
        EXPECT_EQ(a[12].AsInt(), count >= 14 ? 1 : 0);
        EXPECT_EQ(a[13].AsInt(), count >= 14 ? 4464 : 0);
    }
}

TEST_F(SpeechTest, SendEventSendsItsNumberedMessages) {
    // Events 9 and 10 share code 4034 and 13 and 14 share 4035, while 5 and the negative -2 go out
    // under 4030. The event number itself follows as the second value.
    struct Case {
        int event;
        int code;
    } cases[] = {{9, 4034}, {10, 4034}, {13, 4035}, {14, 4035}, {5, 4030}, {-2, 4030}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        sim::ClearJournal();
        LuaResult r = Run("assert(select('#', p:SendEvent(" + std::to_string(c.event) + ")) == 0)");
        ASSERT_TRUE(r.ok) << r.message;
        auto sent = sim::FindEntries("MySendMessage");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Ints(sent[0]), (std::vector<int64_t>{c.code, c.event}));
    }
}

TEST_F(SpeechTest, SendEventOnePacksTheScreenPosition) {
    // The position is packed as y * 65536 + x in a signed 32-bit value. For (7, 40000) that is
    // 2621440007, which wraps to 2621440007 - 4294967296 = -1673527289. The case without a
    // position comes first, since the puppet keeps a position once it is set.
    struct Case {
        bool hasPosition;
        int x, y;
        int64_t packed;
    } cases[] = {
        {false, 0, 0, 0}, {true, 100, 50, 50 * 65536 + 100}, {true, 7, 40000, -1673527289}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        sim::ClearJournal();
        if (c.hasPosition) sim::SetRoleScreenPos(puppet, c.x, c.y);
        ASSERT_TRUE(Run("p:SendEvent(1)").ok);
        auto sent = sim::FindEntries("MySendMessage");
        ASSERT_EQ(sent.size(), 2u);
        // The id is widened with its sign: puppet ids above 2^31 go out negative.
        EXPECT_EQ(Ints(sent[0]),
                  (std::vector<int64_t>{4024, static_cast<int32_t>(kFirstPuppetId)}));
        EXPECT_EQ(Ints(sent[1]), (std::vector<int64_t>{4012, c.packed}));
    }
}

TEST_F(SpeechTest, SendEventTwentyNineSuspendsTheScript) {
    int status = 0;
    lua_State* thread = StartCoroutine("p:SendEvent(29); reached = true", &status);
    EXPECT_EQ(status, LUA_YIELD);
    EXPECT_EQ(lua_gettop(thread), 0);  // suspended with no values
    EXPECT_FALSE(Reached());
    const sim::Entry* sent = sim::LastEntry("MySendMessage");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(Ints(sent), (std::vector<int64_t>{4018, 999}));
    // The scene runner resumes it later; then the script goes on.
    EXPECT_EQ(lua_resume(thread, 0), 0);
    EXPECT_TRUE(Reached());
}

TEST_F(SpeechTest, SendEventThirtyEndsTheScriptWithoutTheCouple) {
    struct Case {
        bool groom;
        bool bride;
        bool continues;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.groom << c.bride);
        // Resetting removes the couple of the previous case, and with it the puppet, so p is made
        // anew. The global reached must be cleared too, or the true left by the first case would
        // hide a script that stopped.
        sim::ResetWorld();
        ASSERT_TRUE(Run("p = rs:AddPlayer(2, 10, 20, 'Ann'); reached = false").ok);
        SetCouple(c.groom, c.bride);
        int status = -1;
        lua_State* thread = StartCoroutine("p:SendEvent(30); reached = true", &status);
        // A status above LUA_YIELD is an error, whose message lies on top of the thread's stack.
        if (status > LUA_YIELD) ADD_FAILURE() << lua_tostring(thread, -1);
        // Without the couple the run ends with the end-of-run marker, which
        // the scene's runner takes as the coroutine's end.
        EXPECT_EQ(status, c.continues ? 0 : LUA_YIELD);
        // The status alone cannot tell an ended run from an ordinary suspension such as event 29;
        // the marker can.
        EXPECT_EQ(run_end::EndedRun(thread), !c.continues);
        EXPECT_EQ(Reached(), c.continues);
        const sim::Entry* sent = sim::LastEntry("MySendMessage");
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(Ints(sent), (std::vector<int64_t>{4030, 30}));
    }
}

// Outside a coroutine (or under pcall inside one) the run cannot be ended by
// a yield; the call raises Lua's yield error there and the state stays sound.
TEST_F(SpeechTest, SendEventThirtyOutsideACoroutineRaisesInsteadOfBreakingTheState) {
    SetCouple(false, false);
    LuaResult r = Run("p:SendEvent(30); reached = true");
    EXPECT_FALSE(r.ok);
    // Lua words this error differently outside a coroutine and across a C call, so only the common
    // part is searched for.
    EXPECT_NE(r.message.find("attempt to yield"), std::string::npos) << r.message;
    EXPECT_FALSE(Reached());
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(Run("local function f(n) return n + 1 end; assert(f(1) == 2)").ok);

    // Here pcall catches the yield error, so the coroutine runs to its normal end with status 0
    // and sets reached, which was still false above.
    int status = -1;
    StartCoroutine(
        "local ok, message = pcall(p.SendEvent, p, 30)\n"
        "reached = not ok and message:find('attempt to yield') ~= nil",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Reached());
}

}  // namespace
