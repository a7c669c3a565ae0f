/*
 * Exercises LuaRoleSet, which makes puppets for scripts, remembers their ids and removes them
 * again. Puppets come from the hero, from other roles of the world or from plain values; each gets
 * its own id, joins the engine's role container and is noted in createdIds. Later calls look a
 * puppet up by its remembered id, so a test has to set up the hero and the world before its first
 * query. The fixture's set is bound to the global rs without giving it to Lua; a test that needs a
 * set with no remembered ids replaces it and binds rs again. Counts of live roles and container
 * entries show whether anything stays behind.
 */
#include <set>

#include "engine/sim/WorldMap.h"
#include "roles/RoleTestSupport.h"

namespace {

// A hero with a different value in nearly every field, so that a copy which mixes up two of them
// is noticed. The armor exceeds 2^31 and would turn negative in a signed 32-bit field.
sim::HeroSetup DressedHero() {
    sim::HeroSetup hero;
    hero.id = 7;
    hero.name = "Hero";
    hero.look = 4;
    hero.face = 21;
    hero.modelFace = 22;
    hero.hair = 23;
    hero.armor = 3000000001u;
    hero.weapon = 410;
    hero.misc = 520;
    hero.sex = 1;
    hero.cell = C3_POS{33, 44};
    hero.dir = 5;
    return hero;
}

TEST_F(RoleTest, CopyOfTheHeroTakesItsLooksButHasItsOwnIdAndKind) {
    sim::SetupHero(DressedHero());
    ASSERT_TRUE(Run("hero = rs:QueryHero()").ok);
    LuaPlayer* copy = Puppet("hero");
    ASSERT_NE(copy, nullptr);
    // The copied values are read through the engine's base class, whose GetName returns plain
    // text.
    const CRole& role = *copy;
    EXPECT_EQ(role.look, 4);
    EXPECT_EQ(role.face, 21);
    EXPECT_EQ(role.modelFace, 22);
    EXPECT_EQ(role.hair, 23);
    EXPECT_EQ(role.armorType, 3000000001u);
    EXPECT_EQ(role.rWeaponType, 410u);
    EXPECT_EQ(role.miscType, 520u);
    EXPECT_EQ(role.shownMisc, 520);
    EXPECT_STREQ(role.GetName(), "Hero");
    EXPECT_EQ(role.cellPos.x, 33);
    EXPECT_EQ(role.cellPos.y, 44);
    EXPECT_EQ(role.GetDir(), 5);
    // The copy does not keep the hero's id 7: it gets the first puppet id and the puppet kind
    // 1000.
    EXPECT_EQ(role.GetID(), kFirstPuppetId);
    EXPECT_EQ(role.roleKind, 1000);
    EXPECT_EQ(copy->scriptType, 0);
    EXPECT_FALSE(copy->hidden);
    EXPECT_FALSE(copy->ctrlMapView);
    EXPECT_EQ(copy->action, nullptr);
    EXPECT_TRUE(InPlayerSet(copy));
    // The body is built from the look with the engine's fixed trailing values.
    const sim::Entry* built = sim::LastEntry("CRole::CreateByLook");
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->args[0].AsInt(), 4);
    EXPECT_EQ(built->args[1].AsInt(), 1);
    EXPECT_EQ(built->args[2].AsInt(), 0);
    EXPECT_EQ(built->args[3].AsInt(), 0);
    // The script must see the same id as a positive number, although it lies above 2^31.
    EXPECT_TRUE(Run("assert(hero:GetId() == 4002000002)").ok);
}

TEST_F(RoleTest, QueryHeroTwiceGivesTheSamePuppet) {
    sim::SetupHero(DressedHero());
    // The second query finds the puppet through the id remembered by the first. rawequal demands
    // the very same userdata, so scripts can compare puppets directly, and the single AddRole
    // entry shows that no second role was built and dropped.
    LuaResult r =
        Run("local a = rs:QueryHero()\n"
            "assert(rs:GetLuaCreatePlayerAmount() == 1)\n"
            "local b = rs:QueryHero()\n"
            "assert(rawequal(a, b))\n"
            "assert(rs:GetLuaCreatePlayerAmount() == 1)");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(sim::CountEntries("PlayerSet::AddRole"), 1u);
}

