#include "script_host/LuaScriptMgr.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/BaseServices.h"
#include "engine/Platform.h"
#include "scene/InstructionBudget.h"
#include "scene/LuaSceneScript.h"
#include "scene/MemoryLimit.h"
#include "script_host/CheckedUnpack.h"
#include "script_host/HostEntry.h"
#include "script_host/HostScenes.h"
#include "script_host/HostSetup.h"
#include "script_host/LuaBuildCheck.h"
#include "script_host/Sandbox.h"

namespace {

// Both counters belong to the process and not to the Lua state, so ids go on from where they were
// after the state is closed and rebuilt.
uint32_t objectIdCounter = 0;
uint32_t playerIdCounter = 0;

// The process-wide instance, once GetInstance has made it.
LuaScriptMgr* theInstance = nullptr;
// A ClearScenes(true) asked for while script code ran: the state closes at
// the next call that may close it (Update, ClearScenes).
bool closeDeferred = false;

// Fills a new state: the standard libraries, the global functions and the
// bound classes. Runs inside lua_cpcall, so that running short of memory is
// a failed Init, not Lua's panic.
int FillState(lua_State* L) {
    auto open = [L](lua_CFunction opener) {
        lua_pushcfunction(L, opener);
        lua_call(L, 0, 0);
    };
    open(luaopen_base);
    lua_register(L, "unpack", CheckedUnpack);
    InstallBudgetedCoroutines(L);
    open(luaopen_math);
    open(luaopen_string);
    open(luaopen_table);
    open(luaopen_os);
    open(luaopen_io);
    open(luaopen_package);
    open(luaopen_debug);
    sandbox::Restrict(L);
    RegisterGlobalFunctions(L);
    RegisterBoundClasses(L);
    return 0;
}

}  // namespace

LuaScriptMgr* LuaScriptMgr::GetInstance() {
    static LuaScriptMgr instance;
    theInstance = &instance;
    if (role::ScriptMgrSlot == nullptr) role::RegisterScriptMgr(&instance);
    return &instance;
}

// ---- calling the host -------------------------------------------------------------

namespace host_entry {

namespace {
bool threadKnown = false;
std::thread::id hostThread;
}  // namespace

void CheckThread() {
    const std::thread::id calling = std::this_thread::get_id();
    if (!threadKnown) {
        hostThread = calling;
        threadKnown = true;
        return;
    }
#ifndef NDEBUG
    if (calling != hostThread) {
        LuaScriptMgr::GetInstance()->LogError(
            "LuaScriptMgr called from a thread other than the one that called it first; the "
            "host takes no locks and must be called from one thread");
        std::abort();
    }
#endif
}

void LogStopped(const char* entry, const std::exception& caught) {
    // The log line itself allocates; at a real out-of-memory it may fail too.
    try {
        LuaScriptMgr::GetInstance()->LogError("LuaScriptMgr::%s stopped: %.200s", entry,
                                              caught.what());
    } catch (const std::exception&) {
    }
}

}  // namespace host_entry

// The environment can turn the fast paths off for a whole run (the test
// command runs the suite once that way).
LuaScriptMgr::LuaScriptMgr() {
    const char* setting = platform::GetEnvironmentValue("SCRIPTBRIDGE_FAST_PATHS");
    if (!binding::ParseFastPaths(setting, binding::fastPaths)) {
        // The member LogError is called directly: host::LogError goes through GetInstance, whose
        // static instance is still being constructed at this point.
        LogError("SCRIPTBRIDGE_FAST_PATHS=%.200s is not a fast-path setting; ignored", setting);
    }
}

LuaScriptMgr::~LuaScriptMgr() {
    // With false, the single scene and the Lua state are left as they are; the listed scenes and
    // the pending starts are cleared.
    if (ownsScenes.owns) ClearScenes(false);
}

// ---- Lua state ----------------------------------------------------------------

