// The library's folders form layers, and every include points down:
//   tools -> script_host -> scene -> roles / map_objects / presentation /
//   timers -> binding -> engine
// with script_files/ beside the leaf classes. engine/ is the port to the
// engine and includes nothing of ours; engine/sim/, the simulated engine,
// includes only the port. These tests read the source tree and fail on an
// include that reaches up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders of ours an include path can name. engine/sim counts as a folder
// of its own: the port must not include its stand-in.
const std::set<std::string> kOurFolders = {
    "bench",        "binding",     "engine",       "engine/sim", "examples",
    "fuzz",         "map_objects", "presentation", "roles",      "scene",
    "script_files", "script_host", "tests",        "timers",     "tools",
};

// What each ruled folder may include of ours. The leaf classes are one layer
// and may include each other; scene/ stands on them and on script_files/.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"engine", {"engine"}},
    {"engine/sim", {"engine", "engine/sim"}},
    {"binding", {"engine", "binding"}},
    {"roles", {"engine", "binding", "roles", "map_objects", "timers", "presentation"}},
    {"map_objects", {"engine", "binding", "roles", "map_objects", "timers", "presentation"}},
    {"timers", {"engine", "binding", "roles", "map_objects", "timers", "presentation"}},
    {"presentation", {"engine", "binding", "roles", "map_objects", "timers", "presentation"}},
    {"script_files", {"engine", "binding", "script_files"}},
    {"scene",
     {"engine", "binding", "roles", "map_objects", "timers", "presentation", "script_files",
      "scene"}},
};

// The folder a path relative to the source root belongs to ("engine/sim"
// for the simulated engine, else the first component).
std::string FolderOf(const std::string& path) {
    const std::string first = path.substr(0, path.find('/'));
    if (first == "engine" && path.rfind("engine/sim/", 0) == 0) return "engine/sim";
    return first;
}

// The includes of ours in `text` (a file of `folder`) that the folder may not
// include, one "line N: path" each.
std::vector<std::string> ForbiddenIncludes(const std::string& folder, const std::string& text) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    const std::set<std::string>& allowed = kAllowed.at(folder);
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string path = match[1].str();
        if (path.find('/') == std::string::npos) continue;  // not a path of ours
        const std::string target = FolderOf(path);
        if (kOurFolders.count(target) == 0 || allowed.count(target) != 0) continue;
        found.push_back("line " + std::to_string(number) + ": " + path);
    }
    return found;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".inc";
}

struct CheckCase {
    const char* folder;
    const char* text;
    bool forbidden;
};

TEST(LayerRule, CheckerTellsDownwardFromUpwardIncludes) {
    const CheckCase cases[] = {
        {"roles", "#include \"script_host/LuaScriptMgr.h\"\n", true},
        {"map_objects", "  #  include <scene/LuaSceneScript.h>\n", true},
        {"presentation", "#include \"scene/LuaSceneScript.h\"\n", true},
        {"timers", "#include \"tools/scene_player/Annotations.h\"\n", true},
        {"binding", "#include \"roles/RoleArgs.h\"\n", true},
        {"binding", "#include \"timers/LuaMyTimer.h\"\n", true},
        {"engine", "#include \"binding/Export.h\"\n", true},
        {"engine", "#include \"engine/sim/Sim.h\"\n", true},
        {"engine/sim", "#include \"script_host/LuaScriptMgr.h\"\n", true},
        {"script_files", "#include \"script_host/Export.h\"\n", true},
        {"script_files", "#include \"scene/LuaSceneScript.h\"\n", true},
        {"scene", "#include \"script_host/LuaScriptMgr.h\"\n", true},
        {"scene", "#include \"tools/scene_player/Annotations.h\"\n", true},
        {"roles", "#include \"map_objects/LuaMapObjAction.h\"\n", false},
        {"timers", "#include \"binding/Export.h\"\n", false},
        {"binding", "#include \"engine/BaseServices.h\"\n", false},
        {"engine/sim", "#include \"engine/sim/Journal.h\"\n", false},
        {"engine", "#include \"engine/LogModule.h\"\n", false},
        {"scene", "#include \"presentation/SceneDrawing.h\"\n", false},
        {"scene", "#include \"script_files/DatCodec.h\"\n", false},
        {"scene", "#include \"scene/IScriptListener.h\"\n", false},
        {"roles", "#include <lua.hpp>\n#include <fmt/format.h>\n", false},
        {"roles", "// #include \"script_host/LuaScriptMgr.h\" was here\n", false},
    };
    for (const CheckCase& c : cases) {
        EXPECT_EQ(!ForbiddenIncludes(c.folder, c.text).empty(), c.forbidden)
            << c.folder << ": " << c.text;
    }
    EXPECT_EQ(ForbiddenIncludes("roles", "\n\n#include \"scene/LuaSceneScript.h\"\n"),
              std::vector<std::string>{"line 3: scene/LuaSceneScript.h"});
}

TEST(LayerRule, LowerFoldersIncludeNothingAboveThem) {
    const fs::path root = SB_SOURCE_ROOT;
    std::map<std::string, int> scanned;
    std::vector<std::string> violations;
    for (const auto& [top, allowed] : kAllowed) {
        if (top == "engine/sim") continue;  // walked as part of engine/
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            const std::string folder = FolderOf(relative);
            ++scanned[folder];
            for (const std::string& found : ForbiddenIncludes(folder, ReadFile(entry.path())))
                violations.push_back(relative + " " + found);
        }
    }
    for (const auto& [folder, allowed] : kAllowed)
        EXPECT_GT(scanned[folder], 0) << "no sources found in " << folder;
    std::string listing;
    for (const std::string& v : violations)
        listing += "\n  " + v;
    EXPECT_TRUE(violations.empty()) << "includes that reach up a layer:" << listing;
}

}  // namespace
