// The one conversion of script numbers to integers: a table of inputs with
// what each width gives, the argument readers on a real Lua stack, and the
// same numbers arriving alike through methods of three subsystems.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binding/ArgCheck.h"
#include "binding/ScriptNumbers.h"
#include "engine/sim/WorldData.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "roles/RoleTestSupport.h"
#include "scene/LuaSceneScript.h"
#include "tests/map_objects/MapTestUtil.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The lowest int64_t is also the lowest input that still converts: the row for -2^63 expects this
// value, while the row 2048 below it expects 0.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// The 32-bit columns hold the low 32 bits of the truncated column, read as signed and as unsigned.
// For 2^32 + 1, truncated is 4294967297 and both others are 1. An input that does not fit int64_t,
// or NaN, has 0 in all three.
struct Row {
    const char* name;
    double input;
    int64_t truncated;
    int32_t int32;
    uint32_t uint32;
};

// One row a case: what Truncate, ToInt32 and ToUInt32 give.
constexpr Row kRows[] = {
    {"0", 0.0, 0, 0, 0u},
    {"0.9", 0.9, 0, 0, 0u},
    {"-0.9", -0.9, 0, 0, 0u},
    {"2.9", 2.9, 2, 2, 2u},
    {"-1.5", -1.5, -1, -1, 4294967295u},
    {"-1", -1.0, -1, -1, 4294967295u},
    {"2^31 - 1", 2147483647.0, 2147483647, 2147483647, 2147483647u},
    {"2^31", 2147483648.0, 2147483648, INT32_MIN, 2147483648u},
    {"-2^31", -2147483648.0, -2147483648, INT32_MIN, 2147483648u},
    {"2^32 - 1", 4294967295.0, 4294967295, -1, 4294967295u},
    {"2^32 - 0.5", 4294967295.5, 4294967295, -1, 4294967295u},
    {"2^32", 4294967296.0, 4294967296, 0, 0u},
    {"2^32 + 1", 4294967297.0, 4294967297, 1, 1u},
    {"-(2^32 + 1)", -4294967297.0, -4294967297, -1, 4294967295u},
    {"2^53 + 2", 9007199254740994.0, 9007199254740994, 2, 2u},
    {"2^62 + 2^12", 0x1p62 + 4096.0, (int64_t{1} << 62) + 4096, 4096, 4096u},
    {"-2^63", -0x1p63, kMin64, 0, 0u},
    {"largest below 2^63", 0x1p63 - 1024.0, INT64_MAX - 1023, -1024, 4294966272u},
    {"2^63", 0x1p63, 0, 0, 0u},
    {"-2^63 - 2048", -0x1p63 - 2048.0, 0, 0, 0u},
    {"1e20", 1e20, 0, 0, 0u},
    {"-1e20", -1e20, 0, 0, 0u},
    {"1e300", 1e300, 0, 0, 0u},
    {"NaN", kNaN, 0, 0, 0u},
    {"+inf", kInf, 0, 0, 0u},
    {"-inf", -kInf, 0, 0, 0u},
};

// The rule holds at compile time as well.
static_assert(script_num::Truncate(-2.5) == -2);
static_assert(script_num::ToUInt32(-1.0) == 4294967295u);
// Casting 1e20 straight to an integer type is undefined and would not compile in a constant
// expression, so the range has to be tested before the cast.
static_assert(script_num::ToInt32(1e20) == 0);
// The shift binds tighter than the bitwise or, so the value is 2^32 + 7, and dropping the high
// half leaves 7.
static_assert(script_num::Wrap32(int64_t{1} << 32 | 7) == 7);
static_assert(script_num::WrapU32(-2) == 4294967294u);

TEST(ScriptNumbers, EveryWidthFollowsTheOneRule) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(script_num::Truncate(row.input), row.truncated);
        EXPECT_EQ(script_num::ToInt32(row.input), row.int32);
        EXPECT_EQ(script_num::ToUInt32(row.input), row.uint32);
        // Wrapping starts from the expected column, not from what Truncate returned, so these two
        // checks stand on their own. For 4294967295 all low 32 bits are set, which is -1 signed
        // and 4294967295 unsigned.
        EXPECT_EQ(script_num::Wrap32(row.truncated), row.int32);
        EXPECT_EQ(script_num::WrapU32(row.truncated), row.uint32);
    }
}