bool LuaScriptMgr::Init() {
    SB_HOST_ENTRY(Init());
    if (luaState != nullptr) return true;
    if (this != GetInstance()) {
        LogError("a second host cannot run scripts: use LuaScriptMgr::GetInstance()");
        return false;
    }
    lua_State* L = luaL_newstate();
    if (L == nullptr) return false;
    if (!lua_build::ErrorsUnwindFrames(L)) {
        lua_close(L);
        LogError(
            "the Lua 5.1 of this process is not its C++ build (lua5.1-c++): its errors would skip "
            "the library's destructors, so no scripts run. Link liblua5.1-c++, not liblua5.1, "
            "or leave Lua to the library");
        return false;
    }
    InstallMemoryLimit(L);
    if (lua_cpcall(L, FillState, nullptr) != 0) {
        binding::ClosingState closing;
        lua_close(L);
        return false;
    }
    luaState = L;
    return true;
}

void LuaScriptMgr::SetTrustedScripts(bool trusted) {
    sandbox::SetTrusted(trusted);
}

bool LuaScriptMgr::GetTrustedScripts() const {
    return sandbox::Trusted();
}

lua_State* LuaScriptMgr::GetLuaState() {
    SB_HOST_ENTRY(GetLuaState());
    if (luaState == nullptr && !Init()) return nullptr;
    return luaState;
}

namespace {

// Sends the notice of the first start request of kind 1 and empties the
// queue.
void FlushPendingStarts(LuaScriptMgr& host) {
    if (host.pendingStarts.empty()) return;
    for (const PendingStart& request : host.pendingStarts) {
        if (request.kind != 1) continue;
        SendStartNotice(request.text, 1);
        break;
    }
    host.pendingStarts.clear();
}

// Inside a scene's run (a listener, a script's own call) nothing is deleted
// under the run: the scenes finish now and go at the next Update, the state
// closes then.
bool DeferredClear(LuaScriptMgr& host, bool closeState) {
    if (!ScriptRunInProgress()) return false;
    for (LuaSceneScript* scene : host.scenes)
        scene->Finish();
    if (closeState) {
        if (host.singleScene != nullptr) host.singleScene->Finish();
        closeDeferred = true;
    }
    FlushPendingStarts(host);
    host.LogDebug(
        "ClearScenes(%s) during a scene's run: the scenes are finished now and deleted%s "
        "at the next Update",
        closeState ? "true" : "false", closeState ? ", and the state closed," : "");
    return true;
}

}  // namespace

void ClearScenesNow(LuaScriptMgr& host, bool closeState) {
    if (DeferredClear(host, closeState)) return;
    if (closeDeferred) {
        closeState = true;
        closeDeferred = false;
    }
    for (LuaSceneScript* scene : host.scenes)
        scene->Finish();
    // Take the list first: a scene's clean-up may call back into the host.
    std::vector<LuaSceneScript*> ending;
    ending.swap(host.scenes);
    for (LuaSceneScript* scene : ending)
        DeleteScene(scene, host.luaState);
    if (closeState && host.singleScene != nullptr) {
        // Its threads live in the state about to close.
        LuaSceneScript* single = host.singleScene;
        host.singleScene = nullptr;
        single->Finish();
        DeleteScene(single, host.luaState);
    }
    if (closeState && host.luaState != nullptr) {
        binding::ClosingState closing;  // finalizers run now: no new userdata
        lua_close(host.luaState);
        host.luaState = nullptr;
    }
    FlushPendingStarts(host);
}

bool CloseIfDeferred(LuaScriptMgr& host) {
    if (!closeDeferred || ScriptRunInProgress()) return false;
    ClearScenesNow(host, true);
    return true;
}

void LuaScriptMgr::ClearScenes(bool closeState) {
    SB_HOST_ENTRY(ClearScenes(closeState));
    host_entry::Guarded("ClearScenes", [&] { ClearScenesNow(*this, closeState); });
}

// ---- ILuaScriptMgr ----------------------------------------------------------------

bool LuaScriptMgr::IsQutMode() {
    SB_HOST_ENTRY(IsQutMode());
    for (LuaSceneScript* scene : scenes) {
        if (scene->GetQutMode()) return true;
    }
    return false;
}

