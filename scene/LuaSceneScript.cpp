#include "scene/LuaSceneScript.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "binding/HostServices.h"
#include "binding/Ownership.h"
#include "binding/ProtectedCall.h"
#include "binding/RunEnd.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/GameBase.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "scene/InstructionBudget.h"
#include "scene/MemoryLimit.h"
#include "timers/LuaMyTimer.h"

const char LuaSceneScript::className[] = "LuaSceneScript";

// The 90 rows in the order scripts and the client rely on. LuaNetMsgQuery and
// ScreenToWorld have two rows each, bound to the same function; hooks are
// called through the virtual table, so a client override answers every row
// of its slot.
const MethodEntry<LuaSceneScript> LuaSceneScript::methods[] = {
    {"OpenTalkWnd", &LuaSceneScript::OpenTalkWnd},
    {"OpenTalkWndOff_L", &LuaSceneScript::OpenTalkWndOff_L},
    {"SendMsgLua", &LuaSceneScript::SendMsgLua},
    {"Stop", &LuaSceneScript::Stop},
    {"OnStepEnd", &LuaSceneScript::OnStepEnd},
    {"AllWaitMilSec", &LuaSceneScript::AllWaitMilSec},
    {"WaitMilSec", &LuaSceneScript::WaitMilSec},
    {"AddMainWaitMilSec", &LuaSceneScript::AddMainWaitMilSec},
    {"EndWaitMain", &LuaSceneScript::EndWaitMain},
    {"SetControlMouse", &LuaSceneScript::SetControlMouse},
    {"RoleSetQuery", &LuaSceneScript::RoleSetQuery},
    {"SetHideCtrl", &LuaSceneScript::SetHideCtrl},
    {"SetCanUseEsc", &LuaSceneScript::SetCanUseEsc},
    {"AwardTip", &LuaSceneScript::AwardTip},
    {"AftSecCanUseEsc", &LuaSceneScript::AftSecCanUseEsc},
    {"SoundPostEvent", &LuaSceneScript::SoundPostEvent},
    {"SetShakeScreen", &LuaSceneScript::SetShakeScreen},
    {"SetCallProcessTimerMil", &LuaSceneScript::SetCallProcessTimerMil},
    {"AddButton", &LuaSceneScript::AddButton},
    {"DelButton", &LuaSceneScript::DelButton},
    {"CreateTimer", &LuaSceneScript::CreateTimer},
    {"SetDarkScreen", &LuaSceneScript::SetDarkScreen},
    {"SetLightScreen", &LuaSceneScript::SetLightScreen},
    {"GetMapIDDoc", &LuaSceneScript::GetMapIDDoc},
    {"SetQutMode", &LuaSceneScript::SetQutMode},
    {"InitProgress", &LuaSceneScript::InitProgress},
    {"DeleteProgress", &LuaSceneScript::DeleteProgress},
    {"ChangeSceneColor", &LuaSceneScript::ChangeSceneColor},
    {"DoFileNew", &LuaSceneScript::DoFileNew},
    {"GetRootPath", &LuaSceneScript::GetRootPath},
    {"AddScreenEffect", &LuaSceneScript::AddScreenEffect},
    {"DeleteScreenEffect", &LuaSceneScript::DeleteScreenEffect},
    {"AddEffect", &LuaSceneScript::AddEffect},
    {"CleanEffect", &LuaSceneScript::CleanEffect},
    {"CreateObject", &LuaSceneScript::CreateObject},
    {"GetObject", &LuaSceneScript::GetObject},
    {"CleanObject", &LuaSceneScript::CleanObject},
    {"SetViewPosition", &LuaSceneScript::SetViewPosition},
    {"SetViewPosByCell", &LuaSceneScript::SetViewPosByCell},
    {"SetCurStep", &LuaSceneScript::SetCurStep},
    {"SetCtrlView", &LuaSceneScript::SetCtrlView},
    {"SetShowNpc", &LuaSceneScript::SetShowNpc},
    {"SetShowNpcType", &LuaSceneScript::SetShowNpcType},
    {"GetCurStep", &LuaSceneScript::GetCurStep},
    {"GetMarryLines", &LuaSceneScript::GetMarryLines},
    {"OpenQRCodeShop", &LuaSceneScript::OpenQRCodeShop},
    {"SetMapMark", &LuaSceneScript::SetMapMark},
    {"SetPosById", &LuaSceneScript::SetPosById},
    {"OpenInnerWeb", &LuaSceneScript::OpenInnerWeb},
    {"CloseInnerWeb", &LuaSceneScript::CloseInnerWeb},
    {"CallAddLuaEffect", &LuaSceneScript::CallAddLuaEffect},
    {"CallDelLuaEffect", &LuaSceneScript::CallDelLuaEffect},
    {"CallCompleteLuaEffect", &LuaSceneScript::CallCompleteLuaEffect},
    {"SetCameraScale", &LuaSceneScript::SetCameraScale},
    {"SetHeroShow", &LuaSceneScript::SetHeroShow},
    {"DoFileEx", &LuaSceneScript::DoFileEx},
    {"LuaNetMsgQuery", &LuaSceneScript::LuaNetMsgQuery},
    {"WndMgrQuery", &LuaSceneScript::WndMgrQuery},
    {"LuaFunctionQuery", &LuaSceneScript::LuaFunctionQuery},
    {"ItemSetQuery", &LuaSceneScript::ItemSetQuery},
    {"ItemPackageMgrQuery", &LuaSceneScript::ItemPackageMgrQuery},
    {"TimeManagerQuery", &LuaSceneScript::TimeManagerQuery},
    {"LogMyMsg", &LuaSceneScript::LogMyMsg},
    {"DebugMsg", &LuaSceneScript::DebugMsg},
    {"AddMsg", &LuaSceneScript::AddMsg},
    {"SubWndChangerQuery", &LuaSceneScript::SubWndChangerQuery},
    {"SendLuaMsg", &LuaSceneScript::SendLuaMsg},
    {"GetFormatImg", &LuaSceneScript::GetFormatImg},
    {"TechnologyNumber", &LuaSceneScript::TechnologyNumber},
    {"GetFormatNumberText", &LuaSceneScript::GetFormatNumberText},
    {"GetRechargePlatform", &LuaSceneScript::GetRechargePlatform},
    {"BuyMonthCard", &LuaSceneScript::BuyMonthCard},
    {"CheckLawlessWord", &LuaSceneScript::CheckLawlessWord},
    {"SaveDataToFile", &LuaSceneScript::SaveDataToFile},
    {"ReadDataFromFile", &LuaSceneScript::ReadDataFromFile},
    {"OpenInnerWebView", &LuaSceneScript::OpenInnerWebView},
    {"LuaNetMsgQuery", &LuaSceneScript::LuaNetMsgQuery},
    {"QueryQRCodeShopInfoByActivityCenterID",
     &LuaSceneScript::QueryQRCodeShopInfoByActivityCenterID},
    {"GetGetRealUrl", &LuaSceneScript::GetGetRealUrl},
    {"GetTotemLuaData", &LuaSceneScript::GetTotemLuaData},
    {"SaveImg", &LuaSceneScript::SaveImg},
    {"GuideTipsCall", &LuaSceneScript::GuideTipsCall},
    {"PlayUiSound", &LuaSceneScript::PlayUiSound},
    {"IsInCrossServer", &LuaSceneScript::IsInCrossServer},
    {"ScreenToWorld", &LuaSceneScript::ScreenToWorld},
    {"WorldToScreen", &LuaSceneScript::WorldToScreen},
    {"ScreenToWorld", &LuaSceneScript::ScreenToWorld},
    {"CellToScreen", &LuaSceneScript::CellToScreen},
    {"InitResourceLoading_L", &LuaSceneScript::InitResourceLoading_L},
    {"UpdateWebShare_L", &LuaSceneScript::UpdateWebShare_L},
    {nullptr, nullptr},
};

