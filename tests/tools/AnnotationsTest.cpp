// The editor annotations and the luacheck standard: generated from the method
// tables, complete, valid Lua, and the shipped copies current.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "roles/LuaPlayer.h"
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "support/LuaTestUtil.h"
#include "timers/LuaMyTimer.h"
#include "tools/ToolTestUtil.h"
#include "tools/scene_player/Annotations.h"
#include "tools/scene_player/ApiDescriptions.h"

namespace {

namespace fs = std::filesystem;

// One method table as plain strings: the class name and its row names in table order, repeats
// included.
struct Table {
    std::string name;
    std::vector<std::string> rows;
};

// The method tables walked here on their own, not through the generator.
template <class T>
Table Walk() {
    Table table{T::className, {}};
    // The row with a null name ends the table; without it the walk would run past the array.
    for (const MethodEntry<T>* row = T::methods; row->name != nullptr; ++row) {
        table.rows.emplace_back(row->name);
    }
    return table;
}

// The nine classes the host registers and CLuaTimeManager. A new class has to be added here by
// hand, as the row total below counts just these.
std::vector<Table> AllTables() {
    return {Walk<LuaSceneScript>(),    Walk<LuaProgress>(),       Walk<Lua3DMapEffect>(),
            Walk<LuaMyTimer>(),        Walk<LuaScreen3DEffect>(), Walk<Lua3DMapMergeObj>(),
            Walk<Lua3DMapSingleObj>(), Walk<LuaRoleSet>(),        Walk<LuaPlayer>(),
            Walk<CLuaTimeManager>()};
}

fs::path ExamplesDir() {
    return fs::path(SB_TEST_SOURCE_DIR).parent_path() / "examples";
}

TEST(Annotations, ListEveryRowOfEveryMethodTableOnceWithADescription) {
    const player::Generated generated = player::GenerateAnnotationsChecked();
    EXPECT_TRUE(generated.problems.empty()) << ::testing::PrintToString(generated.problems);
    const std::string& text = generated.text;

    size_t rows = 0;
    for (const Table& table : AllTables()) {
        // The line end closes the name, so a class whose name merely begins this way is not
        // counted.
        EXPECT_EQ(CountOf(text, "---@class " + table.name + "\n"), 1u) << table.name;
        for (const std::string& row : table.rows) {
            // Counted per table row, so a name bound twice adds two here although it has one
            // heading in the text; the total comes to 178.
            ++rows;
            // The bracket ends the name, so a longer method name that starts the same way does not
            // match.
            const std::string heading = "function " + table.name + ":" + row + "(";
            // Rows bound twice (LuaNetMsgQuery, ScreenToWorld) appear once.
            EXPECT_EQ(CountOf(text, heading), 1u) << heading;
            const player::MethodDoc* doc = player::FindMethodDoc(table.name, row);
            ASSERT_NE(doc, nullptr) << table.name << ":" << row << " has no description";
            EXPECT_NE(std::string(doc->summary), "") << table.name << ":" << row;
        }
    }
    // 90 scene rows, 47 puppet rows, 12 role-set rows and the small classes.
    EXPECT_EQ(rows, 90u + 2 + 2 + 9 + 2 + 6 + 6 + 12 + 47 + 2);
    EXPECT_EQ(CountOf(text, "(no description)"), 0u);

    for (const char* global : {"RunScript", "StopScript", "GetScene", "Random", "GET_STR_LUA"}) {
        EXPECT_EQ(CountOf(text, std::string("\nfunction ") + global + "("), 1u) << global;
    }
}

TEST(Annotations, GlobalsComeFromTheHostState) {
    const player::HostGlobals globals = player::ReadHostGlobals();
    ASSERT_EQ(globals.error, "");
    // Compared as it comes, so the function names have to arrive sorted; the classes are sorted
    // here first because their order is not part of the test.
    EXPECT_EQ(globals.functions, (std::vector<std::string>{"GET_STR_LUA", "GetScene", "Random",
                                                           "RunScript", "StopScript"}));
    // The host registers every class but CLuaTimeManager, which the client does.
    std::vector<std::string> classes;
    for (const player::ClassRows& table : globals.classes)
        classes.push_back(table.name);
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes,
              (std::vector<std::string>{"Lua3DMapEffect", "Lua3DMapMergeObj", "Lua3DMapSingleObj",
                                        "LuaMyTimer", "LuaPlayer", "LuaProgress", "LuaRoleSet",
                                        "LuaSceneScript", "LuaScreen3DEffect"}));
}

