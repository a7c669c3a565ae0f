// The luacheck standard of the scripting API, run through Debian's lua-check
// when it is installed: the demo's scripts lint clean, and misspelt API names
// are flagged while the real ones are not.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/ToolTestUtil.h"
#include "tools/scene_player/Annotations.h"

namespace {

namespace fs = std::filesystem;

// Looks for luacheck along PATH, and both tests skip when this gives an empty string. Otherwise
// Lint runs the program inside a folder, so that the configuration there applies. One test lints
// the demo folder as it stands; the other writes the generated standard next to a small scene with
// three wrong names and checks which of them are reported.
std::string FindLuacheck() {
#ifdef _WIN32
    return "";  // a program of the build machine, which Wine cannot start
#else
    const char* path = std::getenv("PATH");
    // PATH may be unset, and a stream must not be built from a null pointer; an empty text just
    // ends the search.
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / "luacheck";
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
#endif
}

// luacheck in a folder, where it finds that folder's .luacheckrc.
CommandRun Lint(const std::string& luacheck, const fs::path& folder) {
    // The plain format without colour prints bare text that can be compared, --codes adds the
    // (W113) part the expected texts contain, and --no-cache keeps earlier results out.
    return Shell("cd " + Quote(folder.string()) + " && " + Quote(luacheck) +
                 " --no-color --codes --formatter plain --no-cache .");
}

TEST(Luacheck, DemoScriptsLintClean) {
    const std::string luacheck = FindLuacheck();
#ifdef _WIN32
    GTEST_SKIP() << "luacheck is a program of the build machine, which Wine cannot start";
#endif
    if (luacheck.empty()) GTEST_SKIP() << "luacheck is not installed (Debian package lua-check)";
    const CommandRun run = Lint(luacheck, SB_DEMO_DIR);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(Luacheck, MisspeltApiNamesAreFlagged) {
    const std::string luacheck = FindLuacheck();
#ifdef _WIN32
    GTEST_SKIP() << "luacheck is a program of the build machine, which Wine cannot start";
#endif
    if (luacheck.empty()) GTEST_SKIP() << "luacheck is not installed (Debian package lua-check)";
    const fs::path dir = fs::temp_directory_path() / ("sb-luacheck-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // luacheck reads it.
    std::ofstream(dir / ".luacheckrc") << player::GenerateLuacheckStd();
    std::ofstream(dir / "scene.lua") << R"(local scene = GetScen()
local same = GetScene()
function OnClickLuaBotton() end
function OnClickLuaButton() same:Stop() end
function ProcessTimer() RunScript("other.lua", 0, 0) end
LuaSceneScript.OpenTalkWindow(scene)
LuaSceneScript.OpenTalkWnd(same, 1, "hi", 1000, 0, 0, 0, 0)
local timer = LuaMyTimer.new()
timer:Startup(Random(1, 2))
)";
    const CommandRun run = Lint(luacheck, dir);
    fs::remove_all(dir);
    // Status 1 means warnings only; a syntax error in the scene would give a higher one.
    EXPECT_EQ(run.status, 1) << run.output;
    for (const char* flagged :
         {"scene.lua:1:15: (W113) accessing undefined variable 'GetScen'",
          "scene.lua:3:10: (W111) setting non-standard global variable 'OnClickLuaBotton'",
          "scene.lua:6:1: (W143) accessing undefined field 'OpenTalkWindow' of global "
          "'LuaSceneScript'"}) {
        EXPECT_NE(run.output.find(flagged), std::string::npos) << flagged << "\n" << run.output;
    }
    // luacheck puts names in single quotes, so searching with the quotes finds a name only where a
    // warning is about it.
    for (const char* fine : {"GetScene", "OnClickLuaButton", "ProcessTimer", "RunScript",
                             "OpenTalkWnd", "LuaMyTimer", "Random"}) {
        EXPECT_EQ(run.output.find(std::string("'") + fine + "'"), std::string::npos) << fine << "\n"
                                                                                     << run.output;
    }
    // One line for each of the three wrong names, which also catches warnings about anything not
    // listed above.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3) << run.output;
}

}  // namespace
