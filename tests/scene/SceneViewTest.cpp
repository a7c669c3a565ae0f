// The scene's view and camera commands called from Lua: moving the view and
// giving it back to the hero, display flags, map marks, the role-set message
// and the game interface's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/ClassBinder.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldMap.h"
#include "engine/sim/WorldRoles.h"
#include "scene/LuaSceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

// The simulated map's cells are 64 x 32 pixels; the hero stands on (10, 20),
// world position (640, 640).
constexpr int kHeroCellX = 10;
// A cell's world position is (x * 64, y * 32), so 10 * 64 = 640 and 20 * 32 = 640. A centred view
// starts 512 to the left of that point and 384 above it, which is where the differences in the
// expected values come from.
constexpr int kHeroCellY = 20;

class SceneViewTest : public WorldTest {
protected:
    // The hero has to exist before a command centres on him. The journal is cleared last, so that
    // entries made by the set-up can't upset the tests that expect it to be empty.
    void SetUp() override {
        WorldTest::SetUp();
        sim::HeroSetup hero;
        hero.id = 1;
        hero.name = "Hero";
        hero.cell = C3_POS{kHeroCellX, kHeroCellY};
        sim::SetupHero(hero);
        Expose("scene", &scene);
        sim::ClearJournal();
    }

    // A failure here ends only the helper; the checks after the call still run.
    void Run(const std::string& code) {
        LuaResult result = RunLua(L, code);
        ASSERT_TRUE(result.ok) << result.message;
    }

    // The last view move as (x, y, a, b, c).
    std::vector<int64_t> LastViewPos() {
        // When the view has not moved there is no entry, and the empty result makes a comparison
        // fail with a readable message instead of reading through a null pointer.
        const sim::Entry* entry = sim::LastEntry("CGameMap::SetViewPos");
        std::vector<int64_t> values;
        if (entry == nullptr) return values;
        for (const sim::Value& value : entry->args)
            values.push_back(value.AsInt());
        return values;
    }
    // The matching helper for the hero's view cell: the cell's x and y, then the three further
    // values of the call.
    std::vector<int64_t> LastViewCell() {
        const sim::Entry* entry = sim::LastEntry("Hero::SetViewCell");
        std::vector<int64_t> values;
        if (entry == nullptr) return values;
        for (const sim::Value& value : entry->args)
            values.push_back(value.AsInt());
        return values;
    }

    LuaSceneScript scene;
};

TEST_F(SceneViewTest, TakingTheCameraAndGivingItBackCentresTheHerosCell) {
    // Taking the camera only sets the flag; the view stays where it is until a command moves it.
    Run("scene:SetCtrlView(1)");
    EXPECT_TRUE(scene.GetCtrlView());
    EXPECT_EQ(sim::CountEntries("CGameMap::SetViewPos"), 0u);

    Run("scene:SetCtrlView(0)");
    EXPECT_FALSE(scene.GetCtrlView());
    // The view starts at (128, 256). The third value is 1 when the camera is given back and 0 when
    // SetViewPosition or SetViewPosByCell moves the view; for the view cell it is 0 in both cases.
    EXPECT_EQ(LastViewPos(), (std::vector<int64_t>{640 - 512, 640 - 384, 1, 1, 0}));
    EXPECT_EQ(LastViewCell(), (std::vector<int64_t>{kHeroCellX, kHeroCellY, 0, 1, 0}));

    // Already given back: only the flag is stored.
    sim::ClearJournal();
    Run("scene:SetCtrlView(0)");
    EXPECT_TRUE(sim::JournalEntries().empty());
}

TEST_F(SceneViewTest, CleanUpGivesTheCameraBackLikeSetCtrlViewZero) {
    // Giving back depends on the flag: a scene that never took the camera must not move the view
    // when it is cleaned up.
    scene.GiveViewBack();  // never taken: nothing moves
    EXPECT_TRUE(sim::JournalEntries().empty());

    // In Lua, 0/0 is a float division that gives NaN, not an error. NaN is not equal to 0, so the
    // camera counts as taken.
    Run("scene:SetCtrlView(0/0)");  // NaN counts as true
    EXPECT_TRUE(scene.GetCtrlView());
    scene.GiveViewBack();
    EXPECT_FALSE(scene.GetCtrlView());
    EXPECT_EQ(LastViewPos(), (std::vector<int64_t>{640 - 512, 640 - 384, 1, 1, 0}));
    EXPECT_EQ(LastViewCell(), (std::vector<int64_t>{kHeroCellX, kHeroCellY, 0, 1, 0}));
}