// Ids the hero's copy and the groom's copy get, in the two orders.
TEST_F(RoleTest, HeroWhoIsTheGroomSharesTheHerosPuppetOnlyWhenCopiedFirst) {
    struct Case {
        const char* script;
        bool shared;
    } cases[] = {
        {"a = rs:QueryHero(); b = rs:QueryGroomPlayer()", true},
        {"b = rs:QueryGroomPlayer(); a = rs:QueryHero()", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Each case needs a new set, because a set keeps the hero and groom ids even after its
        // puppets are released. An old id would make the next query look for a puppet that is
        // gone.
        roleSet->ReleasePuppets();
        delete roleSet;
        roleSet = new LuaRoleSet;
        // The global must point at the new set before a script runs, since the one it named was
        // just deleted.
        ClassBinder<LuaRoleSet>::Push(L, roleSet, false);
        lua_setglobal(L, "rs");

        sim::HeroSetup hero = DressedHero();
        hero.groom = true;
        hero.groomId = 600;
        sim::SetupHero(hero);
        // The groom's role stays in the world between the cases, so it is added only once; a
        // second role with id 600 would blur the lookup.
        if (role::GetPlayerSet()->QueryRole(600, false) == nullptr) {
            sim::AddWorldRole(600, "Groom", sim::kOtherPlayerRoleKind, C3_POS{1, 2});
        }

        LuaResult r = Run(c.script);
        ASSERT_TRUE(r.ok) << r.message;
        LuaPlayer* heroCopy = Puppet("a");
        LuaPlayer* groomCopy = Puppet("b");
        ASSERT_NE(heroCopy, nullptr);
        ASSERT_NE(groomCopy, nullptr);
        // With the hero copied first, the groom query sees that the hero is the groom and hands
        // out that puppet, named "Hero". In the other order role 600 is copied as "Groom", and the
        // later hero query still makes its own, which gives two ids.
        EXPECT_EQ(heroCopy == groomCopy, c.shared);
        EXPECT_STREQ(static_cast<CRole*>(groomCopy)->GetName(), c.shared ? "Hero" : "Groom");
        EXPECT_EQ(roleSet->createdIds.size(), c.shared ? 1u : 2u);
        // The groom id is remembered in both cases, shared or not, so that a later query finds the
        // right puppet.
        EXPECT_EQ(roleSet->groomPuppetId, groomCopy->GetID());
        // Asked again, the same puppet answers.
        EXPECT_TRUE(Run("assert(rawequal(rs:QueryGroomPlayer(), b))").ok);
    }
}

TEST_F(RoleTest, TeamMemberNeedsTwoEntriesAndSkipsTheHero) {
    // With 0 or 1 entries there is no mate to copy: the query returns nothing and files a report
    // with the number of entries. Two entries are the least that gives a puppet.
    struct Case {
        int entries;
        bool copied;
    } cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        sim::ClearJournal();
        // A mate remembered from an earlier case would be returned without a look at the team, so
        // each case gets a new set.
        delete roleSet;
        roleSet = new LuaRoleSet;
        ClassBinder<LuaRoleSet>::Push(L, roleSet, false);
        lua_setglobal(L, "rs");

        sim::HeroSetup hero = DressedHero();
        // The hero's own entry comes first; the mate is the second.
        if (c.entries >= 1) hero.team.push_back(sim::TeamMember("Hero", hero.id));
        // The mate's entry has the id of role 801, which has to exist in the world for the copy to
        // be made.
        if (c.entries >= 2) hero.team.push_back(sim::TeamMember("Mate", 801));
        sim::SetupHero(hero);
        if (role::GetPlayerSet()->QueryRole(801, false) == nullptr) {
            sim::AddWorldRole(801, "Mate", sim::kOtherPlayerRoleKind, C3_POS{5, 6});
        }

        // The first call counts the results and the second stores the puppet in m, which becomes
        // nil when nothing is returned.
        LuaResult r = Run("n = select('#', rs:QueryTeamMember()); m = rs:QueryTeamMember()");
        ASSERT_TRUE(r.ok) << r.message;
        lua_getglobal(L, "n");
        EXPECT_EQ(lua_tointeger(L, -1), c.copied ? 1 : 0);
        lua_pop(L, 1);
        const sim::Entry* report = sim::LastEntry("Report");
        if (c.copied) {
            ASSERT_NE(Puppet("m"), nullptr);
            EXPECT_STREQ(static_cast<CRole*>(Puppet("m"))->GetName(), "Mate");
            EXPECT_EQ(report, nullptr);
        } else {
            ASSERT_NE(report, nullptr);
            EXPECT_EQ(report->args[0].s, "error TeamMember");
            EXPECT_EQ(report->args[1]["amount"].AsInt(), c.entries);
        }
    }
}