bool LuaScriptMgr::IsRunning() {
    SB_HOST_ENTRY(IsRunning());
    return !scenes.empty() || !pendingStarts.empty();
}

bool LuaScriptMgr::IsShowNpc() {
    SB_HOST_ENTRY(IsShowNpc());
    for (LuaSceneScript* scene : scenes) {
        if (!scene->IsFinished() && scene->GetShowNpc()) return true;
    }
    return false;
}

void LuaScriptMgr::StopSceneCoroutines(const std::string& fileName) {
    SB_HOST_ENTRY(StopSceneCoroutines(fileName));
    host_entry::Guarded("StopSceneCoroutines", [&] {
        for (LuaSceneScript* scene : scenes) {
            if (scene->GetFileName() == fileName) {
                scene->StopCoroutines();
                return;
            }
        }
    });
}

void LuaScriptMgr::WakeSceneCoroutines(const std::string& fileName) {
    SB_HOST_ENTRY(WakeSceneCoroutines(fileName));
    host_entry::Guarded("WakeSceneCoroutines", [&] {
        for (LuaSceneScript* scene : scenes) {
            if (scene->GetFileName() == fileName) {
                scene->EndAllWaits();
                return;
            }
        }
    });
}

bool LuaScriptMgr::IsHideNpcType(unsigned npcType) {
    SB_HOST_ENTRY(IsHideNpcType(npcType));
    for (auto it = scenes.rbegin(); it != scenes.rend(); ++it) {
        if ((*it)->IsNpcTypeHidden(npcType)) return true;
    }
    return false;
}

void LuaScriptMgr::SetOptionText(std::string text) {
    SB_HOST_ENTRY(SetOptionText(text));
    host_entry::Guarded("SetOptionText", [&] {
        optionText = std::move(text);
        if (!base::IsTextUsable(optionText.c_str())) {
            optionValue = 0;
            return;
        }
        for (const std::string& piece : base::SplitText(optionText, '|', 65001)) {
            std::vector<std::string> parts = base::SplitText(piece, '=', 65001);
            if (parts.size() == 2 && base::TextToInt(parts[0]) == 1) {
                optionValue = static_cast<uint32_t>(base::TextToInt(parts[1]));
                return;
            }
        }
    });
}

void LuaScriptMgr::SetExtraText(std::string text) {
    SB_HOST_ENTRY(SetExtraText(text));
    extraText = std::move(text);
}

const std::string& LuaScriptMgr::GetOptionText() {
    SB_HOST_ENTRY(GetOptionText());
    return optionText;
}

const std::string& LuaScriptMgr::GetExtraText() {
    SB_HOST_ENTRY(GetExtraText());
    return extraText;
}

unsigned LuaScriptMgr::GetOptionValue() {
    SB_HOST_ENTRY(GetOptionValue());
    return optionValue;
}

bool LuaScriptMgr::IsHeroShow() {
    SB_HOST_ENTRY(IsHeroShow());
    for (auto it = scenes.rbegin(); it != scenes.rend(); ++it) {
        if (!(*it)->GetHeroShow()) return false;
    }
    return true;
}

void LuaScriptMgr::SetDebugEnabled(bool enabled) {
    SB_HOST_ENTRY(SetDebugEnabled(enabled));
    debugEnabled = enabled;
}

// ---- queries over the scenes ---------------------------------------------------------

void LuaScriptMgr::SetSceneStep(const char* fileName, unsigned step) {
    SB_HOST_ENTRY(SetSceneStep(fileName, step));
    if (fileName == nullptr) return;
    for (LuaSceneScript* scene : scenes) {
        if (!scene->IsFinished() && scene->GetMainThread() != nullptr &&
            base::StrCompare(scene->GetFileName().c_str(), fileName) == 0) {
            scene->SetCurStepValue(static_cast<int>(step));
        }
    }
}

