// Scene scheduling: starting scene scripts on request, the queue of timed
// start requests, stopping scenes by file name, and the per-frame update that
// advances the scenes and deletes the finished ones.
#include <algorithm>
#include <new>
#include <string>

#include "binding/FastPaths.h"
#include "binding/Ownership.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "scene/InstructionBudget.h"
#include "scene/LuaSceneScript.h"
#include "scene/MemoryLimit.h"
#include "scene/SceneQuietBound.h"
#include "script_host/Diagnostics.h"
#include "script_host/HostEntry.h"
#include "script_host/HostScenes.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/LuaValues.h"

void DeleteScene(LuaSceneScript* scene, lua_State* hostState) {
    scene->Cleanup(hostState);
    binding::DeleteOwned(scene);
}

void SendStartNotice(const std::string& requestText, int ending) {
    char text[1024];
    Hero* hero = role::GetHero();
    base::FormatText(text, sizeof text, "%d %s %d", hero ? static_cast<int>(hero->GetID()) : 0,
                     requestText.c_str(), ending);
    if (RoleMessage* message = role::BuildMessage(msg::kStartNotice, text)) {
        role::SendMessage(message);
    }
}

namespace {

void HandleFrontStart(LuaScriptMgr& host);
void EndMainWaits(LuaScriptMgr& host);

// Constructs, binds and starts a new scene. The scene is in the list while
// its first run executes, so "GetScene" works from the first line. Null when
// the state, the allocation, the compilation or the first run failed; the
// half-started scene is then gone again (scenes its script started stay).
LuaSceneScript* StartNewScene(LuaScriptMgr& host, const std::string& fileName, unsigned repeatCount,
                              unsigned repeatInterval, IScriptListener* listener) {
    if (host.luaState == nullptr && !host.Init()) return nullptr;
    LuaSceneScript* scene = new (std::nothrow) LuaSceneScript();
    if (scene == nullptr) return nullptr;
    scene->InitThread(host.luaState);
    auto discard = [&host, scene] {
        auto it = std::find(host.scenes.begin(), host.scenes.end(), scene);
        if (it != host.scenes.end()) host.scenes.erase(it);
        DeleteScene(scene, host.luaState);
    };
    try {
        host.scenes.push_back(scene);
        if (scene->Start(fileName, repeatCount, repeatInterval, listener, false)) return scene;
    } catch (const std::exception&) {
        // The host's own work failed (an allocation): the scene goes, the
        // entry point reports it.
        scene->Finish();
        discard();
        throw;
    }
    discard();
    return nullptr;
}

// What the last RunScriptFunc or RunScriptFunc2 did (GetLastCallResult).
ScriptCallResult lastCallResult = ScriptCallResult::kNone;

// Calls a global function of the scene in a new side coroutine with `text`
// (when not null) and `count` numbers as arguments. False when the global is
// not a function; true when it was called, or when there is nothing to call
// it in (the scene finished during its start). `result` says which, and
// whether the function (or the lookup of it, which counts as no function
// for the bool) raised.
bool CallSceneFunction(LuaSceneScript* scene, const char* functionName, const char* text,
                       const lua_Number* numbers, int count, ScriptCallResult& result) {
    bool noFunction = false;
    const uint64_t errorsBefore = reportedScriptErrors;
    lua_State* co = scene->NewCall(functionName, text, numbers, count, &noFunction);
    if (co == nullptr) {
        if (!noFunction) {
            result = ScriptCallResult::kSceneFinished;
        } else {
            result = reportedScriptErrors != errorsBefore ? ScriptCallResult::kRaised
                                                          : ScriptCallResult::kNoSuchFunction;
        }
        return !noFunction;
    }
    int status = scene->ResumeSide(co, count + (text != nullptr ? 1 : 0));
    result =
        status == 0 || status == LUA_YIELD ? ScriptCallResult::kCalled : ScriptCallResult::kRaised;
    return true;
}

// The scene to call a function in: the first one of that file name (finished
// ones too) unless a new one is asked for; otherwise a new scene.
LuaSceneScript* SceneForCall(LuaScriptMgr& host, const std::string& fileName,
                             IScriptListener* listener, bool alwaysNew) {
    if (!alwaysNew) {
        for (LuaSceneScript* scene : host.scenes) {
            if (scene->GetFileName() == fileName) return scene;
        }
    }
    return StartNewScene(host, fileName, 0, 0, listener);
}

}  // namespace

bool LuaScriptMgr::RunScript(const std::string& fileName, unsigned repeatCount,
                             unsigned repeatInterval, IScriptListener* listener) {
    SB_HOST_ENTRY(RunScript(fileName, repeatCount, repeatInterval, listener));
    return host_entry::Guarded("RunScript", false, [&] {
        return StartNewScene(*this, fileName, repeatCount, repeatInterval, listener) != nullptr;
    });
}