TEST_F(RoleTest, AddPlayerBuildsARoleFromLookCellAndName) {
    host->SetDebugEnabled(true);
    // Without a fifth argument the puppet gets the next free id; with one it takes that id, up to
    // the largest 32-bit value. Six arguments still make a puppet, but with id 0 and a report. The
    // sex follows the look as a C++ remainder by 2 would: 3 gives 1, 12 gives 0 and -3 gives -1.
    struct Case {
        const char* call;
        int32_t look;
        int32_t sex;
        uint32_t id;
        bool countReport;
    } cases[] = {
        {"rs:AddPlayer(3, 10, 20, 'Ann')", 3, 1, kFirstPuppetId, false},
        {"rs:AddPlayer(3, 10, 20, 'Ann', 77)", 3, 1, 77, false},
        {"rs:AddPlayer(3, 10, 20, 'Ann', 4294967295)", 3, 1, 4294967295u, false},
        {"rs:AddPlayer(3, 10, 20, 'Ann', 77, 1)", 3, 1, 0, true},
        {"rs:AddPlayer(12, 10, 20, 'Ann', 78)", 12, 0, 78, false},
        {"rs:AddPlayer(-3, 10, 20, 'Ann', 79)", -3, -1, 79, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        sim::ClearJournal();
        LuaResult r = Run(std::string("p = ") + c.call);
        ASSERT_TRUE(r.ok) << r.message;
        LuaPlayer* puppet = Puppet("p");
        ASSERT_NE(puppet, nullptr);
        EXPECT_EQ(puppet->look, c.look);
        EXPECT_EQ(puppet->sex, c.sex);
        EXPECT_EQ(puppet->GetID(), c.id);
        EXPECT_EQ(puppet->roleKind, 1000);
        EXPECT_EQ(puppet->cellPos.x, 10);
        EXPECT_EQ(puppet->cellPos.y, 20);
        EXPECT_STREQ(static_cast<CRole*>(puppet)->GetName(), "Ann");
        // New ids go to the end of the list, so the last one belongs to the puppet just made, even
        // when it is 0.
        EXPECT_EQ(roleSet->createdIds.back(), c.id);
        EXPECT_TRUE(InPlayerSet(puppet));
        const sim::Entry* report = sim::LastEntry("Report");
        EXPECT_EQ(report != nullptr, c.countReport);
        if (report != nullptr) {
            EXPECT_EQ(report->args[0].s, "check param num exception, expect num = 4 or 5");
            EXPECT_EQ(report->args[1]["file_name"].kind, sim::Value::kText);
        }
    }
}

TEST_F(RoleTest, AddPlayerWithTooFewArgumentsMakesNothing) {
    // The name is missing here. The unchanged counts show that the arguments are checked before a
    // role is allocated or an id noted.
    size_t before = sim::LiveRoleAllocations();
    LuaResult r = Run("rs:AddPlayer(3, 10, 20)");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("'AddPlayer' (string expected, got no value)"), std::string::npos)
        << r.message;
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
    EXPECT_TRUE(roleSet->createdIds.empty());
}

