#include "support/LuaTestUtil.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "script_host/LuaScriptMgr.h"

LuaResult RunLua(lua_State* L, const std::string& code, const char* chunkName) {
    int top = lua_gettop(L);
    LuaResult result;
    int status = luaL_loadbuffer(L, code.data(), code.size(), chunkName);
    // A chunk that does not compile is not called; either failure leaves one error value on top of
    // the stack, which the code below reads before the stack is cut back.
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    result.ok = status == 0;
    if (!result.ok) {
        const char* text = lua_tostring(L, -1);
        result.message = text ? text : "(non-text error)";
    }
    lua_settop(L, top);
    return result;
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WorldTest::SetUp() {
    sim::ResetWorld();
    sim::SetManualClock(true);
    sim::SetTime(0);
    previousDir = std::filesystem::current_path();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names: "A/B.C/0" becomes "A_B.C_0", one folder
    // instead of three levels.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    // The process id keeps two test runs on one machine out of each other's
    // folders.
    workDir = std::filesystem::temp_directory_path() / "scriptbridge-tests" /
              (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(workDir);
    std::filesystem::create_directories(workDir);
    std::filesystem::current_path(workDir);
    host = LuaScriptMgr::GetInstance();
    L = host->GetLuaState();
    ASSERT_NE(L, nullptr);
    sim::ClearJournal();  // each test reads only its own engine calls
}

void WorldTest::TearDown() {
    LuaScriptMgr::GetInstance()->ClearScenes(true);
    LuaScriptMgr::GetInstance()->SetTrustedScripts(false);
    std::filesystem::current_path(previousDir);
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
    sim::ResetWorld();
}

void WorldTest::TrustScripts() {
    host->SetTrustedScripts(true);
    host->ClearScenes(true);
    L = host->GetLuaState();
    ASSERT_NE(L, nullptr);
}

void WorldTest::WriteScript(const std::string& name, const std::string& text) {
    WriteTextFile(workDir / "script" / name, text);
}

std::string WorldTest::DebugLog() const {
    std::string text;
    std::error_code error;
    // With an error code a missing folder gives an empty walk instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(workDir / "debug", error)) {
        // Read as text, the way the log is written: its lines end in "\r\n"
        // on Windows, as the client's own logs do.
        std::ifstream in(entry.path());
        std::ostringstream lines;
        lines << in.rdbuf();
        text += lines.str();
    }
    return text;
}