// The result is recorded when the call is over, so a RunScriptFunc made by
// the called script itself does not stand for this one.
bool LuaScriptMgr::RunScriptFunc(const std::string& fileName, const char* functionName,
                                 const char* text, IScriptListener* listener, bool alwaysNew) {
    SB_HOST_ENTRY(RunScriptFunc(fileName, functionName, text, listener, alwaysNew));
    ScriptCallResult result = ScriptCallResult::kNotStarted;
    const bool called = host_entry::Guarded("RunScriptFunc", false, [&] {
        if (luaState == nullptr && !Init()) return false;
        LuaSceneScript* scene = SceneForCall(*this, fileName, listener, alwaysNew);
        if (scene == nullptr) return false;
        return CallSceneFunction(scene, functionName, text ? text : "", nullptr, 0, result);
    });
    lastCallResult = result;
    return called;
}

bool LuaScriptMgr::RunScriptFunc2(const std::string& fileName, const char* functionName, int first,
                                  int second, IScriptListener* listener, bool alwaysNew) {
    SB_HOST_ENTRY(RunScriptFunc2(fileName, functionName, first, second, listener, alwaysNew));
    ScriptCallResult result = ScriptCallResult::kNotStarted;
    const bool called = host_entry::Guarded("RunScriptFunc2", false, [&] {
        if (luaState == nullptr && !Init()) return false;
        LuaSceneScript* scene = SceneForCall(*this, fileName, listener, alwaysNew);
        if (scene == nullptr) return false;
        const lua_Number numbers[2] = {static_cast<lua_Number>(first),
                                       static_cast<lua_Number>(second)};
        return CallSceneFunction(scene, functionName, nullptr, numbers, 2, result);
    });
    lastCallResult = result;
    return called;
}

ScriptCallResult LuaScriptMgr::GetLastCallResult() const {
    SB_HOST_ENTRY(GetLastCallResult());
    return lastCallResult;
}

// Delays chain: each request counts from the moment the one before it
// becomes due. The caller's record receives the absolute due tick.
void LuaScriptMgr::AddPendingStart(PendingStart& request) {
    SB_HOST_ENTRY(AddPendingStart(request));
    uint32_t base = pendingStarts.empty() ? platform::GetTickCount() : pendingStarts.back().due;
    request.due += base;
    pendingStarts.push_back(request);
}

// Handles at most the front record. The record is taken off the queue before
// it is handled: handling runs scripts, and whatever they do to the queue
// must not make us remove a different record.
void LuaScriptMgr::UpdatePendingStarts() {
    SB_HOST_ENTRY(UpdatePendingStarts());
    host_entry::Guarded("UpdatePendingStarts", [&] { HandleFrontStart(*this); });
}

namespace {

void HandleFrontStart(LuaScriptMgr& host) {
    std::deque<PendingStart>& pendingStarts = host.pendingStarts;
    if (pendingStarts.empty()) return;
    if (pendingStarts.front().kind == 0) {
        pendingStarts.pop_front();
        return;
    }
    if (!(platform::GetTickCount() > pendingStarts.front().due)) return;
    PendingStart request = pendingStarts.front();
    pendingStarts.pop_front();

    if (request.kind == 1) {
        SendStartNotice(request.text, 0);
        return;
    }

    RoleDataSet* data = role::GetRoleDataSet();
    const char* plotName = data ? data->GetPlotName(request.kind) : nullptr;
    if (plotName == nullptr) return;
    const std::string baseName = plotName;
    char file[64];  // longer names are cut
    base::FormatText(file, sizeof file, "%s.lua", baseName.c_str());
    const std::string fileName = file;
    host.StopScript(fileName, true);
    host.RunScriptFunc(fileName, baseName.c_str(), request.text.c_str(), nullptr, false);
}

}  // namespace

// Last to first; the entry leaves the list before its clean-up, so nothing
// run by the clean-up can find a half-removed scene.
// Asked for while script code runs (a listener in the middle of a scene's
// run), the scenes finish but stay in the list until the next Update deletes
// them: the running scene may be one of them.
void LuaScriptMgr::StopScript(const std::string& fileName, bool remove) {
    SB_HOST_ENTRY(StopScript(fileName, remove));
    host_entry::Guarded("StopScript", [&] {
        const std::string name = fileName;  // may be a scene's own name, and that scene may go
        if (remove && ScriptRunInProgress()) {
            remove = false;
            LogDebug(
                "StopScript(%.200s, true) during a scene's run: its scenes are finished now "
                "and deleted at the next Update",
                name.c_str());
        }
        for (size_t i = scenes.size(); i-- > 0;) {
            if (i >= scenes.size()) continue;
            LuaSceneScript* scene = scenes[i];
            if (scene->GetFileName() != name) continue;
            scene->Finish();
            if (remove) {
                scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(i));
                DeleteScene(scene, luaState);
            }
        }
    });
}

void LuaScriptMgr::EndAllMainWaits() {
    SB_HOST_ENTRY(EndAllMainWaits());
    host_entry::Guarded("EndAllMainWaits", [&] { EndMainWaits(*this); });
}