TEST_F(RoleTest, FailedAllocationGivesNoResultAndLosesTheHeroId) {
    sim::SetupHero(DressedHero());
    sim::FailOperation("CRole::new");
    // The first query takes an id and then fails to allocate. The second finds that id remembered,
    // looks it up and gets nothing, so the hero is not tried again. AddPlayer is not affected and
    // returns its puppet.
    LuaResult r =
        Run("assert(select('#', rs:QueryHero()) == 0)\n"
            "assert(select('#', rs:QueryHero()) == 0)\n"
            "assert(select('#', rs:AddPlayer(3, 1, 1, 'x')) == 1)");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(roleSet->heroPuppetId, kFirstPuppetId);
    // Only the added player is remembered; the lost hero id is not.
    EXPECT_EQ(roleSet->createdIds.size(), 1u);
}

TEST_F(RoleTest, CreateViewOtherPlayerCopiesOtherPlayersButNotTheCouple) {
    // Of the four roles 902 is left out as the hero's groom and 904 for its kind 0, so 901 and 903
    // are copied. The set keeps no memory of copied sources: a second call copies the same two
    // again and brings the total to 4.
    sim::HeroSetup hero = DressedHero();
    hero.groomId = 902;
    sim::SetupHero(hero);
    sim::AddWorldRole(901, "Near", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    sim::AddWorldRole(902, "Groom", sim::kOtherPlayerRoleKind, C3_POS{2, 2});
    sim::AddWorldRole(903, "Far", sim::kOtherPlayerRoleKind, C3_POS{3, 3});
    sim::AddWorldRole(904, "Npc", 0, C3_POS{4, 4});
    LuaResult r =
        Run("assert(rs:CreateViewOtherPlayer() == 2)\n"
            "assert(rs:GetLuaCreatePlayerAmount() == 2)\n"
            // The copies are puppets (kind 1000) and are not copied again.
            "assert(rs:CreateViewOtherPlayer() == 2)\n"
            "assert(rs:GetLuaCreatePlayerAmount() == 4)");
    EXPECT_TRUE(r.ok) << r.message;
    // A multiset, because each name is expected twice and the order of the copies does not matter.
    std::multiset<std::string> names;
    for (uint32_t id : roleSet->createdIds) {
        names.insert(role::GetPlayerSet()->QueryRole(id, false)->GetName());
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"Far", "Far", "Near", "Near"}));
}

