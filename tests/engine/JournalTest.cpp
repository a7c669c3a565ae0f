// The journal and failure injection of the simulated engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/BaseServices.h"
#include "engine/GameBase.h"
#include "engine/GraphicData.h"
#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldRoles.h"

namespace {

// Calls engine functions and checks the entries they leave in the journal, then makes chosen
// operations fail on request. An entry carries the call's name, tick, frame, target and arguments,
// and the tests look entries up by name or receive them through a listener as the calls come. The
// journal is shared by the whole simulated engine, so each test begins with a reset; the keeping
// switch and the listener survive that reset and have to be put back by the test that changes
// them.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { sim::ResetWorld(); }
};

TEST_F(JournalTest, EntriesKeepOrderTickFrameAndArguments) {
    sim::SetTime(40);
    sim::SetFrame(7);
    gamebase::PostCmd(4433, 30000012);
    sim::Advance(10);
    gamebase::PostCmd(4601, 2);
    gamebase::MySendMessage(4030, -5);

    ASSERT_EQ(sim::JournalEntries().size(), 3u);
    // FindEntries returns the matches oldest first, while LastEntry gives the newest one, or null
    // for a name that was not recorded.
    auto posts = sim::FindEntries("PostCmd");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]->tick, 40u);
    EXPECT_EQ(posts[0]->frame, 7u);
    EXPECT_EQ(posts[0]->args[1].AsInt(), 30000012);
    EXPECT_EQ(sim::LastEntry("PostCmd")->args[0].AsInt(), 4601);
    // The tick is the clock at the time of the call: 40 + 10 = 50 for the second post.
    EXPECT_EQ(sim::LastEntry("PostCmd")->tick, 50u);
    EXPECT_EQ(sim::CountEntries("MySendMessage"), 1u);
    EXPECT_EQ(sim::LastEntry("Nothing"), nullptr);
    EXPECT_EQ(sim::LastEntry("MySendMessage")->ToString(), "@50 MySendMessage(4030, -5)");

    sim::ClearJournal();
    EXPECT_TRUE(sim::JournalEntries().empty());
    gamebase::PostCmd(1, 1);
    sim::ResetWorld();
    EXPECT_TRUE(sim::JournalEntries().empty());
    EXPECT_EQ(sim::GetFrame(), 0u);
}

TEST_F(JournalTest, RecordArgumentsAreDecodedIntoNamedFields) {
    ButtonDesc desc;
    desc.slot = 1;
    desc.x = 900;
    desc.y = 700;
    desc.arg4 = 120;
    desc.arg5 = 40;
    desc.text = "Go";
    gamebase::MySendMessage(3253, reinterpret_cast<intptr_t>(&desc));
    // The message argument is a bare pointer, so the journal has to copy the fields and the text
    // during the call. An entry that kept the pointer would show this new text below.
    desc.text = "changed after the call";
    const sim::Value& sent = sim::LastEntry("MySendMessage")->args[1];
    EXPECT_EQ(sent.ToString(), "{slot=1, x=900, y=700, arg4=120, arg5=40, text=\"Go\"}");
    EXPECT_EQ(sent["x"].AsInt(), 900);
    // Asking for a field that the record lacks gives a null value, so a misspelt name shows up as
    // kNull.
    EXPECT_EQ(sent["missing"].kind, sim::Value::kNull);

    sim::HeroSetup hero;
    // Above 2147483647, the largest signed 32-bit number, so the target label checked below would
    // turn negative if the id were printed as signed.
    hero.id = 4002000002u;
    sim::SetupHero(hero);
    RoleCommand run;
    run.kind = 4;
    run.targetX = 12;
    run.targetY = -3;
    role::GetHero()->SetCommand(run);
    const sim::Entry* cmd = sim::LastEntry("CRole::SetCommand");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->target, "role:4002000002");
    EXPECT_EQ(cmd->args[0].ToString(), "{kind=4, targetX=12, targetY=-3, direction=0, action=0}");

    auto* line = new DramaLine{};
    line->kind = 4;
    line->mode = 3;
    base::SafeCopy(line->text, "hello", sizeof line->text);
    role::GetDramaInterface()->AddDramaLine(line);
    const sim::Value& fields = sim::LastEntry("DramaInterface::AddDramaLine")->args[0];
    EXPECT_EQ(fields["text"].s, "hello");
    EXPECT_EQ(fields["mode"].AsInt(), 3);
    // The drama dialogue owns the line; ResetWorld frees it (checked by ASan).
}