// A new scene looks on its first frame (quietFor 0), so the quiet bound of
// all scenes ends too.
LuaSceneScript::LuaSceneScript() {
    scene_quiet::allScenes.End();
}

LuaSceneScript::LuaSceneScript(lua_State*) : curStep(0), heroShow(false) {
    scene_quiet::allScenes.End();
}

LuaSceneScript* LuaSceneScript::LuaNew(lua_State* L) {
    return new (std::nothrow) LuaSceneScript(L);
}

void LuaSceneScript::RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
    ClassBinder<LuaSceneScript>::RegisterMethods(L, tableIndex, dispatcher);
}

bool LuaSceneScript::CanUseEscNow() const {
    return canUseEsc && platform::GetTickCount() >= escAllowedAt;
}

bool LuaSceneScript::IsNpcTypeHidden(uint32_t type) const {
    return std::find(hiddenNpcTypes.rbegin(), hiddenNpcTypes.rend(), type) != hiddenNpcTypes.rend();
}

void LuaSceneScript::ResetState() {
    mainThread = nullptr;
    mainRef = 0;
    listener = nullptr;
    roleSet = nullptr;
    shakeRequest = nullptr;
    progress = nullptr;
    talkWnd = nullptr;
    controlMouse = false;
    hideCtrl = false;
    canUseEsc = false;
    shade = 0;
    darkScreen = false;
    qutMode = false;
    buttonValues[0] = 0;
    buttonValues[1] = 0;
    state = kRunning;
    repeatCount = 0;
    repeatInterval = 0;
    ctrlView = false;
    showNpc = false;
    curStep = -1;
    heroShow = true;
}