TEST_F(RoleTest, ScatterMovesPuppetsExceptTheCoupleWithinTheRanges) {
    sim::SetCellSize(1, 1);  // cells are world points: the offsets are visible
    sim::HeroSetup hero = DressedHero();
    // The bride is queried first, so her copy is among the created puppets, at index 0. Nine
    // puppets exist, but only the eight from the loop may move.
    hero.brideId = 950;
    sim::SetupHero(hero);
    sim::AddWorldRole(950, "Bride", sim::kOtherPlayerRoleKind, C3_POS{50, 50});
    ASSERT_TRUE(Run("bride = rs:QueryBridePlayer()\n"
                    "for i = 1, 8 do rs:AddPlayer(1, 100, 100, 'p' .. i) end")
                    .ok);
    LuaPlayer* bride = Puppet("bride");
    ASSERT_NE(bride, nullptr);

    // A range r allows offsets up to |r| - 1 in both directions: 5 gives -4 to 4, and 3 gives -2
    // to 2.
    struct Case {
        int xRange;
        int yRange;
        int limitX;  // largest |offset| allowed
        int limitY;
    } cases[] = {
        {5, 5, 4, 4}, {-5, 3, 4, 2},  // a negative range acts as its absolute value
        {0, 5, 0, 4},                 // a range of 0 gives the offset 0 on that axis
        {5, 0, 4, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xRange << ", " << c.yRange);
        std::string call = "n = rs:SetViewPlayerPosExceptGroomAndBride(0, " +
                           std::to_string(c.xRange) + ", " + std::to_string(c.yRange) + ", 0)";
        LuaResult r = Run(call);
        ASSERT_TRUE(r.ok) << r.message;
        lua_getglobal(L, "n");
        // The result is the number of puppets moved; the bride is passed over and not counted.
        EXPECT_EQ(lua_tointeger(L, -1), 8);
        lua_pop(L, 1);
        int spreadX = 0;
        int spreadY = 0;
        for (uint32_t id : roleSet->createdIds) {
            const CRole* puppet = role::GetPlayerSet()->QueryRole(id, false);
            if (puppet == bride) continue;
            // The puppets start at (100, 100), so a small coordinate proves that the call moved
            // them, and that the offset is not added to their old place.
            EXPECT_LE(std::abs(puppet->cellPos.x), c.limitX);
            EXPECT_LE(std::abs(puppet->cellPos.y), c.limitY);
            spreadX = std::max(spreadX, std::abs(puppet->cellPos.x));
            spreadY = std::max(spreadY, std::abs(puppet->cellPos.y));
        }
        // Eight puppets do not all land on the origin of a nonzero range.
        EXPECT_EQ(spreadX > 0, c.limitX > 0);
        EXPECT_EQ(spreadY > 0, c.limitY > 0);
        // The bride's copy keeps the cell of her world role through all the cases.
        EXPECT_EQ(bride->cellPos.x, 50);
        EXPECT_EQ(bride->cellPos.y, 50);
    }
}

TEST_F(RoleTest, ScatterReseedsFromTheClockAndChecksItsFirstIndex) {
    sim::SetCellSize(1, 1);
    ASSERT_TRUE(Run("for i = 1, 4 do rs:AddPlayer(1, 100, 100, 'p' .. i) end").ok);
    // Lists the cells in order of creation, so that equal indexes in two lists mean the same
    // puppet.
    auto positions = [this] {
        std::vector<std::pair<int, int>> cells;
        for (uint32_t id : roleSet->createdIds) {
            const CRole* puppet = role::GetPlayerSet()->QueryRole(id, false);
            cells.emplace_back(puppet->cellPos.x, puppet->cellPos.y);
        }
        return cells;
    };
    ASSERT_TRUE(Run("rs:SetViewPlayerPosExceptGroomAndBride(0, 50, 50, 0)").ok);
    auto first = positions();
    // Between the two calls the clock does not move, so the seed is the same and the same offsets
    // come out. Scripts cannot count on a new scatter within one millisecond.
    ASSERT_TRUE(Run("rs:SetViewPlayerPosExceptGroomAndBride(0, 50, 50, 0)").ok);
    EXPECT_EQ(positions(), first);  // the same millisecond scatters identically

    // Four puppets have the indexes 0 to 3. The indexes 4 and -1 are outside and return nothing
    // without moving a puppet, while 3 starts at the last one and moves just that.
    LuaResult r =
        Run("assert(select('#', rs:SetViewPlayerPosExceptGroomAndBride(0, 5, 5, 4)) == 0)\n"
            "assert(select('#', rs:SetViewPlayerPosExceptGroomAndBride(0, 5, 5, -1)) == 0)\n"
            "assert(rs:SetViewPlayerPosExceptGroomAndBride(0, 5, 5, 3) == 1)");
    EXPECT_TRUE(r.ok) << r.message;
    // Only the last puppet moved in the last call.
    auto last = positions();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(last[i], first[i]);
}