// A driver that prints calls as they come turns keeping off: the listener
// still sees every call, in order and complete, and the journal holds none of
// them however many a frame makes.
TEST_F(JournalTest, WithKeepingOffEntriesOnlyReachTheListener) {
    constexpr int kCalls = 200000;
    // The same three calls are first made with keeping on, and their texts are the reference for
    // what the listener must hear later. The clock does not move in between, so the ticks in the
    // texts match too.
    std::vector<std::string> kept;
    for (int n = 0; n < 3; ++n) {
        gamebase::PostCmd(4400 + n, n);
        kept.push_back(sim::JournalEntries().back().ToString());
    }
    sim::ClearJournal();
    // Read after the clear and compared at the end: 200000 stored entries would have forced the
    // vector to grow.
    const size_t room = sim::JournalEntries().capacity();

    size_t heard = 0;
    std::vector<std::string> firstHeard;
    sim::SetJournalListener([&](const sim::Entry& entry) {
        // The count goes up for each entry, but just the entries numbered 0, 1 and 2 are turned
        // into text, which keeps the long loop cheap.
        if (heard++ < 3) firstHeard.push_back(entry.ToString());
    });
    sim::SetJournalKeeping(false);
    gamebase::PostCmd(4400, 0);
    gamebase::PostCmd(4401, 1);
    gamebase::PostCmd(4402, 2);
    for (int n = 0; n < kCalls; ++n)
        gamebase::MySendMessage(4030, n);
    EXPECT_EQ(heard, kCalls + 3u);
    EXPECT_EQ(firstHeard, kept);
    EXPECT_TRUE(sim::JournalEntries().empty());
    EXPECT_EQ(sim::JournalEntries().capacity(), room);  // it never grew

    // The switch outlives a reset, like the listener.
    sim::ResetWorld();
    gamebase::PostCmd(1, 1);
    EXPECT_TRUE(sim::JournalEntries().empty());
    // One more than before: the reset itself sends nothing to the listener, and the post after it
    // does.
    EXPECT_EQ(heard, kCalls + 4u);

    // The listener refers to locals of this test and both settings outlive a reset, so they must
    // be undone before the test ends or later tests would run with them.
    sim::SetJournalKeeping(true);
    sim::SetJournalListener(nullptr);
    gamebase::PostCmd(1, 1);
    EXPECT_EQ(sim::JournalEntries().size(), 1u);
}

TEST_F(JournalTest, DrawingCallsAreMarkedAndNullTextsStayNull) {
    // Registered with a slash and mixed case, then looked up with a backslash and other case: the
    // lookup ignores both differences, and the journal target keeps the registered spelling.
    sim::AddAnimation("ani/Control.Ani", "DialogNorMsg", {{500, 128}});
    CAni* ani =
        graphic::GameDataSetQuery()->GetDataAni("ANI\\control.ani", "dialognormsg", 0, 30000, 0);
    ASSERT_NE(ani, nullptr);
    EXPECT_EQ(ani->GetSize(0).x, 500);
    // One frame was registered, so index 1 is already past the end and gives null.
    EXPECT_EQ(ani->GetFrame(1), nullptr);
    ani->ShowEx(0, 10, 20, nullptr, 500, 128, 0, 0, 1.0f);
    const sim::Entry* shown = sim::LastEntry("CAni::ShowEx");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->drawing);
    EXPECT_EQ(shown->target, "ani:ani/Control.Ani#DialogNorMsg");

    role::GetCallOutBoard()->ShowCallOut("a", 1, true, "b", nullptr, 0, 0, 0, 0, 0, nullptr,
                                         nullptr, 0, 0);
    const sim::Entry* callOut = sim::LastEntry("CallOutBoard::ShowCallOut");
    ASSERT_EQ(callOut->args.size(), 14u);
    EXPECT_FALSE(callOut->drawing);
    // A null text is journaled as kNull, which keeps it apart from an empty string.
    EXPECT_EQ(callOut->args[4].kind, sim::Value::kNull);
    EXPECT_EQ(callOut->args[3].s, "b");
}