// ---- lifecycle ----------------------------------------------------------------
//
// How the scene's threads live and end.
//
// Anchors. mainThread is anchored by mainRef, each side coroutine by its entry
// in `coroutines`; a thread that is in neither may be collected at any time,
// so the scene never resumes it: waits of a released coroutine are dropped
// with it, and Process resumes a side thread only while it is still anchored.
//
// Resumes. Every resume goes through ResumeThread, which refuses threads that
// are not suspended (a running one, one that has returned, one that failed).
// Lua 5.1's lua_resume itself refuses running and dead threads; a thread
// whose function has returned (status 0, no frame) it would resume into
// whatever is left on its stack. After every resume the caller re-checks
// `state`, because the script may have finished the scene meanwhile.
//
// Finishing from inside a thread (Stop in ProcessTimer, OnStepEnd(s, 0) in a
// button callback, StopScript of the scene's own file, a main line resumed
// by EndWaitMain that ends its scene, ...). The method returns as it always
// does, and the calling function runs on to its next wait or its end, the
// main line and a side coroutine alike, so that no statement of the script
// is dropped between the call and that wait:
//   - Finish takes every side coroutine out of `coroutines` and `waits`, so
//     nothing resumes the caller again: Process and the host's calls look
//     at a finished scene no more, EndAllWaits and ResumeWaiter resume only
//     anchored coroutines;
//   - the caller's next wait in the finished scene (WaitMilSec,
//     AddMainWaitMilSec from the main line) yields without recording one,
//     so its resumer sees a plain yield and releases nothing; a caller that
//     returns instead finds nothing left to release either;
//   - while a side coroutine runs, ResumeSide holds a registry reference of
//     its own on it, so dropping the scene's anchor in the middle of the run
//     (StopCoroutines) cannot let the collector free a thread that is still
//     on the C++ call stack; the thread is garbage once that run ends.

LuaSceneScript::~LuaSceneScript() {
    ClassBinder<LuaSceneScript>::Invalidate(this);
    DeleteScreenEffects();
    // A scene that never ran its clean-up (one a script made with "new")
    // still owns the records of its kept effects.
    DeleteKeptEffects(nullptr);
    DeleteRoleSet();
    binding::DeleteOwned(shakeRequest);
    shakeRequest = nullptr;
    DeleteProgressBar();
    DeleteTalkWnd();
    // Null entries are CreateTimer calls whose allocation failed.
    for (auto it = createdTimers.rbegin(); it != createdTimers.rend(); ++it)
        binding::DeleteOwned(*it);
    createdTimers.clear();
}

namespace {

// A new thread of `host`, anchored in the registry, made in a protected call
// (it allocates). Null when that failed; the failure is then on top of host.
lua_State* NewAnchoredThread(lua_State* host, int& ref) {
    lua_State* thread = nullptr;
    auto make = [&](lua_State* S) -> int {
        thread = lua_newthread(S);             // Stack(S): thread
        ref = luaL_ref(S, LUA_REGISTRYINDEX);  // Stack(S): (empty)
        return 0;
    };
    if (protected_call::RunProtected(host, make) != 0) return nullptr;
    return thread;
}

}  // namespace

void LuaSceneScript::InitThread(lua_State* host) {
    if (host == nullptr) return;
    hostState = host;
    if (mainThread != nullptr && mainRef >= 0) luaL_unref(host, LUA_REGISTRYINDEX, mainRef);
    mainThread = nullptr;
    mainRef = LUA_NOREF;
    int top = lua_gettop(host);
    int ref = LUA_NOREF;
    lua_State* thread = NewAnchoredThread(host, ref);
    if (thread == nullptr) {
        // Without a thread the start fails; the reason is reported.
        if (lua_gettop(host) > top) ReportLuaError(host, LUA_ERRRUN);
        lua_settop(host, top);
        return;
    }
    mainThread = thread;
    mainRef = ref;
}