TEST_F(RoleTest, GetPlayerAndCreatPlayerById) {
    // The id lies above 2^31 and, like those of the puppets, has to pass between Lua and the
    // engine without turning negative.
    CRole* world = sim::AddWorldRole(4100000000u, "Far", sim::kOtherPlayerRoleKind, C3_POS{3, 4});
    // GetPlayer answers an unknown id with one nil, whereas CreatPlayerById returns no value at
    // all. The latter makes a new copy at each call, so c1 and c2 differ, and with Ann the set has
    // made 3 puppets.
    LuaResult r =
        Run("p = rs:AddPlayer(2, 1, 1, 'Ann')\n"
            "assert(rawequal(rs:GetPlayer(p:GetId()), p))\n"
            // A role of the game is not a puppet: no LuaPlayer for it.
            "assert(rs:GetPlayer(4100000000) == nil)\n"
            "assert(select('#', rs:GetPlayer(12345)) == 1 and rs:GetPlayer(12345) == nil)\n"
            "c1 = rs:CreatPlayerById(4100000000)\n"
            "c2 = rs:CreatPlayerById(4100000000)\n"
            "assert(c1 and c2 and not rawequal(c1, c2))\n"
            "assert(c1:GetName() == 'Far' and c1:GetId() ~= 4100000000)\n"
            "assert(select('#', rs:CreatPlayerById(12345)) == 0)\n"
            "assert(rs:GetLuaCreatePlayerAmount() == 3)");
    EXPECT_TRUE(r.ok) << r.message;
    // Clearing this flag hides the puppet from GetPlayer only: p still answers GetId in the same
    // line.
    Puppet("p")->scriptAccessible = false;
    EXPECT_TRUE(Run("assert(rs:GetPlayer(p:GetId()) == nil)").ok);
    // Copying leaves the source role where it stood.
    EXPECT_EQ(world->cellPos.x, 3);
}

TEST_F(RoleTest, RealPlayerSaySpeaksThroughTheRoleOfTheGame) {
    sim::AddWorldRole(901, "Near", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    // Four arguments are too few: nothing is said and the last argument comes back. An unknown
    // role gives no result. Only the third call speaks; its sixth argument is ignored by the
    // engine calls but is what the script gets back.
    LuaResult r =
        Run("assert(rs:RealPlayerSay(901, 'hi', 3, 4) == 4)\n"
            "assert(select('#', rs:RealPlayerSay(999, 'hi', 3, 4, 5)) == 0)\n"
            "assert(rs:RealPlayerSay(901, 'hi', 3, 4, 5, 6) == 6)");
    EXPECT_TRUE(r.ok) << r.message;
    auto spoken = Entries({"CRole::SetSayPos", "CRole::Say"});
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[0]->target, "role:901");
    // The position is taken from arguments 4 and 5 and is set before the role speaks.
    EXPECT_EQ(spoken[0]->args[0].AsInt(), 4);
    EXPECT_EQ(spoken[0]->args[1].AsInt(), 5);
    EXPECT_EQ(spoken[1]->args[0].s, "hi");
    EXPECT_EQ(spoken[1]->args[1].AsInt(), 3);
    EXPECT_DOUBLE_EQ(spoken[1]->args[2].AsDouble(), 1.0);
}

TEST_F(RoleTest, ReleasePuppetsDestroysEveryPuppetMade) {
    sim::HeroSetup hero = DressedHero();
    hero.mateName = "Mate";
    sim::SetupHero(hero);
    sim::AddWorldRole(801, "Mate", sim::kOtherPlayerRoleKind, C3_POS{5, 6});
    size_t before = sim::LiveRoleAllocations();
    // Four puppets arise: the hero, his mate, 'x' and one more copy of the mate, whose world role
    // is an ordinary other player to CreateViewOtherPlayer.
    ASSERT_TRUE(Run("h = rs:QueryHero(); m = rs:QueryHeroMate()\n"
                    "rs:AddPlayer(1, 1, 1, 'x'); rs:CreateViewOtherPlayer()")
                    .ok);
    EXPECT_EQ(roleSet->createdIds.size(), 4u);
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 4);
    roleSet->ReleasePuppets();
    // Releasing frees the puppets themselves and does not just forget their ids.
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
    EXPECT_TRUE(roleSet->createdIds.empty());
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), 1u);  // the mate's real role
    // The remembered ids stay, but find nothing now.
    LuaResult r =
        Run("assert(select('#', rs:QueryHero()) == 0)\n"
            "assert(select('#', rs:QueryHeroMate()) == 0)\n"
            "local ok, message = pcall(h.GetId, h)\n"
            "assert(not ok and message:find('LuaPlayer object has been deleted'), message)");
    EXPECT_TRUE(r.ok) << r.message;
}