// Reads the number at index 1 with every argument reader.
struct Read {
    int64_t number64;
    int32_t number32;
    uint32_t numberU32;
    int32_t integer32;
    uint32_t integerU32;
    int32_t optInteger32;
    uint32_t optIntegerU32;
    // The bound methods' readers (binding/ArgCheck.h).
    int32_t methodInteger32;
    uint32_t methodIntegerU32;
    int32_t methodOptInteger32;
    uint32_t methodOptIntegerU32;
};

int ReadAll(lua_State* L) {
    auto* read = static_cast<Read*>(lua_touserdata(L, lua_upvalueindex(1)));
    read->number64 = script_num::NumberArg64(L, 1);
    read->number32 = script_num::NumberArg32(L, 1);
    read->numberU32 = script_num::NumberArgU32(L, 1);
    read->integer32 = script_num::IntegerArg32(L, 1);
    read->integerU32 = script_num::IntegerArgU32(L, 1);
    read->optInteger32 = script_num::OptIntegerArg32(L, 1, 77);
    read->optIntegerU32 = script_num::OptIntegerArgU32(L, 1, 78);
    read->methodInteger32 = method_arg::IntegerArg32(L, 1);
    read->methodIntegerU32 = method_arg::IntegerArgU32(L, 1);
    read->methodOptInteger32 = method_arg::OptIntegerArg32(L, 1, 77);
    read->methodOptIntegerU32 = method_arg::OptIntegerArgU32(L, 1, 78);
    return 0;
}

class ScriptNumberArgs : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        // The closure holds only the address of the fixture's member. That stays valid because
        // TearDown closes the state before the fixture is destroyed.
        lua_pushlightuserdata(L, &read);
        lua_pushcclosure(L, ReadAll, 1);
        lua_setglobal(L, "read");
    }
    void TearDown() override { lua_close(L); }

    // Calls read(value) with the value pushed by push; the error text, or ""
    // when the call succeeded.
    template <class Push>
    std::string Call(Push push) {
        // Clears what the last call read, so a field that a raised error left unwritten is 0 and
        // not an old result.
        read = Read{};
        lua_getglobal(L, "read");
        // push must leave exactly one value, since lua_pcall takes one argument and the function
        // below it.
        push(L);
        if (lua_pcall(L, 1, 0, 0) == 0) return "";
        // The text is copied before the pop, because Lua may free its string once it is off the
        // stack.
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    lua_State* L = nullptr;
    Read read;
};

TEST_F(ScriptNumberArgs, NumberAndIntegerArgumentsGiveTheTableResults) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Call([&](lua_State* S) { lua_pushnumber(S, row.input); }), "");
        EXPECT_EQ(read.number64, row.truncated);
        EXPECT_EQ(read.number32, row.int32);
        EXPECT_EQ(read.numberU32, row.uint32);
        EXPECT_EQ(read.integer32, row.int32);
        EXPECT_EQ(read.integerU32, row.uint32);
        EXPECT_EQ(read.optInteger32, row.int32);
        EXPECT_EQ(read.optIntegerU32, row.uint32);
        EXPECT_EQ(read.methodInteger32, row.int32);
        EXPECT_EQ(read.methodIntegerU32, row.uint32);
        EXPECT_EQ(read.methodOptInteger32, row.int32);
        EXPECT_EQ(read.methodOptIntegerU32, row.uint32);
    }
}

TEST_F(ScriptNumberArgs, NumericTextsConvertAndOtherValuesFollowTheirKind) {
    // Lua converts a numeric text with blanks around it. This one is 2^32 + 1, so its low 32 bits
    // give 1.
    ASSERT_EQ(Call([](lua_State* S) { lua_pushstring(S, " 4294967297 "); }), "");
    EXPECT_EQ(read.number32, 1);
    EXPECT_EQ(read.integerU32, 1u);

    // A non-number: 0 as a "number"; Lua's own argument error as an "integer".
    std::string error = Call([](lua_State* S) { lua_pushstring(S, "ten"); });
    EXPECT_EQ(read.number64, 0);
    EXPECT_EQ(read.number32, 0);
    // The function is called from C, where Lua finds no name for it, hence the '?' in the message.
    EXPECT_NE(error.find("bad argument #1 to '?' (number expected, got string)"), std::string::npos)
        << error;

    // nil: 0 as a "number"; the plain integer reader raises.
    error = Call([](lua_State* S) { lua_pushnil(S); });
    EXPECT_NE(error.find("(number expected, got nil)"), std::string::npos) << error;
    EXPECT_EQ(read.number32, 0);
}