void LuaSceneScript::RenewMainThread() {
    lua_State* old = mainThread;
    waits.erase(old);
    lua_State* host = hostState != nullptr ? hostState : old;
    int top = lua_gettop(host);
    int ref = LUA_NOREF;
    lua_State* thread = NewAnchoredThread(host, ref);
    luaL_unref(host, LUA_REGISTRYINDEX, mainRef);
    mainRef = ref;  // LUA_NOREF when no thread could be made
    mainThread = thread;
    if (thread == nullptr) {
        // No fresh thread: the main line cannot run again.
        if (lua_gettop(host) > top) ReportLuaError(host, LUA_ERRRUN);
        lua_settop(host, top);
        Finish();
    }
}

bool LuaSceneScript::Start(const std::string& name, unsigned count, unsigned interval,
                           IScriptListener* stepListener, bool noFolder) {
    if (!LoadSceneFile(name, count, interval, stepListener, noFolder)) return false;
    return ResumeMain();
}

bool LuaSceneScript::CanResume(lua_State* thread) const {
    if (thread == nullptr) return false;
    if (IsRunning(thread)) return false;  // running, or resuming another thread
    int status = lua_status(thread);
    if (status == LUA_YIELD) return true;
    if (status != 0) return false;  // failed: dead
    return CanStart(thread);
}

bool LuaSceneScript::CanStart(lua_State* thread) {
    // Status 0: a fresh thread with a function to start, or one that has
    // returned (empty stack) or is inside a call (an active frame).
    lua_Debug frame;
    return lua_getstack(thread, 0, &frame) == 0 && lua_gettop(thread) > 0;
}

namespace {

// How deeply resumes of scene threads may nest: a scene started from inside
// another scene's run is started (compiled and resumed) inside that run, and
// so on. Lua counts C calls per thread, and every new thread starts counting
// at zero, so Lua's own guard never sees this nesting; each level takes a
// lua_resume, a compile and the host's frames from the C stack (a few
// kilobytes at most, more under the sanitizers). This bound keeps the
// deepest nesting well inside a 1 MiB stack.
constexpr int kMaxNestedResumes = 100;
int nestedResumes = 0;

// Refuses a resume: the arguments go, the message takes their place, as
// lua_resume does for the threads it refuses itself. Pushing the message
// allocates on a thread nobody is running, hence the protected call (its
// failure leaves its own error in the message's place).
int RefuseResume(lua_State* thread, int nargs, const char* message) {
    lua_pop(thread, nargs);
    auto push = [message](lua_State* S) -> int {
        lua_pushstring(S, message);
        return 1;
    };
    protected_call::RunProtected(thread, push, 1);  // Stack(thread): ..., message or error
    return LUA_ERRRUN;
}

}  // namespace

int LuaSceneScript::ResumeThread(lua_State* thread, int nargs, bool freshBudget) {
    if (!CanResume(thread)) {
        if (thread == nullptr) return LUA_ERRRUN;
        return RefuseResume(thread, nargs, "cannot resume non-suspended coroutine");
    }
    if (nestedResumes >= kMaxNestedResumes) {
        return RefuseResume(thread, nargs, "C stack overflow (scene runs nested too deeply)");
    }
    ActiveRun run(*this, thread);
    BeginBudgetedResume(thread, freshBudget);  // also numbers the run (output per run)
    ++nestedResumes;
    int status = 0;
    {
        const binding::ScriptScope script;   // its allocations are held to the memory limit
        status = lua_resume(thread, nargs);  // never throws: it runs protected
    }
    --nestedResumes;
    status = EndBudgetedResume(thread, status);
    if (memoryLimitEverSet) status = TakeMemoryLimitFailure(thread, status);
    return status;
}

bool LuaSceneScript::IsRunning(lua_State* thread) const {
    for (const ActiveRun* run = activeRuns; run != nullptr; run = run->outer) {
        if (run->thread == thread) return true;
    }
    return false;
}

bool LuaSceneScript::HasReturned(lua_State* thread) const {
    if (IsRunning(thread)) return false;
    lua_Debug frame;
    return lua_status(thread) == 0 && lua_getstack(thread, 0, &frame) == 0 &&
           lua_gettop(thread) == 0;
}

