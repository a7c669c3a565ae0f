#include <gtest/gtest.h>

#include <algorithm>

#include "engine/MapModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"
#include "engine/sim/WorldMap.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaMapObjAction.h"
#include "map_objects/MapObjCommon.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"
#include "tests/map_objects/MapTestUtil.h"

namespace {

class MapObjectsTest : public WorldTest {
protected:
    void SetUp() override { WorldTest::SetUp(); }
    LuaResult Run(const std::string& code) { return RunLua(L, code); }

    // The layer owns objects made by the Create functions, so the global is only a reference to
    // them and must not be used after the layer lets go.
    template <class T>
    void SetGlobal(const char* name, T* object) {
        ClassBinder<T>::Push(L, object, false);
        lua_setglobal(L, name);
    }

    static CMapLayer* Layer() { return map::GetActiveMap()->GetLayer(); }
    // Dereferences the list pointer, so call it only while a terrain list is present.
    static std::vector<TerrainObjRecord*>& Terrain() {
        return *map::GetActiveMap()->GetTerrainObjList();
    }
    static bool OnLayer(const IMapObj* object) { return Layer()->Contains(object); }

    C3_POS cell{5, 6};
};

TEST_F(MapObjectsTest, LookupKeyReplacesTheLastDigitOfTheSumByTheDirection) {
    const struct {
        // The key is (dataId + direction) / 10 * 10 + direction, the sum is the plain total. For
        // 1239 and 9 the sum 1248 carries into the tens, so the key is 1240 + 9 = 1249.
        uint32_t dataId;
        uint32_t direction;
        uint32_t key;
        uint32_t sum;
    } cases[] = {
        {1230, 3, 1233, 1233},
        {1235, 3, 1233, 1238},
        {1239, 9, 1249, 1248},
        {0, 0, 0, 0},
        // A negative sum divides toward zero: -13 / 10 = -1.
        {static_cast<uint32_t>(-16), 3, static_cast<uint32_t>(-7), static_cast<uint32_t>(-13)},
    };
    for (const auto& c : cases) {
        mapobj::LookupKeys keys = mapobj::MakeLookupKeys(c.dataId, c.direction);
        EXPECT_EQ(keys.key, c.key) << c.dataId << "+" << c.direction;
        EXPECT_EQ(keys.sum, c.sum) << c.dataId << "+" << c.direction;
    }
}

TEST_F(MapObjectsTest, KindTwoTriesTheKeyFirstThenTheSumWithTheDirection) {
    const struct {
        // The search asks for (key, 0), then for (sum, direction). With 1235 and direction 3 that
        // means (1233, 0) and (1238, 3); the same keys with the directions swapped find nothing,
        // nor does the raw id 1235.
        uint32_t dataId;
        uint32_t storedKey;
        uint32_t storedDirection;
        bool found;
    } cases[] = {
        {1230, 1233, 0, true},  {1230, 1233, 3, true},  {1235, 1233, 0, true},
        {1235, 1238, 3, true},  {1235, 1235, 3, false}, {1235, 1238, 0, false},
        {1235, 1233, 3, false},
    };
    for (const auto& c : cases) {
        // Without a fresh world the record stored for an earlier case could satisfy this one.
        sim::ResetWorld();
        sim::AddMergeObjDirData(c.storedKey, c.storedDirection,
                                MergeDirData(1237, 21, 22, "map/tower.pmo"));
        Lua3DMapMergeObj* object = CreateMergeObj(2, c.dataId, 50, &cell, 3);
        EXPECT_EQ(object != nullptr, c.found)
            << c.dataId << " stored at (" << c.storedKey << ", " << c.storedDirection << ")";
        if (object == nullptr) {
            EXPECT_TRUE(Layer()->Objects().empty());
            EXPECT_TRUE(Terrain().empty());
            continue;
        }
        ASSERT_EQ(Terrain().size(), 1u);
        // The record describes the data that was found, not the request: 1237 gives direction 7
        // although 3 was asked for.
        const TerrainObjRecord& record = *Terrain()[0];
        EXPECT_EQ(record.direction, 7u);  // the record's id, last digit
        EXPECT_EQ(record.dataId, 1237u);
        EXPECT_EQ(record.firstPair[0], 21u);
        EXPECT_EQ(record.firstPair[1], 22u);
        EXPECT_EQ(record.kind, 2u);
        // Compares addresses: the terrain record must point at the block inside the data set
        // rather than at a copy.
        const MergeObjDirData* data =
            role::GetRoleDataSet()->QueryMergeObjDataByDir(c.storedKey, c.storedDirection);
        EXPECT_EQ(record.block, static_cast<const void*>(data->block));
        EXPECT_EQ(object->file, "map/tower.pmo");
    }
}

TEST_F(MapObjectsTest, MergedObjectIsPlacedWithItsRecord) {
    sim::AddMergeObjData(MergeData(100, 11, 12, "map/castle.pmo"));
    sim::ClearJournal();
    // The object id lies above INT32_MAX (2147483647), so a signed conversion on the way would
    // show. Kind 1 finds its data under the plain id 100 even with direction 4, and the record's
    // direction stays 0.
    Lua3DMapMergeObj* object = CreateMergeObj(1, 100, 4000000123u, &cell, 4);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(OnLayer(object));
    EXPECT_EQ(object->cellPos.x, 5);
    EXPECT_EQ(object->cellPos.y, 6);
    EXPECT_EQ(object->file, "map/castle.pmo");
    EXPECT_EQ(LastMergeObjId, 4000000123u);
    const sim::Entry* load = sim::LastEntry("C2DMapTerrainObj::Load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->args[1].AsInt(), 0);
    EXPECT_EQ(load->args[2].AsInt(), 0);
    EXPECT_TRUE(sim::LastEntry("CMapLayer::AddMapObj")->args[0].AsInt());

    ASSERT_EQ(Terrain().size(), 1u);
    const TerrainObjRecord& record = *Terrain()[0];
    EXPECT_EQ(record.object, object);
    EXPECT_EQ(record.objectId, 4000000123u);
    EXPECT_EQ(record.dataId, 100u);
    EXPECT_EQ(record.direction, 0u);
    EXPECT_EQ(record.position.x, 5);
    EXPECT_EQ(record.position.y, 6);
    EXPECT_EQ(record.firstPair[0], 11u);
    EXPECT_EQ(record.firstPair[1], 12u);
    EXPECT_EQ(record.secondPair[0], 0u);
    EXPECT_EQ(record.secondPair[1], 0u);
    EXPECT_EQ(record.block,
              static_cast<const void*>(role::GetRoleDataSet()->QueryMergeObjData(100)->block));
    EXPECT_EQ(record.kind, 1u);
    EXPECT_TRUE(record.aniFile.empty());
    EXPECT_TRUE(record.aniSection.empty());
}

TEST_F(MapObjectsTest, SingleObjectRecordsTheDirectionOfItsData) {
    // 4560 + 2 = 4562: found under (4562, 0); the record's id ends in 7.
    sim::AddSingleObjData(4562, 0, SingleData(4567, "gate"));
    Lua3DMapSingleObj* object = CreateSingleObj(3, 4560, 9, &cell, 2);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(OnLayer(object));
    EXPECT_EQ(LastSingleObjId, 9u);
    EXPECT_EQ(object->aniFile, "ani\\CastleItem.ani");
    EXPECT_EQ(object->section, "gate");
    EXPECT_EQ(object->baseSize.x, 40);
    EXPECT_EQ(object->baseSize.y, 20);
    EXPECT_EQ(object->baseInfo.x, 3);
    EXPECT_EQ(object->baseInfo.y, 4);
    EXPECT_EQ(object->cellPos.x, 5);

    ASSERT_EQ(Terrain().size(), 1u);
    const TerrainObjRecord& record = *Terrain()[0];
    EXPECT_EQ(record.direction, 7u);
    EXPECT_EQ(record.dataId, 4567u);
    EXPECT_EQ(record.objectId, 9u);
    EXPECT_EQ(record.aniFile, "ani\\CastleItem.ani");
    EXPECT_EQ(record.aniSection, "gate");
    EXPECT_EQ(record.firstPair[0], 3u);
    EXPECT_EQ(record.firstPair[1], 4u);
    EXPECT_EQ(record.secondPair[0], 5u);
    EXPECT_EQ(record.secondPair[1], 6u);
    EXPECT_EQ(record.kind, 3u);
    EXPECT_EQ(record.object, object);
}

TEST_F(MapObjectsTest, FailedCreationsLeaveNothingBehind) {
    // Both classes have data under 100, so the calls below fail for the id or the kind alone.
    sim::AddMergeObjData(MergeData(100, 1, 2, "a.pmo"));
    sim::AddSingleObjData(100, 0, SingleData(100, "s"));
    EXPECT_EQ(CreateMergeObj(0, 101, 1, &cell, 0), nullptr);  // no data
    EXPECT_EQ(CreateMergeObj(3, 100, 2, &cell, 0), nullptr);  // not a merged kind
    EXPECT_EQ(CreateSingleObj(0, 100, 3, &cell, 0), nullptr);
    EXPECT_EQ(CreateSingleObj(3, 200, 4, &cell, 0), nullptr);
    // A refused creation must not become the latest id that GetID reports.
    EXPECT_EQ(LastMergeObjId, 0u);
    EXPECT_EQ(LastSingleObjId, 0u);

    // Without a layer nobody would own the object.
    sim::SetLayerPresent(false);
    // The same arguments succeed when a layer exists, so null here is due to the layer. It is put
    // back afterwards because its object list is read next.
    EXPECT_EQ(CreateMergeObj(0, 100, 5, &cell, 0), nullptr);
    EXPECT_EQ(CreateSingleObj(3, 100, 6, &cell, 0), nullptr);
    sim::SetLayerPresent(true);
    EXPECT_TRUE(Layer()->Objects().empty());
    EXPECT_TRUE(Terrain().empty());

    // Without a terrain list the object is still placed; its record is dropped.
    sim::SetTerrainListPresent(false);
    Lua3DMapMergeObj* object = CreateMergeObj(0, 100, 7, &cell, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(OnLayer(object));
}

TEST_F(MapObjectsTest, GetIdAnswersTheLatestCreationOfTheClass) {
    sim::AddMergeObjData(MergeData(100, 1, 2, "a.pmo"));
    sim::AddSingleObjData(100, 0, SingleData(100, "s"));
    // The id is kept per class, not per object: the first object, made with 10, answers 4000080011
    // once the second exists, and the single object's 12 does not disturb it. The large id must
    // reach Lua as a positive number.
    SetGlobal("first", CreateMergeObj(0, 100, 10, &cell, 0));
    SetGlobal("second", CreateMergeObj(0, 100, 4000080011u, &cell, 0));
    SetGlobal("single", CreateSingleObj(3, 100, 12, &cell, 0));
    LuaResult r =
        Run("assert(first:GetID() == 4000080011, first:GetID())\n"
            "assert(second:GetID('ignored', 1) == 4000080011)\n"
            "assert(single:GetID() == 12)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(MapObjectsTest, ScaleIsInPercentAndShowTruncates) {
    sim::AddMergeObjData(MergeData(100, 1, 2, "a.pmo"));
    Lua3DMapMergeObj* object = CreateMergeObj(0, 100, 1, &cell, 0);
    SetGlobal("obj", object);
    sim::ClearJournal();
    ASSERT_TRUE(Run("obj:SetScale(50, 50, 50)").ok);
    const sim::Entry* scale = sim::LastEntry("IMapObj::SetScale");
    ASSERT_NE(scale, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scale->args[i].AsDouble(), 0.5);
    // A string counts as 0 here instead of raising an error; a wrong count leaves the scale as it
    // was.
    ASSERT_TRUE(Run("obj:SetScale(100, 200, 'x')").ok);
    EXPECT_EQ(object->scale[0], 1.0f);
    EXPECT_EQ(object->scale[1], 2.0f);
    EXPECT_EQ(object->scale[2], 0.0f);
    ASSERT_TRUE(Run("obj:SetScale(10, 10)").ok);  // refused
    EXPECT_EQ(object->scale[0], 1.0f);

    const struct {
        const char* call;
        // The number is truncated toward zero and then any nonzero value shows the object: 0.9 and
        // -0.5 become 0, -3 stays nonzero. The order of the last two matters: the refused (1, 1)
        // leaves the 0 set by 'x'.
        uint8_t visible;
    } shows[] = {
        {"obj:SetShow(0.9)", 0}, {"obj:SetShow(2)", 1},   {"obj:SetShow(-0.5)", 0},
        {"obj:SetShow(-3)", 1},  {"obj:SetShow('x')", 0}, {"obj:SetShow(1, 1)", 0},
    };
    for (const auto& s : shows) {
        ASSERT_TRUE(Run(s.call).ok) << s.call;
        EXPECT_EQ(object->visible, s.visible) << s.call;
    }
}

TEST_F(MapObjectsTest, ShakeRunsFromProcessAndEndShakeResetsTheOffset) {
    sim::AddSingleObjData(100, 0, SingleData(100, "s"));
    Lua3DMapSingleObj* object = CreateSingleObj(3, 100, 1, &cell, 0);
    SetGlobal("obj", object);

    // Never shaken: EndShake changes nothing.
    sim::ClearJournal();
    ASSERT_TRUE(Run("obj:EndShake()").ok);
    EXPECT_EQ(object->action, nullptr);
    EXPECT_EQ(sim::CountEntries("IMapObj::SetOffset"), 0u);

    ASSERT_TRUE(Run("obj:BeginShake(6)").ok);
    // BeginShake creates the action on first use; Process then steps it by the clock. At 50 the
    // swing is to the right, at 150 downward.
    ASSERT_NE(object->action, nullptr);
    sim::SetTime(50);
    object->Process(nullptr);
    EXPECT_EQ(object->offset.x, 6);
    EXPECT_EQ(object->offset.y, 0);
    sim::SetTime(150);
    object->Process(nullptr);
    EXPECT_EQ(object->offset.x, 0);
    EXPECT_EQ(object->offset.y, 6);

    // A second BeginShake swings about the object's new place.
    object->SetCellPos(8, 9);
    ASSERT_TRUE(Run("obj:BeginShake(2)").ok);
    int wx = 0;
    int wy = 0;
    map::GetActiveMap()->Cell2World(8, 9, wx, wy);
    EXPECT_EQ(object->action->origin.x, wx);
    EXPECT_EQ(object->action->origin.y, wy);
    EXPECT_EQ(object->action->amplitude, 2);

    ASSERT_TRUE(Run("obj:EndShake()").ok);
    EXPECT_EQ(object->offset.x, 0);
    EXPECT_EQ(object->offset.y, 0);
    // At 250 a running shake would be in its rightward phase and give 2, so 0 proves that it has
    // ended.
    sim::SetTime(250);
    object->Process(nullptr);
    EXPECT_EQ(object->offset.x, 0);

    LuaResult r = Run("obj:BeginShake('far')");
    EXPECT_FALSE(r.ok);
    // Lua words the first argument of a method call as its "self".
    EXPECT_NE(r.message.find("'BeginShake'"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("number expected, got string"), std::string::npos) << r.message;
}

// Every deletion of the library is announced to the engine first: the shake
// record an object owns too.
TEST_F(MapObjectsTest, AnObjectsShakeRecordIsAnnouncedBeforeItIsDeleted) {
    sim::AddMergeObjData(MergeData(100, 1, 2, "a.pmo"));
    sim::AddSingleObjData(100, 0, SingleData(100, "s"));
    IMapObj* objects[] = {CreateMergeObj(0, 100, 1, &cell, 0),
                          CreateSingleObj(3, 100, 2, &cell, 0)};
    const LuaMapObjAction* actions[2] = {};
    SetGlobal("merged", static_cast<Lua3DMapMergeObj*>(objects[0]));
    SetGlobal("single", static_cast<Lua3DMapSingleObj*>(objects[1]));
    ASSERT_TRUE(Run("merged:BeginShake(3) single:BeginShake(4)").ok);
    actions[0] = static_cast<Lua3DMapMergeObj*>(objects[0])->action;
    actions[1] = static_cast<Lua3DMapSingleObj*>(objects[1])->action;
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(actions[i], nullptr);
        EXPECT_FALSE(sim::WasNotifiedDelete(actions[i]));
        Layer()->DelMapObj(objects[i], true);
        EXPECT_TRUE(sim::WasNotifiedDelete(actions[i])) << i;
    }
}

TEST_F(MapObjectsTest, WrongCountsAreReportedWithTheExpectedNumber) {
    sim::AddMergeObjData(MergeData(100, 1, 2, "a.pmo"));
    SetGlobal("obj", CreateMergeObj(0, 100, 1, &cell, 0));
    LuaScriptMgr::GetInstance()->SetDebugEnabled(true);
    const struct {
        const char* call;
        // The object before the colon is not counted: SetScale gets four arguments and expects
        // three.
        int expected;
    } cases[] = {
        {"obj:SetObjAction(1, 2)", 3},
        {"obj:SetShow()", 1},
        {"obj:BeginShake(1, 2)", 1},
        {"obj:SetScale(1, 2, 3, 4)", 3},
    };
    for (const auto& c : cases) {
        // The log is removed before each call because two cases expect the same number, and an
        // older message would hide a missing one.
        std::filesystem::remove_all("debug");
        LuaResult r = Run(std::string("assert(select('#', ") + c.call + ") == 0)");
        EXPECT_TRUE(r.ok) << c.call << ": " << r.message;
        std::string expected =
            "ErrorMsg: check param num, expect num = " + std::to_string(c.expected) + ", file: ";
        EXPECT_NE(DebugLogText().find(expected), std::string::npos) << c.call;
    }
}

TEST_F(MapObjectsTest, ObjectsMadeByScriptsBelongToLua) {
    // The single object is dropped with an action attached, and the collection is forced so that
    // cleanup happens while the test still runs.
    LuaResult r =
        Run("local single = Lua3DMapSingleObj()\n"
            "single:BeginShake(3)\n"
            "local merged = Lua3DMapMergeObj:new()\n"
            "merged:SetShow(0)\n"
            "assert(tostring(merged):find('^Lua3DMapMergeObj %(') ~= nil)\n"
            "single, merged = nil, nil\n"
            "collectgarbage()");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(Layer()->Objects().empty());
}

}  // namespace