int32_t LuaScriptMgr::GetSceneStep(const char* fileName) {
    SB_HOST_ENTRY(GetSceneStep(fileName));
    if (fileName == nullptr) return -1;
    for (LuaSceneScript* scene : scenes) {
        if (!scene->IsFinished() && scene->GetMainThread() != nullptr &&
            scene->GetFileName() == fileName) {
            return scene->GetCurStepValue();
        }
    }
    return -1;
}

bool LuaScriptMgr::IsCanUseEsc() {
    SB_HOST_ENTRY(IsCanUseEsc());
    for (LuaSceneScript* scene : scenes) {
        if (scene->CanUseEscNow()) return true;
    }
    return false;
}

bool LuaScriptMgr::IsControlMouse() {
    SB_HOST_ENTRY(IsControlMouse());
    for (LuaSceneScript* scene : scenes) {
        if (!scene->IsFinished() && scene->GetControlMouse()) return true;
    }
    return false;
}

bool LuaScriptMgr::IsCtrlView() {
    SB_HOST_ENTRY(IsCtrlView());
    for (LuaSceneScript* scene : scenes) {
        if (!scene->IsFinished() && scene->GetCtrlView()) return true;
    }
    return false;
}

bool LuaScriptMgr::IsHideCtrl() {
    SB_HOST_ENTRY(IsHideCtrl());
    for (LuaSceneScript* scene : scenes) {
        if (scene->GetHideCtrl()) return true;
    }
    return false;
}

bool LuaScriptMgr::IsSceneRunning(const std::string& fileName) {
    SB_HOST_ENTRY(IsSceneRunning(fileName));
    for (LuaSceneScript* scene : scenes) {
        if (scene->GetFileName() == fileName) return true;
    }
    return false;
}

// Each scene carries its own level and flag; the last scene in the list (the
// most recently started) answers.
void LuaScriptMgr::GetDarkScreen(unsigned& level, bool& on) {
    SB_HOST_ENTRY(GetDarkScreen(level, on));
    if (scenes.empty()) return;
    uint32_t value = 0;
    scenes.back()->GetShade(value, on);
    level = value;
}

void LuaScriptMgr::UpdateScreenShake(bool enabled) {
    SB_HOST_ENTRY(UpdateScreenShake(enabled));
    GameInterface* game = role::GetGameInterface();
    if (!enabled) {
        if (shakeActive) {
            game->ShakeScreen(1, 0, 0);
            shakeActive = false;
        }
        return;
    }
    for (LuaSceneScript* scene : scenes) {
        ShakeRequest* request = scene->GetShakeRequest();
        if (request == nullptr) continue;
        if (request->firstValue == 0) {
            if (shakeActive) {
                game->ShakeScreen(1, 0, 0);
                shakeActive = false;
            }
        } else if (!request->started &&
                   request->requestTick + request->firstValue < base::GetTimeMs()) {
            game->ShakeScreen(1, static_cast<int>(request->firstValue),
                              static_cast<int>(request->secondValue));
            request->started = true;
            shakeActive = true;
        }
    }
}

// ---- ids ---------------------------------------------------------------------

unsigned LuaScriptMgr::NewObjectId() {
    // The counter runs from 0 to 9999, so ids stay within 4000080000 to 4000089999. The first is
    // 4000080001, and values repeat after 10000 calls.
    if (objectIdCounter == 9999) {
        objectIdCounter = 0;
    } else {
        ++objectIdCounter;
    }
    return 4000080000u + objectIdCounter;
}

unsigned LuaScriptMgr::NewPlayerId() {
    ++playerIdCounter;
    // The counter is raised first, so the first id is 4002000002. These values exceed a signed
    // 32-bit integer and have to be kept unsigned.
    return 4002000001u + playerIdCounter;
}

// ---- entry points that only clear memory ---------------------------------------------

void ZeroMemoryBlock(void* address, size_t bytes) {
    // A null address is ignored whatever the size, since memset does not accept one.
    if (address != nullptr) std::memset(address, 0, bytes);
}

void ZeroMemoryBlockEx(void* address, size_t bytes) {
    if (address != nullptr) std::memset(address, 0, bytes);
}