bool LuaSceneScript::ResumeMain() {
    // Repetitions at once are run in this loop rather than by recursion, so a
    // large repeat count of a chunk that never waits cannot exhaust the stack.
    // They share one instruction budget: each run alone may be short, but
    // together they are one uninterrupted piece of work for the frame.
    bool freshBudget = true;
    for (;;) {
        if (mainThread == nullptr) return false;
        if (state == kFinished) return true;  // a finished scene's main line is not resumed
        // A main line that has returned (waiting out a repeat interval, or
        // kept alive) has nothing to resume: EndWaitMain and the host's
        // EndAllMainWaits leave it as it is.
        if (HasReturned(mainThread)) return true;
        int status = ResumeThread(mainThread, 0, freshBudget);
        freshBudget = false;
        if (status == LUA_YIELD) {
            if (!run_end::EndedRun(mainThread)) return true;
            // The script ended its run for good inside a method: the main
            // line counts as returned, and its thread, which still holds the
            // interrupted call, is replaced, so the next run starts afresh.
            RenewMainThread();
            if (mainThread == nullptr) return false;
            status = 0;
        }
        if (status != 0) {
            ReportLuaError(mainThread, status);
            Finish();
            if (memoryLimitEverSet && MemoryLimitRefused()) {
                // What the failed run kept lives on in its thread's frames: a
                // fresh thread takes its place, so that it is collected now,
                // before the other scenes run and meet the limit too.
                RenewMainThread();
                CollectAfterMemoryLimit(hostState != nullptr ? hostState : mainThread);
            }
            return false;
        }
        // The chunk returned. A wait it recorded without suspending (a wait
        // inside pcall) belongs to the run that has ended; so do its results.
        waits.erase(mainThread);
        lua_settop(mainThread, 0);
        if (state == kFinished) return true;  // finished from inside the run
        if (repeatCount >= 1) {
            if (repeatInterval != 0) {
                StartTimer(repeatTimer, repeatInterval);
                return true;
            }
            if (RepeatExceedsBudget()) {
                // Reported like the budget's own failure; the scene ends.
                const std::string message = RepeatsBudgetMessage("script/" + fileName);
                protected_call::PushText(mainThread, message.data(), message.size());
                ReportLuaError(mainThread, LUA_ERRRUN);
                Finish();
                return false;
            }
            if (!LoadSceneFile(fileName, static_cast<unsigned>(repeatCount - 1), repeatInterval,
                               nullptr, false)) {
                return true;  // a failed reload leaves the scene running and idle
            }
            continue;
        }
        if (!keepAlive) Finish();
        return true;
    }
}

int LuaSceneScript::ResumeSide(lua_State* thread, int nargs, bool reportErrors) {
    // Our own anchor for the length of the run (see the notes above). Taking
    // it may grow the registry, and nobody runs the thread: a failed
    // allocation would raise an error with no handler, so it runs protected.
    // Without its anchor the coroutine is never resumed: the call ends with
    // the error, reported like a failed run's.
    int guard = LUA_NOREF;
    auto anchor = [&guard](lua_State* S) -> int {
        lua_pushthread(S);                       // Stack(S): thread
        guard = luaL_ref(S, LUA_REGISTRYINDEX);  // Stack(S): (empty)
        return 0;
    };
    const int top = lua_gettop(thread);
    if (int failed = protected_call::RunProtected(thread, anchor)) {
        if (reportErrors && lua_gettop(thread) > top) ReportLuaError(thread, failed);
        ReleaseCoroutine(thread);
        return failed;
    }
    int status = ResumeThread(thread, nargs);
    if (status == LUA_YIELD && run_end::EndedRun(thread)) {
        lua_settop(thread, 0);
        status = 0;  // ended for good inside a method: as if it had returned
    }
    if (status != LUA_YIELD) {
        if (status != 0 && reportErrors) ReportLuaError(thread, status);
        // The caller files its own report; the client's handler still hears of it.
        if (status != 0 && !reportErrors) host::NotifyScriptError(thread, status, fileName);
        // A coroutine that returned or failed can never run again.
        ReleaseCoroutine(thread);
    }
    UnrefProtected(guard);
    // A failed coroutine is released: what it kept can go now.
    if (memoryLimitEverSet && status != 0 && status != LUA_YIELD) {
        CollectAfterMemoryLimit(hostState != nullptr ? hostState : mainThread);
    }
    return status;
}

void LuaSceneScript::CallInSideCoroutine(const char* name, const lua_Number* args, int count) {
    lua_State* co = NewCall(name, nullptr, args, count);
    if (co != nullptr) ResumeSide(co, count);
}

// The quiet time. quietFor ms after quietSince is a lower bound on the moment
// any timer of the scene can run out, counted on base::GetTimeMs's clock, the
// clock the engine's timers count on. Process rebuilds it from the timers it
// finds not yet due; a timer started at any time lowers it (StartTimer).

void LuaSceneScript::StartTimer(CMyTimer& timer, uint32_t ms) {
    // The clock is read before the start, so the bound is never later than
    // the moment the timer really runs out.
    uint32_t now = base::GetTimeMs();
    uint32_t elapsed = now - quietSince;
    timer.Startup(ms);
    scene_quiet::allScenes.Lower(now, ms);
    if (elapsed >= quietFor) return;  // the quiet time is over already: the next Process looks
    if (ms < quietFor - elapsed) quietFor = elapsed + ms;
}

