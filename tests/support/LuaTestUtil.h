// Shared test helpers: run a Lua snippet and get (ok, message); a fixture with
// a fresh simulated world, a manual clock and a temporary working folder.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <string>

#include "binding/ClassBinder.h"

class LuaScriptMgr;

struct LuaResult {
    bool ok = false;
    std::string message;  // the error text when !ok
};

// Compiles and runs code in L (protected); the stack is left as it was.
LuaResult RunLua(lua_State* L, const std::string& code, const char* chunkName = "=test");

// Writes a text file, creating folders on the way.
void WriteTextFile(const std::filesystem::path& path, const std::string& text);
std::string ReadTextFile(const std::filesystem::path& path);

// A fresh simulated world on the manual clock at 0, and a temporary working
// folder that is the current folder for the test (so "script/" and "./debug/"
// are the test's own). `host` and its Lua state `L` are ready; the state is
// closed again at the end.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the host's state anew without the scripts' sandbox, as a trusted
    // tool runs it: for tests of the library's own defences against what only
    // the whole standard library can do (script finalizers, the debug
    // library). TearDown puts the sandbox back.
    void TrustScripts();
    // Writes script/<name> in the working folder.
    void WriteScript(const std::string& name, const std::string& text);
    // Everything written to the debug log files so far ("" when none).
    std::string DebugLog() const;
    // Makes a library-owned object reachable from Lua as a global.
    template <class T>
    void Expose(const char* name, T* object) {
        ClassBinder<T>::Push(L, object, false);
        lua_setglobal(L, name);
    }

    LuaScriptMgr* host = nullptr;
    lua_State* L = nullptr;

    std::filesystem::path workDir;

private:
    std::filesystem::path previousDir;
};
