// The library's folders form layers, and every include points down:
//   tools -> script_host -> scene -> roles / map_objects / presentation /
//   timers -> binding -> engine
// with script_files/ beside the leaf classes. engine/ is the port to the
// engine and includes nothing of ours; engine/sim/, the simulated engine,
// includes only the port. These tests read the source tree and fail on an
// include that reaches up, on a scene method defined outside scene/, and on
// an operating-system or compiler-specific call outside the platform layer.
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
    {"script_host",
     {"engine", "binding", "roles", "map_objects", "timers", "presentation", "script_files",
      "scene", "script_host"}},
    {"tools",
     {"engine", "engine/sim", "binding", "roles", "map_objects", "timers", "presentation",
      "script_files", "scene", "script_host", "tools"}},
};

// The library proper: everything it asks of the operating system or of the
// compiler goes through engine/ (Platform.h and its implementations,
// Portability.h), so a port replaces that folder only.
const char* const kLibraryFolders[] = {"script_host", "binding",      "scene",  "roles",
                                       "map_objects", "presentation", "timers", "script_files"};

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
        {"script_host", "#include \"tools/scene_player/HostLog.h\"\n", true},
        {"script_host", "#include \"engine/sim/Sim.h\"\n", true},
        {"script_host", "#include \"tests/support/LuaTestUtil.h\"\n", true},
        {"tools", "#include \"tests/support/ChildProcess.h\"\n", true},
        {"tools", "#include \"bench/BenchUtil.h\"\n", true},
        {"script_host", "#include \"scene/LuaSceneScript.h\"\n", false},
        {"tools", "#include \"engine/sim/Sim.h\"\n", false},
        {"tools", "#include \"script_host/LuaScriptMgr.h\"\n", false},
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

// Lines of `text` that define a LuaSceneScript member: a definition starts in
// the first column, calls and comments do not.
std::vector<int> SceneMemberDefinitions(const std::string& text) {
    static const std::regex kDefinition(R"(^([A-Za-z_][^;]*\W)?LuaSceneScript::~?\w+)");
    std::vector<int> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.rfind("return", 0) == 0) continue;
        if (std::regex_search(line, kDefinition)) found.push_back(number);
    }
    return found;
}

// Lines of `text` that call the operating system or the compiler directly:
// POSIX and Windows headers, the POSIX and C calls the platform layer wraps,
// builtins, attributes and platform tests.
std::vector<int> PlatformCalls(const std::string& text) {
    static const std::regex kCall(
        R"((^|^::|[^.>:\w]|std::|[^\w]::)(fsync|fdatasync|fileno|localtime_r|localtime|gmtime_r|gmtime|)"
        R"(time|getenv|setenv|putenv|rand|srand|getpid|unlink|mkdir|rmdir|rename|usleep|)"
        R"(sleep|clock_gettime|gettimeofday|fopen|fdopen|stat|access|dlopen|pthread_\w+)\s*\()"
        R"(|__builtin_|__attribute__|__declspec|#\s*pragma\s+GCC|__GNUC__|_WIN32|__linux__)"
        R"(|#\s*include\s*<(unistd\.h|fcntl\.h|sys/|windows\.h|direct\.h|io\.h|dlfcn\.h|pthread\.h))");
    std::vector<int> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t comment = line.find("//");
        if (std::regex_search(line.substr(0, comment), kCall)) found.push_back(number);
    }
    return found;
}

// Every source file of the ruled folder `top`, as (path relative to the
// source root, text).
std::vector<std::pair<std::string, std::string>> SourcesOf(const std::string& top) {
    const fs::path root = SB_SOURCE_ROOT;
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
        if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
        sources.emplace_back(fs::relative(entry.path(), root).generic_string(),
                             ReadFile(entry.path()));
    }
    return sources;
}

TEST(LayerRule, CheckersFindDefinitionsAndPlatformCalls) {
    EXPECT_EQ(SceneMemberDefinitions("int LuaSceneScript::OpenTalkWnd(lua_State* L) {\n"
                                     "    return LuaSceneScript::Helper(L);\n"
                                     "}\n"
                                     "LuaSceneScript::LuaSceneScript() = default;\n"
                                     "LuaSceneScript::~LuaSceneScript() {}\n"
                                     "// LuaSceneScript::Old() moved\n"
                                     "return LuaSceneScript::X(L);\n"),
              (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(PlatformCalls("::fsync(fd);\n"
                            "const char* v = std::getenv(\"X\");\n"
                            "SB_PREFETCH(p);\n"
                            "__builtin_expect(x, 1);\n"
                            "#include <unistd.h>\n"
                            "#include <sys/stat.h>\n"
                            "file.Rename(a, b);\n"
                            "obj->time(3);\n"
                            "int runtime(int);\n"
                            "x = rand();\n"
                            "// fsync(fd) in a comment\n"
                            "#ifdef _WIN32\n"
                            "#include <cstdio>\n"),
              (std::vector<int>{1, 2, 4, 5, 6, 10, 12}));
}

TEST(LayerRule, SceneMembersAreDefinedInSceneOnly) {
    std::vector<std::string> outside;
    int inScene = 0;
    for (const char* top : kLibraryFolders) {
        for (const auto& [path, text] : SourcesOf(top)) {
            const std::vector<int> lines = SceneMemberDefinitions(text);
            if (std::string(top) == "scene") {
                inScene += static_cast<int>(lines.size());
                continue;
            }
            for (int line : lines)
                outside.push_back(path + ":" + std::to_string(line));
        }
    }
    EXPECT_GT(inScene, 100) << "the scene's own definitions were not found";
    std::string listing;
    for (const std::string& o : outside)
        listing += "\n  " + o;
    EXPECT_TRUE(outside.empty()) << "LuaSceneScript members defined outside scene/:" << listing;
}

TEST(LayerRule, LibraryCallsTheSystemOnlyThroughThePlatformLayer) {
    std::vector<std::string> calls;
    for (const char* top : kLibraryFolders) {
        for (const auto& [path, text] : SourcesOf(top)) {
            for (int line : PlatformCalls(text))
                calls.push_back(path + ":" + std::to_string(line));
        }
    }
    std::string listing;
    for (const std::string& c : calls)
        listing += "\n  " + c;
    EXPECT_TRUE(calls.empty()) << "system or compiler calls outside engine/:" << listing;
}

}  // namespace