namespace {

void EndMainWaits(LuaScriptMgr& host) {
    std::vector<LuaSceneScript*>& scenes = host.scenes;
    size_t count = scenes.size();
    for (size_t i = 0; i < count && i < scenes.size(); ++i) {
        LuaSceneScript* scene = scenes[i];
        scene->waits.erase(scene->GetMainThread());
        scene->ResumeMain();
    }
}

void UpdateScenes(LuaScriptMgr& host);

}  // namespace

// The list is read again after every visit: scenes that scripts start during
// the pass are appended and visited in the same pass.
//
// Scenes with nothing due are skipped without a call. The clock is read
// again after every scene that did work (scripts take time); skipping takes
// a few nanoseconds a scene, so the reading stays current between them.
//
// A frame on which the quiet bound of all scenes (scene/SceneQuietBound.h)
// still holds for this host and its list skips the whole list: no scene in
// it can have work. Every pass over the list rebuilds that bound.
// Frames do not nest: an Update asked for while script code runs (a listener
// in the middle of a scene's run) is ignored. A close of the state asked for
// during a run happens here first.
void LuaScriptMgr::Update() {
    SB_HOST_ENTRY(Update());
    if (ScriptRunInProgress()) {
        LogDebug("Update during a scene's run is ignored: frames do not nest");
        return;
    }
    host_entry::Guarded("Update", [&] {
        CloseIfDeferred(*this);
        UpdateScenes(*this);
    });
}

namespace {

void UpdateScenes(LuaScriptMgr& host) {
    std::vector<LuaSceneScript*>& scenes = host.scenes;
    LuaSceneScript*& singleScene = host.singleScene;
    host.UpdatePendingStarts();
    uint32_t now = base::GetTimeMs();
    // Before a scene with work runs, the next one with work (a few places
    // ahead at most) is asked for from memory, so that its loads overlap the
    // current scene's run instead of following it.
    constexpr size_t kLookAhead = 16;
    // Every scene's state and quiet time are read on every pass; asking for
    // them this many scenes ahead overlaps those reads (most scenes are
    // skipped, so the walk itself would wait for each in turn).
    constexpr size_t kQuietAhead = 24;
    // The switches cannot change during the pass (binding/FastPaths.h).
    const bool skipQuiet = binding::fastPaths.quietTime;
    const bool prefetch = binding::fastPaths.prefetch;
    const bool quietFrames = skipQuiet && binding::fastPaths.quietFrames;
    scene_quiet::Bound& quiet = scene_quiet::allScenes;
    const bool wholeListQuiet = quietFrames && quiet.owner == &host &&
                                quiet.list == scenes.data() && quiet.count == scenes.size() &&
                                quiet.HoldsAt(now);
    if (!wholeListQuiet) {
        quiet.Restart(&host, now);
        size_t looked = 0;  // scenes before this index were looked at already
        for (size_t i = 0; i < scenes.size();) {
            LuaSceneScript* scene = scenes[i];
            if (prefetch && i + kQuietAhead < scenes.size()) {
                scenes[i + kQuietAhead]->PrefetchQuiet();
            }
            if (scene->IsFinished()) {
                scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(i));
                if (looked > i) --looked;  // the scenes behind moved up
                DeleteScene(scene, host.luaState);
                if (memoryLimitEverSet) CollectAfterMemoryLimit(host.luaState);
                now = base::GetTimeMs();
                continue;
            }
            if (!skipQuiet || !scene->IsQuietAt(now)) {
                size_t end = prefetch ? std::min(scenes.size(), i + 1 + kLookAhead) : 0;
                for (size_t j = std::max(looked, i + 1); j < end; ++j) {
                    looked = j + 1;
                    if (!scenes[j]->IsQuietAt(now)) {
                        scenes[j]->PrefetchWork();
                        break;
                    }
                }
                scene->ProcessAt(now);
                now = base::GetTimeMs();
            }
            if (quietFrames) scene->FoldQuietInto(quiet, now);
            ++i;
        }
        if (quietFrames) {
            quiet.list = scenes.data();
            quiet.count = scenes.size();
        } else {
            quiet.End();
        }
    }
    if (singleScene != nullptr) {
        if (singleScene->IsFinished()) {
            LuaSceneScript* ending = singleScene;
            singleScene = nullptr;
            DeleteScene(ending, host.luaState);
        } else {
            singleScene->Process();
        }
    }
    // A refusal a script caught: its scene goes on, and what the refused
    // attempt left is collected here.
    if (memoryLimitEverSet) CollectAfterMemoryLimit(host.luaState);
}

}  // namespace

void LuaScriptMgr::SetSingleScene(LuaSceneScript* scene) {
    singleScene = scene;
}

// The per-frame drawing of the scenes still running (an ended scene waits for
// the next Update to be deleted): their screen effects, then their talk
// windows, scene by scene.
void LuaScriptMgr::ShowScenes() {
    for (LuaSceneScript* scene : scenes) {
        if (scene->IsFinished()) continue;
        scene->ShowEffects();
        scene->ShowTalkWnd();
    }
}