TEST_F(SceneViewTest, SetViewPositionCentresTheHeroMovedByACellOffset) {
    Run("scene:SetViewPosition(0, 0)");
    EXPECT_EQ(LastViewPos(), (std::vector<int64_t>{640 - 512, 640 - 384, 0, 1, 0}));
    EXPECT_EQ(LastViewCell(), (std::vector<int64_t>{kHeroCellX, kHeroCellY, 0, 1, 0}));

    // Numbers are truncated toward zero: (2.9, -1.5) is the offset (2, -1).
    Run("scene:SetViewPosition(2.9, -1.5)");
    EXPECT_EQ(LastViewPos(), (std::vector<int64_t>{640 - 512 + 128, 640 - 384 - 32, 0, 1, 0}));
    // The offset (2, -1) turns cell (10, 20) into (12, 19). In pixels this is 2 * 64 = 128 to the
    // right and 32 up, the same shift as in the view position above.
    EXPECT_EQ(LastViewCell(), (std::vector<int64_t>{kHeroCellX + 2, kHeroCellY - 1, 0, 1, 0}));
    EXPECT_FALSE(scene.GetCtrlView());  // moving does not take the camera
}

TEST_F(SceneViewTest, SetViewPosByCellCentresTheCell) {
    Run("scene:SetViewPosByCell(5, 6)");
    // The cell is absolute here, not an offset from the hero. Cell (5, 6) lies at (320, 192), so
    // the view starts at (-192, -192): negative positions are passed on without clamping.
    EXPECT_EQ(LastViewPos(), (std::vector<int64_t>{320 - 512, 192 - 384, 0, 1, 0}));
    EXPECT_EQ(LastViewCell(), (std::vector<int64_t>{5, 6, 0, 1, 0}));
}

TEST_F(SceneViewTest, WrongCountsMoveNothing) {
    host->SetDebugEnabled(true);
    // A wrong count is no Lua error, so each chunk runs to its end and all six commands get their
    // turn.
    Run("scene:SetViewPosition(1) scene:SetViewPosByCell(1, 2, 3) scene:SetCtrlView()");
    Run("scene:SetCameraScale(1, 2) scene:SetMapMark(1, 2) scene:GetMarryLines(0)");
    EXPECT_EQ(sim::CountEntries("CGameMap::SetViewPos"), 0u);
    EXPECT_EQ(sim::CountEntries("GameInterface::SetCameraScale"), 0u);
    EXPECT_EQ(sim::CountEntries("CGameMap::MapMarkOn"), 0u);
    EXPECT_EQ(sim::CountEntries("GameInterface::GetMarryLine"), 0u);
    const std::string log = DebugLog();
    // The log collects the reports of all six calls, so each search shows only that some command
    // expected that count.
    EXPECT_NE(log.find("expect num = 2"), std::string::npos);
    EXPECT_NE(log.find("expect num = 1"), std::string::npos);
    EXPECT_NE(log.find("expect num = 3"), std::string::npos);
}

TEST_F(SceneViewTest, HiddenNpcTypesHoldEachTypeOnce) {
    // A last argument of 0 hides a type. The repeated 7 adds nothing, and the list keeps the order
    // in which the types were first hidden.
    Run("scene:SetShowNpcType(7, 0) scene:SetShowNpcType(7, 0) scene:SetShowNpcType(9, 0)");
    EXPECT_EQ(scene.hiddenNpcTypes, (std::vector<uint32_t>{7, 9}));
    EXPECT_TRUE(scene.IsNpcTypeHidden(7));
    // Because a type is held only once, a single call that shows it is enough to bring it back.
    Run("scene:SetShowNpcType(7, 1)");
    EXPECT_EQ(scene.hiddenNpcTypes, (std::vector<uint32_t>{9}));
    EXPECT_FALSE(scene.IsNpcTypeHidden(7));
    Run("scene:SetShowNpcType(7, 1)");    // not there: nothing to remove
    Run("scene:SetShowNpcType(9, 0/0)");  // NaN shows
    EXPECT_TRUE(scene.hiddenNpcTypes.empty());
}

TEST_F(SceneViewTest, DisplayFlagsReadNumbers) {
    // The number is compared with zero without being truncated first, so 0.5 counts as true.
    Run("scene:SetHeroShow(0) scene:SetShowNpc(0.5)");
    EXPECT_FALSE(scene.GetHeroShow());
    EXPECT_TRUE(scene.GetShowNpc());
    // 'x' is no number and reads as 0 without raising an error, so the hero stays hidden and the
    // chunk goes on.
    Run("scene:SetHeroShow('x') scene:SetShowNpc('0')");  // '0' converts to 0
    EXPECT_FALSE(scene.GetHeroShow());
    EXPECT_FALSE(scene.GetShowNpc());
}