void LuaSceneScript::NoteTimeLeft(const CMyTimer& timer) {
    // Read after quietSince, so counting it from there is never too late. A
    // time left that does not fit the engine's signed answer counts as none.
    int32_t left = timer.GetLeaveTime();
    uint32_t bound = left > 0 ? static_cast<uint32_t>(left) : 0;
    if (bound < quietFor) quietFor = bound;
}

void LuaSceneScript::Process() {
    ProcessAt(base::GetTimeMs());
}

void LuaSceneScript::ProcessAt(uint32_t now) {
    if (state == kFinished) return;
    // No timer can have run out yet (binding/FastPaths.h: with the quiet
    // time off, every frame looks).
    if (binding::fastPaths.quietTime && IsQuietAt(now)) return;
    // The main thread is resumed on most frames that get this far: asking
    // for its state now overlaps that wait for memory with the walk below.
    if (binding::fastPaths.prefetch) PrefetchMainThread();
    quietSince = now;
    quietFor = UINT32_MAX;  // no active timer: nothing to do until one starts
    if (processTimer.IsActive()) {
        if (processTimer.ToNextTime()) {
            CallInSideCoroutine("ProcessTimer", nullptr, 0);
            if (state == kFinished) return;
        }
        NoteTimeLeft(processTimer);
    }

    // Most frames have nothing due: one walk, nothing collected, no
    // allocation.
    bool mainWaiting = false;
    auto it = waits.begin();
    for (; it != waits.end(); ++it) {
        if (!it->second.IsActive()) continue;  // ended, its thread's run in progress
        if (it->second.IsTimeOut()) break;
        NoteTimeLeft(it->second);
        if (it->first == mainThread) mainWaiting = true;
    }
    if (it != waits.end() && !ResumeDue(it, mainWaiting)) return;  // finished meanwhile

    if (!mainWaiting && repeatTimer.IsActive() && repeatTimer.IsTimeOut()) {
        repeatTimer.Clear();
        if (LoadSceneFile(fileName, static_cast<unsigned>(repeatCount - 1), repeatInterval, nullptr,
                          false)) {
            ResumeMain();
        }
    }
    if (repeatTimer.IsActive()) NoteTimeLeft(repeatTimer);
}

bool LuaSceneScript::ResumeDue(std::map<lua_State*, CMyTimer>::iterator first, bool& mainWaiting) {
    // Collect first: resuming may add or remove waits. A due wait keeps its
    // entry while its thread runs, with the timer cleared (a cleared entry
    // counts as no wait: HasWait), so the thread's next WaitMilSec restarts
    // it in place and nothing is allocated or rebalanced. The entries still
    // cleared afterwards belong to threads that did not wait again.
    // `first` is due (Process found it so).
    if (waits.size() == 1) {  // the common frame: one thread waits, and it is due
        lua_State* thread = first->first;
        first->second.Clear();
        ResumeWaiter(thread);
        if (state == kFinished) return false;
        auto it = waits.find(thread);
        if (it != waits.end() && !it->second.IsActive()) waits.erase(it);
        return true;
    }
    constexpr size_t kInline = 16;
    lua_State* inlineDue[kInline];
    std::vector<lua_State*> moreDue;
    size_t count = 0;
    for (auto it = first; it != waits.end(); ++it) {
        CMyTimer& timer = it->second;
        if (!timer.IsActive()) continue;
        if (it != first && !timer.IsTimeOut()) {
            NoteTimeLeft(timer);
            if (it->first == mainThread) mainWaiting = true;
            continue;
        }
        timer.Clear();
        if (count < kInline) {
            inlineDue[count] = it->first;
        } else {
            moreDue.push_back(it->first);
        }
        ++count;
    }
    for (size_t k = count; k-- > 0;) {  // last collected first
        ResumeWaiter(k < kInline ? inlineDue[k] : moreDue[k - kInline]);
        if (state == kFinished) return false;
    }
    for (auto it = waits.begin(); it != waits.end();) {
        if (it->second.IsActive()) {
            ++it;
        } else {
            it = waits.erase(it);
        }
    }
    return true;
}

void LuaSceneScript::ResumeWaiter(lua_State* thread) {
    if (thread == mainThread) {
        ResumeMain();
    } else if (coroutines.count(thread) != 0) {  // released meanwhile: never resumed
        ResumeSide(thread, 0);
    }
}

bool LuaSceneScript::HasWait(lua_State* thread) const {
    auto it = waits.find(thread);
    return it != waits.end() && it->second.IsActive();
}

