// A fixture for driving scenes on the manual clock: start a script file,
// advance time frame by frame, read the script's globals.
#pragma once

#include <lua.hpp>

#include <string>

#include "engine/sim/Sim.h"
#include "scene/IScriptListener.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

class SceneTest : public WorldTest {
protected:
    lua_State* State() { return host->GetLuaState(); }

    // Writes script/<name> and starts it through the host. The started scene,
    // or null when the start failed.
    LuaSceneScript* Start(const std::string& name, const std::string& code, unsigned repeat = 0,
                          unsigned interval = 0, IScriptListener* listener = nullptr) {
        WriteScript(name, code);
        if (!host->RunScript(name, repeat, interval, listener)) return nullptr;
        return Find(name);
    }

    // The first scene of that file name in the host's list, or null.
    LuaSceneScript* Find(const std::string& name) {
        for (LuaSceneScript* scene : host->scenes) {
            if (scene->GetFileName() == name) return scene;
        }
        return nullptr;
    }

    bool Listed(const LuaSceneScript* scene) {
        for (LuaSceneScript* s : host->scenes) {
            if (s == scene) return true;
        }
        return false;
    }

    // Advances the clock by ms and runs one host update.
    void Frame(uint32_t ms) {
        sim::Advance(ms);
        host->Update();
    }

    // A global of the host's state as a number; nil reads as -1.
    double Number(const char* name) {
        lua_State* L = State();
        lua_getglobal(L, name);
        double value = lua_isnil(L, -1) ? -1 : lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::string Text(const char* name) {
        lua_State* L = State();
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text ? text : "(nil)";
        lua_pop(L, 1);
        return value;
    }

    // Runs code in the host's state and fails the test when it raises.
    void Lua(const std::string& code) {
        LuaResult r = RunLua(State(), code);
        ASSERT_TRUE(r.ok) << r.message;
    }
};

// Records the step ends a scene reports, with the scene's state at the call.
class StepRecorder : public IScriptListener {
public:
    explicit StepRecorder(LuaSceneScript** watched = nullptr) : scene(watched) {}
    void OnStepEnd(int s, bool g) override {
        ++calls;
        step = s;
        goOn = g;
        stateAtCall = (scene && *scene) ? static_cast<int>((*scene)->GetState()) : -1;
    }

    LuaSceneScript** scene;
    int calls = 0;
    int step = 0;
    bool goOn = false;
    int stateAtCall = -1;
};