TEST_F(SceneViewTest, SetPosByIdNeedsTheRoleSet) {
    // No role set exists yet, so the call is dropped without a message; RoleSetQuery below creates
    // it.
    Run("scene:SetPosById(3, 2)");
    EXPECT_EQ(sim::CountEntries("MySendMessage"), 0u);

    Run("scene:RoleSetQuery()");
    ASSERT_NE(scene.roleSet, nullptr);
    Run("scene:SetPosById(3, 2)");
    const sim::Entry* sent = sim::LastEntry("MySendMessage");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->args[0].AsInt(), 4044);
    // The second argument goes into the upper 16 bits and the first into the lower ones: 2 * 65536
    // + 3 = 131075.
    EXPECT_EQ(sent->args[1].AsInt(), 2 * 65536 + 3);

    // Both halves keep their sign: a negative a fills the upper bits.
    Run("scene:SetPosById(5, -1)");
    // This is -65531: the upper half is all ones and the lower half holds the 5.
    EXPECT_EQ(sim::LastEntry("MySendMessage")->args[1].AsInt(), -65536 | 5);
    Run("scene:SetPosById(-1, 2)");
    // Here the first argument is negative. Extended to 32 bits, -1 has every bit set, so the 2 in
    // the upper half is lost.
    EXPECT_EQ(sim::LastEntry("MySendMessage")->args[1].AsInt(), -1);
}

TEST_F(SceneViewTest, MapMarksFollowTheFlag) {
    Run("scene:SetMapMark(3, 4, 1)");
    EXPECT_TRUE(sim::IsMapMarked(3, 4));
    Run("scene:SetMapMark(3, 4, 0)");
    EXPECT_FALSE(sim::IsMapMarked(3, 4));
    EXPECT_EQ(sim::CountEntries("CGameMap::MapMarkOff"), 1u);
}

TEST_F(SceneViewTest, GameInterfaceCallsPassTheirValues) {
    Run("scene:SetCameraScale(1, -2, 3) scene:ChangeSceneColor(5, 6)");
    // The script passes only 9; the second value, 1, is added by the command. The call reports one
    // result.
    Run("assert(select('#', scene:OpenQRCodeShop(9)) == 1)");
    const sim::Entry* scale = sim::LastEntry("GameInterface::SetCameraScale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->args[1].AsInt(), -2);
    EXPECT_EQ(scale->args[2].AsInt(), 3);
    const sim::Entry* color = sim::LastEntry("GameInterface::ChangeSceneColor");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->args[0].AsInt(), 5);
    EXPECT_EQ(color->args[1].AsInt(), 6);
    const sim::Entry* shop = sim::LastEntry("GameInterface::OpenQRCodeShop");
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(shop->args[0].AsInt(), 9);
    EXPECT_EQ(shop->args[1].AsInt(), 1);
}

TEST_F(SceneViewTest, MarryLinesAskTheOperationOfTheirKind) {
    sim::SetMarryLine(1, "plain line");
    sim::SetMarryLineAlt(1, "other line");
    // The first argument picks the operation, 0 for the plain one and 1 for the other; the second
    // is the line's number.
    Run("assert(scene:GetMarryLines(0, 1) == 'plain line')");
    Run("assert(scene:GetMarryLines(1, 1) == 'other line')");
    Run("assert(scene:GetMarryLines(0, 2) == '')");
    EXPECT_EQ(sim::CountEntries("GameInterface::GetMarryLine"), 2u);
    EXPECT_EQ(sim::CountEntries("GameInterface::GetMarryLineAlt"), 1u);
}

TEST_F(SceneViewTest, TheMapDocumentIdIsNonNegative) {
    Run("assert(scene:GetMapIDDoc() == 1000)");
    // 4000000000 is above 2147483647, the largest signed 32-bit number. Handled as signed it would
    // reach Lua as -294967296.
    sim::SetMapDocId(4000000000u);
    Run("assert(scene:GetMapIDDoc('ignored') == 4000000000)");
}

class RunningSceneViewTest : public SceneTest {};

TEST_F(RunningSceneViewTest, TheEndOfASceneThatTookTheCameraGivesItBack) {
    // This fixture does not share the set-up of SceneViewTest, so the hero is placed here, before
    // the script starts. His cell is where the view must go back to.
    sim::HeroSetup hero;
    hero.cell = C3_POS{kHeroCellX, kHeroCellY};
    sim::SetupHero(hero);
    LuaSceneScript* scene = Start("camera.lua",
                                  "local scene = GetScene()\n"
                                  "scene:SetCtrlView(1)\n"
                                  "scene:SetViewPosByCell(1, 2)\n"
                                  "scene:WaitMilSec(100)\n");
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(host->IsCtrlView());
    // The wait ends and the main line returns. The next frame deletes the scene, so from then on
    // only the host and the journal may be read, not `scene`.
    Frame(100);
    Frame(0);  // clean-up and deletion
    ASSERT_TRUE(host->scenes.empty());
    const sim::Entry* view = sim::LastEntry("CGameMap::SetViewPos");
    ASSERT_NE(view, nullptr);
    // The script had moved the view to cell (1, 2), which starts at 64 - 512 = -448. Finding 128
    // as the last x shows that the move back to the hero came afterwards.
    EXPECT_EQ(view->args[0].AsInt(), 640 - 512);
    EXPECT_EQ(view->args[1].AsInt(), 640 - 384);
    EXPECT_EQ(view->args[2].AsInt(), 1);
    EXPECT_EQ(sim::LastEntry("Hero::SetViewCell")->args[0].AsInt(), kHeroCellX);
}

}  // namespace
