#include "tools/scene_player/ClientSide.h"

#include <set>

#include "presentation/LuaWnd.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/Sandbox.h"

namespace player {

namespace {

// Joins print's arguments as Lua's own print does: each through the global
// tostring, tabs between them.
std::string PrintedText(lua_State* L) {
    const int n = lua_gettop(L);
    std::string text;
    lua_getglobal(L, "tostring");  // Stack: args..., tostring
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);  // Stack: args..., tostring, text
        size_t length = 0;
        const char* piece = lua_tolstring(L, -1, &length);
        if (piece == nullptr) luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) text += '\t';
        text.append(piece, length);
        lua_pop(L, 1);  // Stack: args..., tostring
    }
    lua_pop(L, 1);  // Stack: args...
    return text;
}

// Where the host's print and io.write go: the ClientLines, under the name of
// the scene whose thread printed.
void ScenePrinted(void* data, lua_State* L, std::string_view text) {
    auto* lines = static_cast<ClientLines*>(data);
    LuaSceneScript* scene = LuaScriptMgr::GetInstance()->FindSceneByState(L);
    lines->Printed(scene != nullptr ? scene->GetFileName() : std::string(), text);
}

// print in another state. Upvalue 1: the ClientLines; upvalue 2: the name.
int NamedPrint(lua_State* L) {
    auto* lines = static_cast<ClientLines*>(lua_touserdata(L, lua_upvalueindex(1)));
    const std::string text = PrintedText(L);
    lines->Printed(lua_tostring(L, lua_upvalueindex(2)), text);
    return 0;
}

}  // namespace

std::string ArgsText(const std::vector<sim::Value>& args, const std::vector<sim::Value>& results) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ", ";
        text += args[i].ToString();
    }
    if (!results.empty()) {
        text += text.empty() ? "->" : " ->";
        for (size_t i = 0; i < results.size(); ++i) {
            text += i == 0 ? " " : ", ";
            text += results[i].ToString();
        }
    }
    return text;
}

ScenePrintSink::ScenePrintSink(ClientLines& lines) {
    sandbox::SetOutputSink(ScenePrinted, &lines);
}

ScenePrintSink::~ScenePrintSink() {
    sandbox::SetOutputSink(nullptr, nullptr);
}

void InstallNamedPrint(lua_State* state, ClientLines& lines, const std::string& name) {
    lua_pushlightuserdata(state, &lines);
    lua_pushlstring(state, name.data(), name.size());
    lua_pushcclosure(state, NamedPrint, 2);
    lua_setglobal(state, "print");
}

std::vector<LuaSceneScript*> RunningScenes(LuaScriptMgr* host) {
    std::vector<LuaSceneScript*> running;
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->GetState() == 0) running.push_back(scene);
    }
    if (host->singleScene != nullptr && host->singleScene->GetState() == 0) {
        running.push_back(host->singleScene);
    }
    return running;
}

void ClientWatch::LookAtTalkWindows(LuaScriptMgr* host) {
    std::set<const LuaSceneScript*> present;
    for (LuaSceneScript* scene : RunningScenes(host)) {
        present.insert(scene);
        const LuaWnd* wnd = scene->talkWnd;
        // A window never opened, or closed by its drawing once it ran out.
        if (wnd == nullptr || (wnd->duration == 0 && wnd->startTime == 0)) continue;
        const TalkSeen now{wnd->faceId,    wnd->text, wnd->duration,
                           wnd->startTime, wnd->name, wnd->style};
        auto seen = talkSeen.find(scene);
        if (seen != talkSeen.end() && seen->second == now) continue;
        talkSeen[scene] = now;
        lines.Line("  ", "TalkWnd", scene->GetFileName(),
                   {sim::Value::Record({{"face", now.faceId},
                                        {"name", now.name},
                                        {"text", now.text},
                                        {"duration", now.duration}})});
    }
    // Scenes that are gone: their addresses may come back for new scenes.
    for (auto it = talkSeen.begin(); it != talkSeen.end();) {
        it = present.count(it->first) != 0 ? std::next(it) : talkSeen.erase(it);
    }
}

void ClientWatch::RebaseNewCountdowns(LuaScriptMgr* host) {
    if (!autoAllWait) return;
    for (LuaSceneScript* scene : RunningScenes(host)) {
        // AllWaitMilSec clears the mark, every re-basing sets it (its value
        // is above 0): a countdown with no mark has not been re-based.
        if (scene->allWaitLeft == 0 || scene->allWaitMark != 0) continue;
        SendUpdateAllWait(scene, 1, 0, lines);
    }
}

void SendUpdateAllWait(LuaSceneScript* scene, int value, uint32_t reference, ClientLines& lines) {
    lines.Line(">>", "UpdateAllWait", scene->GetFileName(), {value, reference});
    scene->UpdateAllWait(value, reference);
    lines.AfterHostCall();
}

}  // namespace player