TEST(Annotations, MissingAndStaleDescriptionsAreProblems) {
    // LuaProgress has one row described and one with an empty summary, LuaNew has neither a class
    // text nor a method text, and SetColour is described without a row: four problems from this
    // input.
    const std::vector<player::ClassRows> tables = {{"LuaProgress", {"SetProgressCur", "SetStyle"}},
                                                   {"LuaNew", {"Fly"}}};
    const player::ClassDoc classes[] = {{"LuaProgress", "a bar"}};
    const player::MethodDoc methods[] = {
        {"LuaProgress", "SetProgressCur", "percent: integer", "", "Fills the bar."},
        {"LuaProgress", "SetStyle", "section: string", "", ""},  // empty: not a description
        {"LuaProgress", "SetColour", "", "", "No such row."},
    };
    // The order counts too: missing entries follow the tables, a class ahead of its methods, and
    // leftover descriptions come last.
    EXPECT_EQ(player::CheckDescriptions(tables, classes, methods),
              (std::vector<std::string>{
                  "LuaProgress:SetStyle has no description",
                  "class LuaNew has no description",
                  "LuaNew:Fly has no description",
                  "the description of LuaProgress:SetColour matches no method table row",
              }));
}

TEST(Annotations, ArgumentsAndResultsUseTheLanguageServerForms) {
    const std::string text = player::GenerateAnnotations();
    // Some fragments cover several lines, which also fixes that the annotations stand directly
    // above their function. OpenTalkWnd shows the optional marks: the last two of its nine
    // parameters carry them.
    const char* const expected[] = {
        "---@meta\n",
        "---@param style? integer\n---@param name? string\n"
        "function LuaSceneScript:OpenTalkWnd(faceId, text, durationMs, boxX, boxY, width, height, "
        "style, name) end\n",
        "---@return integer x\n---@return integer y\nfunction LuaPlayer:GetPos() end\n",
        "---@return LuaPlayer? puppet\nfunction LuaRoleSet:QueryHero() end\n",
        "---@param ... any\n---@return any ...\nfunction LuaSceneScript:WndMgrQuery(...) end\n",
        "---@class LuaMyTimer\n---@overload fun(): LuaMyTimer\nLuaMyTimer = {}\n",
        "---@return LuaMyTimer\nfunction LuaMyTimer.new() end\n",
    };
    for (const char* part : expected)
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(Annotations, TheFilesAreLuaThatRuns) {
    // A bare state without the host's classes: a method line such as LuaPlayer:GetPos would fail
    // on a nil LuaPlayer if the text did not create the table first.
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // The standard writes into stds, a table luacheck provides to its configuration, so a plain
    // state needs an empty one first. It stays in the state for the query below.
    for (const std::string& text :
         {player::GenerateAnnotations(), "stds = {}\n" + player::GenerateLuacheckStd()}) {
        ASSERT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "=generated"), 0)
            << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }
    // The standard lists the class methods as fields.
    ASSERT_EQ(luaL_dostring(L, "return #stds.scriptbridge.read_globals.LuaPlayer.fields"), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 47 + 1);  // the rows and "new"
    lua_close(L);
}

// Bytes are compared, line ends included, since ReadTextFile opens in binary; a missing file reads
// as empty text and fails as well.
TEST(Annotations, ShippedCopiesAreCurrent) {
    // Regenerate with: scene-player annotations > examples/scriptbridge.lua
    EXPECT_EQ(ReadTextFile(ExamplesDir() / "scriptbridge.lua"), player::GenerateAnnotations())
        << "examples/scriptbridge.lua is out of date";
    // The demo's lint configuration starts with the generated standard
    // (scene-player annotations --luacheck) and adds the demo's own globals.
    const std::string luacheckrc = ReadTextFile(ExamplesDir() / "demo" / ".luacheckrc");
    const std::string standard = player::GenerateLuacheckStd();
    // A file shorter than the standard gives a shorter piece from substr, not an exception, and so
    // fails as a plain mismatch.
    EXPECT_EQ(luacheckrc.substr(0, standard.size()), standard)
        << "examples/demo/.luacheckrc does not start with the current standard";
}

}  // namespace