TEST_F(JournalTest, InjectedFailuresHitTheNamedOperationTheGivenNumberOfTimes) {
    // Pairs the name given to FailOperation with a callable that tries the operation and tells
    // whether it worked. The callables run many times in a row, so each one releases what it
    // creates.
    struct Case {
        const char* op;
        std::function<bool()> succeeds;
    };
    const Case cases[] = {
        {"CRole::new",
         [] {
             // An injected failure makes this new expression yield null instead of throwing, and
             // deleting null does nothing, so both outcomes share one path.
             CPlayer* p = new CPlayer;
             const bool made = p != nullptr;
             delete p;
             return made;
         }},
        {"C3DMapEffect::Create",
         [] {
             C3DMapEffect e;
             C3_POS pos{64, 32};
             return e.Create(&pos, "fire", true, false, 0, 0, false) != 0;
         }},
        {"CGameMap::GetLayer", [] { return map::GetActiveMap()->GetLayer() != nullptr; }},
        {"FileOpen",
         [] {
             base::BaseFile* f = base::FileOpen(SB_TEST_SOURCE_DIR "/CMakeLists.txt", "rb");
             base::FileClose(f);
             return f != nullptr;
         }},
        {"BuildMessage",
         [] {
             RoleMessage* m = role::BuildMessage(709, "x");
             role::SendMessage(m);
             return m != nullptr;
         }},
        {"GetSceneRecord", [] { return role::GetGameInterface()->GetSceneRecord() != nullptr; }},
        {"GetServerDate", [] { return base::GetServerDate() != nullptr; }},
        {"GetDataAni",
         [] { return graphic::GameDataSetQuery()->GetDataAni("a.ani", "s", 0, 0, 0) != nullptr; }},
        {"ShowPortrait",
         [] { return role::GetGameInterface()->ShowPortrait(7, 1, {}, 1.0f, 1.0f, false); }},
    };
    for (const Case& c : cases) {
        sim::ResetWorld();
        // The GetDataAni and ShowPortrait cases need this animation and portrait to succeed at
        // all, so they are added after each reset.
        sim::AddAnimation("a.ani", "s", {{1, 1}});
        sim::AddPortrait(7);
        EXPECT_TRUE(c.succeeds()) << c.op;
        // A count of 2 uses itself up: the next two tries fail and the third works again without
        // ClearFailures.
        sim::FailOperation(c.op, 2);
        EXPECT_FALSE(c.succeeds()) << c.op;
        EXPECT_FALSE(c.succeeds()) << c.op;
        EXPECT_TRUE(c.succeeds()) << c.op;
        // A count of -1 does not run out; the operation goes on failing until ClearFailures.
        sim::FailOperation(c.op, -1);
        for (int n = 0; n < 3; ++n)
            EXPECT_FALSE(c.succeeds()) << c.op;
        sim::ClearFailures();
        EXPECT_TRUE(c.succeeds()) << c.op;
        // Role allocations must be back to zero after the failed tries as well as the successful
        // ones.
        EXPECT_EQ(sim::LiveRoleAllocations(), 0u) << c.op;
    }
}

}  // namespace
