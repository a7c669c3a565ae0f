#include "tools/scene_player/Annotations.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "binding/ClassBinder.h"
#include "map_objects/Lua3DMapEffect.h"
#include "map_objects/Lua3DMapMergeObj.h"
#include "map_objects/Lua3DMapSingleObj.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "roles/LuaPlayer.h"
#include "roles/LuaRoleSet.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "timers/LuaMyTimer.h"
#include "tools/scene_player/ApiDescriptions.h"

namespace player {

namespace {

template <class T>
ClassRows RowsOf() {
    ClassRows rows{T::className, {}};
    for (const MethodEntry<T>* row = T::methods; row->name != nullptr; ++row) {
        rows.rows.emplace_back(row->name);
    }
    return rows;
}

// The rows of a table once each, in table order.
std::vector<std::string> DistinctRows(const ClassRows& table) {
    std::vector<std::string> distinct;
    for (const std::string& row : table.rows) {
        if (std::find(distinct.begin(), distinct.end(), row) == distinct.end()) {
            distinct.push_back(row);
        }
    }
    return distinct;
}

// ---- host state -------------------------------------------------------------------

void OpenLibrary(lua_State* L, lua_CFunction opener) {
    lua_cpcall(L, opener, nullptr);
}

std::set<std::string> GlobalNames(lua_State* L) {
    std::set<std::string> names;
    lua_pushnil(L);                               // Stack: nil
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {  // Stack: key, value
        if (lua_type(L, -2) == LUA_TSTRING) names.insert(lua_tostring(L, -2));
        lua_pop(L, 1);  // Stack: key
    }
    return names;
}

// The names a plain state with the host's standard libraries has.
std::set<std::string> StandardGlobalNames() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return {};
    for (lua_CFunction opener : {luaopen_base, luaopen_math, luaopen_string, luaopen_table,
                                 luaopen_os, luaopen_io, luaopen_package, luaopen_debug}) {
        OpenLibrary(L, opener);
    }
    std::set<std::string> names = GlobalNames(L);
    lua_close(L);
    return names;
}

// What the host's sandbox leaves of the standard library, for the authors
// who read the annotations (docs/design.md, "The scripts' sandbox").
constexpr char kSandboxNotes[] =
    "-- ---- the standard library in scene scripts ----\n"
    "-- Scene scripts run in a sandbox. Refused, with an error that says so:\n"
    "--   os.exit, os.execute, os.remove, os.rename, os.tmpname, io.popen, io.tmpfile,\n"
    "--   os.setlocale with a locale, io.output with a file, io.read and standard input,\n"
    "--   package.loadlib and C modules, precompiled chunks (load, loadstring, loadfile,\n"
    "--   dofile and require take source text only), debug.sethook, debug.gethook,\n"
    "--   debug.getregistry, debug.debug, the debug functions on C functions, C frames\n"
    "--   and userdata, collectgarbage \"stop\" and \"restart\", \"setpause\" and\n"
    "--   \"setstepmul\" outside 100..1000. newproxy is gone; os.getenv answers nil.\n"
    "-- Files: io.open, io.lines and io.input read regular files of the game folder\n"
    "--   (modes \"r\" and \"rb\", at most 32 open at once); paths through \"..\" or\n"
    "--   leading outside the folder are refused. require finds script/<name>.lua (or\n"
    "--   .dat), dots in the name being folders.\n"
    "-- Output: print and io.write go to the client's output, a text cut at 1024 bytes,\n"
    "--   at most 256 KiB a run. Patterns nest at most 200 deep (\"pattern too complex\").\n"
    "-- Limits: a run (a resume with what it resumes) may be ended by the instruction\n"
    "--   budget, the time limit (\"script ran too long\") and the memory limit.\n\n";

// ---- parameter lists ------------------------------------------------------------

struct Item {
    std::string name;  // "..." for the rest
    std::string type;
    bool optional = false;
};

std::vector<Item> ParseItems(std::string_view text) {
    std::vector<Item> items;
    while (!text.empty()) {
        const size_t comma = text.find(", ");
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 2);
        Item item;
        const size_t colon = part.find(": ");
        item.name = std::string(part.substr(0, colon));
        item.type = colon == std::string_view::npos ? "any" : std::string(part.substr(colon + 2));
        if (!item.name.empty() && item.name.back() == '?') {
            item.name.pop_back();
            item.optional = true;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// "---@param"/"---@return" lines and the argument list of one function.
void WriteFunction(std::string& out, const std::string& heading, const MethodDoc& doc) {
    out += fmt::format("---{}\n", doc.summary);
    std::vector<std::string> names;
    for (const Item& item : ParseItems(doc.params)) {
        out += fmt::format("---@param {}{} {}\n", item.name, item.optional ? "?" : "", item.type);
        names.push_back(item.name);
    }
    for (const Item& item : ParseItems(doc.results)) {
        out += item.name == "..." ? fmt::format("---@return {} ...\n", item.type)
                                  : fmt::format("---@return {} {}\n", item.type, item.name);
    }
    out += fmt::format("function {}({}) end\n\n", heading, fmt::join(names, ", "));
}

// The checks shared by both outputs. Fills the class list and the host's
// global functions in the order of the descriptions.
struct Checked {
    std::vector<ClassRows> classes;
    std::vector<const MethodDoc*> globals;
    std::vector<std::string> problems;
};

Checked Check() {
    Checked checked;
    checked.classes = BoundClassTables();
    checked.problems = CheckDescriptions(checked.classes, ClassDocs(), MethodDocs());
    std::vector<std::string>& problems = checked.problems;

    const HostGlobals host = ReadHostGlobals();
    if (!host.error.empty()) {
        problems.push_back(host.error);
        return checked;
    }
    for (const std::string& name : host.functions) {
        if (FindMethodDoc("", name) == nullptr) {
            problems.push_back(fmt::format("global function {} has no description", name));
        }
    }
    for (const MethodDoc& doc : MethodDocs()) {
        if (*doc.owner != '\0') continue;
        if (std::binary_search(host.functions.begin(), host.functions.end(), doc.name)) {
            checked.globals.push_back(&doc);
        } else {
            problems.push_back(
                fmt::format("global function {} is described but the host has none", doc.name));
        }
    }
    // The Lua tables of the host state against the C++ tables: a class bound
    // without a table here, or a table whose methods differ, is out of step.
    for (const ClassRows& luaTable : host.classes) {
        auto table = std::find_if(checked.classes.begin(), checked.classes.end(),
                                  [&](const ClassRows& t) { return t.name == luaTable.name; });
        if (table == checked.classes.end()) {
            problems.push_back(
                fmt::format("the host binds {}, which the annotations do not list", luaTable.name));
            continue;
        }
        std::vector<std::string> expected = DistinctRows(*table);
        expected.push_back("new");
        std::sort(expected.begin(), expected.end());
        if (expected != luaTable.rows) {
            problems.push_back(fmt::format(
                "the host's {} table ({}) differs from its method table ({})", luaTable.name,
                fmt::join(luaTable.rows, " "), fmt::join(expected, " ")));
        }
    }
    return checked;
}

std::string Quoted(std::string_view name) {
    return fmt::format("\"{}\"", name);
}

}  // namespace

std::vector<std::string> CheckDescriptions(const std::vector<ClassRows>& tables,
                                           std::span<const ClassDoc> classDocs,
                                           std::span<const MethodDoc> methodDocs) {
    std::vector<std::string> problems;
    auto describedClass = [&](const std::string& name) {
        return std::any_of(classDocs.begin(), classDocs.end(),
                           [&](const ClassDoc& doc) { return name == doc.name; });
    };
    auto describedMethod = [&](const std::string& owner, const std::string& name) {
        return std::any_of(methodDocs.begin(), methodDocs.end(), [&](const MethodDoc& doc) {
            return owner == doc.owner && name == doc.name && *doc.summary != '\0';
        });
    };
    for (const ClassRows& table : tables) {
        if (!describedClass(table.name)) {
            problems.push_back(fmt::format("class {} has no description", table.name));
        }
        for (const std::string& row : DistinctRows(table)) {
            if (!describedMethod(table.name, row)) {
                problems.push_back(fmt::format("{}:{} has no description", table.name, row));
            }
        }
    }
    for (const MethodDoc& doc : methodDocs) {
        if (*doc.owner == '\0') continue;
        auto table = std::find_if(tables.begin(), tables.end(),
                                  [&](const ClassRows& t) { return t.name == doc.owner; });
        if (table == tables.end() ||
            std::find(table->rows.begin(), table->rows.end(), doc.name) == table->rows.end()) {
            problems.push_back(fmt::format("the description of {}:{} matches no method table row",
                                           doc.owner, doc.name));
        }
    }
    return problems;
}

std::vector<ClassRows> BoundClassTables() {
    return {RowsOf<LuaSceneScript>(),    RowsOf<LuaProgress>(),       RowsOf<Lua3DMapEffect>(),
            RowsOf<LuaMyTimer>(),        RowsOf<LuaScreen3DEffect>(), RowsOf<Lua3DMapMergeObj>(),
            RowsOf<Lua3DMapSingleObj>(), RowsOf<LuaRoleSet>(),        RowsOf<LuaPlayer>(),
            RowsOf<CLuaTimeManager>()};
}

HostGlobals ReadHostGlobals() {
    HostGlobals globals;
    lua_State* L = LuaScriptMgr::GetInstance()->GetLuaState();
    if (L == nullptr) {
        globals.error = "the host cannot create its Lua state";
        return globals;
    }
    const std::set<std::string> standard = StandardGlobalNames();
    for (const std::string& name : GlobalNames(L)) {
        if (standard.count(name) != 0) continue;
        lua_getglobal(L, name.c_str());  // Stack: value
        if (lua_isfunction(L, -1)) {
            globals.functions.push_back(name);
        } else if (lua_istable(L, -1)) {
            luaL_getmetatable(L, name.c_str());  // Stack: value, mt
            const bool bound = !lua_isnil(L, -1);
            lua_pop(L, 1);  // Stack: value
            if (bound) {
                ClassRows table{name, {}};
                lua_pushnil(L);                 // Stack: value, nil
                while (lua_next(L, -2) != 0) {  // Stack: value, key, field
                    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
                        table.rows.emplace_back(lua_tostring(L, -2));
                    }
                    lua_pop(L, 1);  // Stack: value, key
                }
                std::sort(table.rows.begin(), table.rows.end());
                globals.classes.push_back(std::move(table));
            }
        }
        lua_pop(L, 1);  // Stack: (as before)
    }
    return globals;
}

Generated GenerateAnnotationsChecked() {
    Checked checked = Check();
    std::string out;
    out +=
        "---@meta\n"
        "-- The scripting API of the game's Lua host: the global functions and the bound\n"
        "-- classes with their methods, for the Lua language server. Generated by\n"
        "-- `scene-player annotations` from the host's method tables; do not edit.\n"
        "--\n"
        "-- Integers are 32-bit; yes/no answers are the integers 1 and 0 (0 is true in\n"
        "-- Lua: compare with 1). Methods that list no result give the script nothing\n"
        "-- it can use.\n\n";

    out += "-- ---- global functions ----\n\n";
    for (const MethodDoc* doc : checked.globals) {
        WriteFunction(out, doc->name, *doc);
    }

    out +=
        "-- ---- callbacks ----\n"
        "-- Global functions the host calls in a scene's script when the script defines\n"
        "-- them, and the plot functions the game names (plot5(text) for a plot of kind 5):\n";
    for (const CallbackDoc& callback : CallbackDocs()) {
        std::vector<std::string> names;
        for (const Item& item : ParseItems(callback.params))
            names.push_back(item.name);
        out += fmt::format("--   {}({}): {}\n", callback.name, fmt::join(names, ", "),
                           callback.summary);
    }
    out += "\n";
    out += kSandboxNotes;

    for (const ClassRows& table : checked.classes) {
        const ClassDoc* classDoc = FindClassDoc(table.name);
        out += fmt::format("-- ---- {} ----\n\n", table.name);
        out += fmt::format("---{}\n", classDoc ? classDoc->summary : "(no description)");
        out += fmt::format("---@class {}\n", table.name);
        out += fmt::format("---@overload fun(): {}\n", table.name);
        out += fmt::format("{} = {{}}\n\n", table.name);
        out += fmt::format(
            "---Makes a {} that Lua owns (the garbage collector deletes it); the class can "
            "also be called.\n",
            table.name);
        out += fmt::format("---@return {}\n", table.name);
        out += fmt::format("function {}.new() end\n\n", table.name);
        for (const std::string& row : DistinctRows(table)) {
            const MethodDoc* doc = FindMethodDoc(table.name, row);
            const MethodDoc missing{table.name.c_str(), row.c_str(), "...: any", "",
                                    "(no description)"};
            WriteFunction(out, fmt::format("{}:{}", table.name, row), doc ? *doc : missing);
        }
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
        out.pop_back();
    }
    return {std::move(out), std::move(checked.problems)};
}

Generated GenerateLuacheckStdChecked() {
    Checked checked = Check();
    std::string out;
    out +=
        "-- The scripting API of the game's Lua host for luacheck, generated by\n"
        "-- `scene-player annotations --luacheck` from the host's method tables: the\n"
        "-- host's global functions and class tables may be read, the callbacks it\n"
        "-- calls may be defined. Any other global a script reads or sets is flagged,\n"
        "-- so a misspelt API name shows.\n"
        "stds.scriptbridge = {\n"
        "    read_globals = {\n";
    for (const MethodDoc* doc : checked.globals) {
        out += fmt::format("        {},\n", Quoted(doc->name));
    }
    for (const ClassRows& table : checked.classes) {
        std::vector<std::string> fields{Quoted("new")};
        for (const std::string& row : DistinctRows(table))
            fields.push_back(Quoted(row));
        out += fmt::format("        {} = {{ fields = {{\n", table.name);
        std::string line = "           ";
        for (const std::string& field : fields) {
            if (line.size() + field.size() + 2 > 96) {
                out += line + "\n";
                line = "           ";
            }
            line += " " + field + ",";
        }
        out += line + "\n        } },\n";
    }
    out += "    },\n    globals = {\n";
    for (const CallbackDoc& callback : CallbackDocs()) {
        out += fmt::format("        {},\n", Quoted(callback.name));
    }
    out += "    },\n}\nstd = \"lua51+scriptbridge\"\n";
    return {std::move(out), std::move(checked.problems)};
}

std::string GenerateAnnotations() {
    return GenerateAnnotationsChecked().text;
}

std::string GenerateLuacheckStd() {
    return GenerateLuacheckStdChecked().text;
}

int RunAnnotations(bool luacheck) {
    const Generated generated =
        luacheck ? GenerateLuacheckStdChecked() : GenerateAnnotationsChecked();
    std::fputs(generated.text.c_str(), stdout);
    std::fflush(stdout);
    for (const std::string& problem : generated.problems) {
        std::fprintf(stderr, "scene-player annotations: %s\n", problem.c_str());
    }
    return generated.problems.empty() ? 0 : 1;
}

}  // namespace player