TEST_F(ScriptNumberArgs, OptionalIntegersTakeTheFallbackForNilOnly) {
    read = Read{};
    lua_pushnil(L);
    EXPECT_EQ(script_num::OptIntegerArg32(L, 1, 77), 77);
    EXPECT_EQ(script_num::OptIntegerArgU32(L, 1, 78), 78u);
    EXPECT_EQ(script_num::OptIntegerArg32(L, 2, -5), -5);  // absent
    EXPECT_EQ(method_arg::OptIntegerArg32(L, 1, 77), 77);
    EXPECT_EQ(method_arg::OptIntegerArgU32(L, 2, 79), 79u);
    lua_settop(L, 0);
}

// A scene and a role set reachable from Lua, with the data one map object
// kind needs: a step, an object id and a puppet id, each read by another
// subsystem's method.
class ScriptNumbersThroughMethods : public RoleTest {
protected:
    void SetUp() override {
        RoleTest::SetUp();
        Expose("scene", &scene);
        sim::AddSingleObjData(4562, 0, SingleData(4567, "gate"));
    }
    void TearDown() override {
        // A failed ASSERT leaves the loop with the object still in the scene, so the objects are
        // removed here, before the base fixture is torn down.
        scene.CleanObjects();
        RoleTest::TearDown();
    }

    LuaSceneScript scene;
};

// Step and id are the same low 32 bits, signed and unsigned: 3000000000 stays as an id but becomes
// 3000000000 - 2^32 = -1294967296 as a step. The fraction goes first, so 2^32 + 5.7 gives 5.
TEST_F(ScriptNumbersThroughMethods, OneNumberArrivesAlikeAsStepIdTypeAndFlag) {
    struct Case {
        const char* number;
        int32_t step;
        uint32_t id;
        bool shown;  // the 64-bit truncation is not 0
    } cases[] = {
        {"1e20", 0, 0u, false},
        {"-1e20", 0, 0u, false},
        {"math.huge", 0, 0u, false},
        {"-math.huge", 0, 0u, false},
        {"0/0", 0, 0u, false},
        {"2^63", 0, 0u, false},
        {"2^63 - 1024", -1024, 4294966272u, true},
        {"2^32 + 5.7", 5, 5u, true},
        {"-1", -1, 4294967295u, true},
        {"3000000000", -1294967296, 3000000000u, true},
    };
    // The cases share one scene, and the first six all give id 0, so each pass has to remove its
    // object and its hidden type before the next one starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string id = std::to_string(c.id);
        // Lua itself evaluates the expression, so the methods get the number a script would pass.
        // v is a global because the clean-up script below uses it again.
        LuaResult r = Run("v = " + std::string(c.number) +
                          "\n"
                          "scene:SetCurStep(v)\n"
                          "assert(scene:GetCurStep() == " +
                          std::to_string(c.step) +
                          ", 'step ' .. scene:GetCurStep())\n"
                          "o = scene:CreateObject(3, 4560, 7, 8, 2, v)\n"
                          "assert(o:GetID() == " +
                          id +
                          ", 'object id ' .. o:GetID())\n"
                          "assert(scene:GetObject(3, v) == o)\n"
                          "o:SetShow(v)\n"
                          "local p = rs:AddPlayer(3, 10, 20, 'Ann', v)\n"
                          "assert(p:GetId() == " +
                          id +
                          ", 'puppet id ' .. p:GetId())\n"
                          "scene:SetShowNpcType(v, 0)");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(scene.GetCurStepValue(), c.step);
        // Checked before the lookup below, since operator[] would insert a null entry for a
        // missing id.
        ASSERT_EQ(scene.objects.count(c.id), 1u);
        auto* object = dynamic_cast<Lua3DMapSingleObj*>(scene.objects[c.id]);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->visible, c.shown ? 1 : 0);
        // No puppet is removed between cases, so only the newest id belongs to this one.
        EXPECT_EQ(roleSet->createdIds.back(), c.id);
        EXPECT_EQ(scene.hiddenNpcTypes, std::vector<uint32_t>{c.id});

        // Passing the original number again shows that removal and unhiding convert it to the same
        // key as creation and hiding did.
        r = Run("scene:CleanObject(v)\nscene:SetShowNpcType(v, 1)");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(scene.objects.empty());
        EXPECT_TRUE(scene.hiddenNpcTypes.empty());
    }
}

}  // namespace