// A role set that a script makes with "new" belongs to Lua: when the
// collector takes it, the puppets it made leave the role container with it.
TEST_F(RoleTest, CollectedScriptRoleSetRemovesItsPuppets) {
    sim::HeroSetup hero = DressedHero();
    sim::SetupHero(hero);
    sim::AddWorldRole(901, "Near", sim::kOtherPlayerRoleKind, C3_POS{1, 1});
    const size_t before = sim::LiveRoleAllocations();
    // The container already lists the world role "Near", so later sizes are compared with this
    // count.
    const size_t listed = role::GetPlayerSet()->roles.size();
    // The first set makes four puppets: Ann, the hero's copy and two copies of role 901. The loop
    // adds fifty sets with one puppet each, which gives the 54 expected below.
    LuaResult r =
        Run("local own = LuaRoleSet:new()\n"
            "held = own:AddPlayer(1, 2, 3, 'Ann')\n"
            "own:QueryHero(); own:CreatPlayerById(901)\n"
            "assert(own:CreateViewOtherPlayer() == 1)\n"
            "assert(own:GetLuaCreatePlayerAmount() == 4)\n"
            "for i = 1, 50 do LuaRoleSet:new():AddPlayer(1, i, i, 'x' .. i) end");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed + 54);
    EXPECT_EQ(sim::LiveRoleAllocations(), before + 54);

    // No script variable refers to the sets once the chunk has ended, so all of them can be
    // collected.
    ASSERT_TRUE(Run("collectgarbage(); collectgarbage()").ok);
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed);
    EXPECT_EQ(sim::LiveRoleAllocations(), before);
    // A puppet the script still holds is a stale handle now, not a dangling one.
    r =
        Run("local ok, message = pcall(held.GetId, held)\n"
            "assert(not ok and message:find('LuaPlayer object has been deleted'), message)");
    EXPECT_TRUE(r.ok) << r.message;
    // The library-owned set of the fixture is not touched by the collector.
    ASSERT_TRUE(Run("keep = rs:AddPlayer(1, 1, 1, 'Bob'); collectgarbage()").ok);
    EXPECT_EQ(role::GetPlayerSet()->roles.size(), listed + 1);
}

TEST_F(RoleTest, HiddenAndMapViewQuestionsLookAtNamedFlaggedPuppets) {
    ASSERT_TRUE(Run("a = rs:AddPlayer(1, 1, 1, 'Ann'); b = rs:AddPlayer(1, 1, 1, 'Bob')").ok);
    // A name alone is not enough: Ann exists here but is not hidden yet.
    EXPECT_FALSE(roleSet->HasHiddenRole("Ann"));
    ASSERT_TRUE(Run("a:SetHide(1); b:SetCtrlMapView(1)").ok);
    // The two flags are separate: hiding Ann does not make her a map view role, and Bob's map view
    // does not hide him. A null name matches nobody, even while flagged puppets exist.
    EXPECT_TRUE(roleSet->HasHiddenRole("Ann"));
    EXPECT_FALSE(roleSet->HasHiddenRole("Bob"));
    EXPECT_FALSE(roleSet->HasHiddenRole(nullptr));
    EXPECT_TRUE(roleSet->HasCtrlMapViewRole("Bob"));
    EXPECT_FALSE(roleSet->HasCtrlMapViewRole("Ann"));
    EXPECT_FALSE(roleSet->HasCtrlMapViewRole(nullptr));
}

}  // namespace