void LuaSceneScript::Finish() {
    state = kFinished;
    scene_quiet::allScenes.End();  // the host's next pass deletes the scene
    StopCoroutines();
    waits.clear();
    repeatTimer.Clear();
}

void LuaSceneScript::StopCoroutines() {
    // A side coroutine running at this moment (the caller of Stop) runs on
    // to its next wait or its end, kept alive by its resumer for the length
    // of its run; here it only loses its wait and its anchor like the others.
    for (auto it = waits.begin(); it != waits.end();) {
        if (it->first != mainThread) {
            it = waits.erase(it);
        } else {
            ++it;
        }
    }
    if (mainThread != nullptr) lua_checkstack(mainThread, 2);  // room for luaL_unref
    for (auto it = coroutines.begin(); it != coroutines.end();) {
        if (it->first == mainThread) {
            ++it;
            continue;
        }
        if (mainThread != nullptr) luaL_unref(mainThread, LUA_REGISTRYINDEX, it->second);
        it = coroutines.erase(it);
    }
}

void LuaSceneScript::EndAllWaits() {
    std::vector<lua_State*> cut;
    for (auto it = waits.begin(); it != waits.end();) {
        // A cleared entry's thread is running or about to be resumed by the
        // frame's work (ResumeDue): it is not cut short again.
        if (it->first != mainThread && it->second.IsActive()) {
            cut.push_back(it->first);
            it = waits.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
        if (state == kFinished) return;
        if (coroutines.count(*it) == 0) continue;
        ResumeSide(*it, 0);
    }
}

lua_State* LuaSceneScript::NewCoroutine() {
    return NewThread(nullptr, nullptr, nullptr, 0, nullptr);
}

lua_State* LuaSceneScript::NewCall(const char* name, const char* text, const lua_Number* numbers,
                                   int count, bool* noFunction) {
    if (noFunction != nullptr) *noFunction = name == nullptr;
    if (name == nullptr) return nullptr;
    return NewThread(name, text, numbers, count, noFunction);
}

// The whole set-up runs protected on the host's state, which no script is
// running: making the thread and anchoring it allocate (and may run a
// collection step, with the __gc metamethods of garbage), the lookup of the
// function may run a metamethod of the globals. Nothing touches the new
// thread but the final move of the function and its arguments onto it.
lua_State* LuaSceneScript::NewThread(const char* name, const char* text, const lua_Number* numbers,
                                     int count, bool* noFunction) {
    if (state == kFinished || mainThread == nullptr) return nullptr;
    lua_State* host = hostState != nullptr ? hostState : mainThread;
    lua_State* co = nullptr;
    int ref = LUA_NOREF;
    bool callable = true;
    const int mainAnchor = mainRef;
    auto setUp = [&](lua_State* S) -> int {
        co = lua_newthread(S);                          // Stack(S): co
        lua_rawgeti(S, LUA_REGISTRYINDEX, mainAnchor);  // Stack(S): co, main
        lua_getfenv(S, -1);                             // Stack(S): co, main, globals
        lua_pushvalue(S, -1);                           // Stack(S): co, main, globals, globals
        lua_setfenv(S, 1);  // the main thread's globals, as a thread made from it would have
        if (name != nullptr) {
            lua_getfield(S, -1, name);  // Stack(S): co, main, globals, f
            if (!lua_isfunction(S, -1)) {
                callable = false;
                return 0;
            }
            int pushed = 1;
            if (text != nullptr) {
                lua_pushstring(S, text);
                ++pushed;
            }
            if (!lua_checkstack(S, count)) luaL_error(S, "too many arguments");
            for (int i = 0; i < count; ++i)
                lua_pushnumber(S, numbers[i]);
            pushed += count;
            lua_xmove(S, co, pushed);  // Stack(co): f, arguments
        }
        lua_pushvalue(S, 1);
        ref = luaL_ref(S, LUA_REGISTRYINDEX);
        return 0;
    };
    int top = lua_gettop(host);
    int status = protected_call::RunProtected(host, setUp);
    if (status != 0) {
        if (lua_gettop(host) > top) ReportLuaError(host, status);
        lua_settop(host, top);
        if (noFunction != nullptr) *noFunction = name != nullptr;
        return nullptr;
    }
    if (!callable) {
        if (noFunction != nullptr) *noFunction = true;
        return nullptr;
    }
    auto it = coroutines.find(co);
    if (it != coroutines.end()) {
        luaL_unref(host, LUA_REGISTRYINDEX, it->second);
        it->second = ref;
    } else {
        coroutines.emplace(co, ref);
    }
    return co;
}

void LuaSceneScript::ReleaseCoroutine(lua_State* thread) {
    auto it = coroutines.find(thread);
    if (it == coroutines.end()) return;
    const int ref = it->second;
    coroutines.erase(it);
    // A wait the coroutine recorded without suspending (WaitMilSec inside
    // pcall) must not outlive the anchor: Process would resume a freed thread.
    waits.erase(thread);
    UnrefProtected(ref);
}

void LuaSceneScript::UnrefProtected(int ref) {
    // luaL_unref writes the registry's free list, whose key a collection
    // may have removed: a new key, which may need the table to grow.
    lua_State* S = hostState != nullptr ? hostState : mainThread;
    if (S == nullptr || ref < 0) return;
    auto release = [ref](lua_State* T) -> int {
        luaL_unref(T, LUA_REGISTRYINDEX, ref);
        return 0;
    };
    const int top = lua_gettop(S);
    if (int failed = protected_call::RunProtected(S, release)) {
        if (lua_gettop(S) > top) ReportLuaError(S, failed);
        lua_settop(S, top);
    }
}

bool LuaSceneScript::OwnsThread(lua_State* thread) const {
    return thread != nullptr && (thread == mainThread || coroutines.count(thread) != 0);
}

void LuaSceneScript::Cleanup(lua_State* hostState) {
    if (roleSet != nullptr) ReleaseRoleSet();
    CleanEffects();
    CleanObjects();
    for (int slot = 0; slot < 2; ++slot) {
        if (buttonValues[slot] != 0) {
            gamebase::MySendMessage(msg::kDelButton, slot);
            buttonValues[slot] = 0;
        }
    }
    if (ctrlView) GiveViewBack();
    if (GameInterface* game = role::GetGameInterface()) {
        if (GameSceneRecord* record = game->GetSceneRecord()) *record = GameSceneRecord{};
    }
    if (mainThread != nullptr && hostState != nullptr) {
        // The entries go with their references, so that nothing can release
        // one of them a second time (which would hand one registry slot to
        // two owners).
        for (const auto& entry : coroutines) {
            luaL_unref(hostState, LUA_REGISTRYINDEX, entry.second);
        }
        coroutines.clear();
        waits.clear();
        luaL_unref(hostState, LUA_REGISTRYINDEX, mainRef);
        mainRef = LUA_NOREF;
    }
}

int LuaSceneScript::NotifyCreatePlayer(lua_State* thread) {
    if (thread == nullptr) return -1;
    int result = 0;
    // The lookups and pushes run protected on the thread (nothing else is
    // running it); each call of the function has a protected call of its own.
    auto notify = [&](lua_State* S) -> int {
        if (!host::PushGlobalFunction(S, "NotifyCreatePlayer")) {  // Stack: f
            result = -2;
            return 0;
        }
        PlayerSet* players = role::GetPlayerSet();
        Hero* hero = role::GetHero();
        uint32_t heroId = hero ? hero->GetID() : 0;
        uint32_t groomId = hero ? hero->GetGroomId() : 0;
        uint32_t brideId = hero ? hero->GetBrideId() : 0;
        lua_checkstack(S, 3);
        // The amount is read again on every step: the function may add roles.
        for (int i = 0; players != nullptr && i < players->GetRoleAmount(); ++i) {
            CRole* someone = players->GetRoleByIndex(i);
            if (someone == nullptr || !players->IsPlayerRole(someone)) continue;
            uint32_t id = someone->GetID();
            if (id == heroId || id == groomId || id == brideId) continue;
            lua_pushvalue(S, -1);  // Stack: f, f
            lua_pushinteger(S, static_cast<lua_Integer>(id));
            int status = 0;
            {
                const binding::ScriptScope script;
                status = TakeRunFailure(S, lua_pcall(S, 1, 1, 0));  // Stack: f, result or error
            }
            if (status != 0) {
                ReportLuaError(S, status);
                result = -99;
                break;
            }
            lua_pop(S, 1);  // Stack: f
        }
        return 0;
    };
    int top = lua_gettop(thread);
    // The callback is script code the host calls itself: counted as a run.
    CountedScriptCall counted(thread);
    int status = counted.End(protected_call::RunProtected(thread, notify));
    if (status != 0) {
        if (lua_gettop(thread) > top) ReportLuaError(thread, status);
        result = -99;
    }
    lua_settop(thread, top);
    return result;
}

void LuaSceneScript::OnClickLuaButton(int index) {
    uint32_t value = (index == 0 || index == 1) ? buttonValues[index] : 0;
    const lua_Number args[2] = {static_cast<lua_Number>(value), static_cast<lua_Number>(index)};
    CallInSideCoroutine("OnClickLuaButton", args, 2);
}
