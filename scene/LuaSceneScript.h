// LuaSceneScript runs one scene script (a cut-scene or plot): a Lua file
// whose top-level chunk is the scene's main line, run as a coroutine that can
// wait and continue on a later frame, beside short-lived side coroutines for
// callbacks. The scene owns what its script creates (timers, talk window,
// progress bar, screen effects, kept map effects, map objects, role set) and
// the display flags the client reads back.
//
// The class is exported: the client may derive from it and override the 28
// hooks to answer game-specific script queries.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/ClassBinder.h"
#include "binding/Export.h"
#include "engine/BaseServices.h"
#include "engine/Portability.h"
#include "scene/IScriptListener.h"
#include "scene/SceneQuietBound.h"

class LuaMyTimer;
class LuaRoleSet;
class LuaProgress;
class LuaWnd;
class Lua3DMapEffect;
class LuaScreen3DEffect;
class IMapObj;
class CGameMap;

// The screen-shake request a scene makes with SetShakeScreen; the host's
// shake update reads it.
struct ShakeRequest {
    int32_t zero = 0;
    uint32_t secondValue = 0;
    uint32_t firstValue = 0;
    uint32_t requestTick = 0;
    bool started = false;
};

// A map effect the scene removes at its end.
struct KeptEffect {
    std::string name;
    // Numbers records in the order they were kept: the scene removes its kept
    // effects in that order, the same on every run (their addresses are not).
    uint64_t order = 0;
};

class SCRIPTBRIDGE_API LuaSceneScript {
public:
    // The form the host uses: timers inactive, curStep -1, heroShow true.
    LuaSceneScript();
    // The form scripts get from "new": no thread, never started, owned by Lua;
    // every scalar starts at zero (curStep 0, heroShow false).
    explicit LuaSceneScript(lua_State* L);
    virtual ~LuaSceneScript();

    LuaSceneScript(const LuaSceneScript&) = delete;
    LuaSceneScript& operator=(const LuaSceneScript&) = delete;

    // ---- host extension hooks, in slot order 1..28 ----------------------
    // The library's bodies push nothing and return 0.
    virtual int WndMgrQuery(lua_State* L);
    virtual int LuaFunctionQuery(lua_State* L);
    virtual int ItemSetQuery(lua_State* L);
    virtual int ItemPackageMgrQuery(lua_State* L);
    virtual int TimeManagerQuery(lua_State* L);
    virtual int SendLuaMsg(lua_State* L);
    virtual int SubWndChangerQuery(lua_State* L);
    virtual int GetFormatImg(lua_State* L);
    virtual int TechnologyNumber(lua_State* L);
    virtual int GetFormatNumberText(lua_State* L);
    virtual int GetRechargePlatform(lua_State* L);
    virtual int BuyMonthCard(lua_State* L);
    virtual int CheckLawlessWord(lua_State* L);
    virtual int SaveDataToFile(lua_State* L);
    virtual int ReadDataFromFile(lua_State* L);
    virtual int OpenInnerWebView(lua_State* L);
    virtual int QueryQRCodeShopInfoByActivityCenterID(lua_State* L);
    virtual int GetGetRealUrl(lua_State* L);
    virtual int GetTotemLuaData(lua_State* L);
    virtual int SaveImg(lua_State* L);
    virtual int GuideTipsCall(lua_State* L);
    virtual int PlayUiSound(lua_State* L);
    virtual int IsInCrossServer(lua_State* L);
    virtual int WorldToScreen(lua_State* L);
    virtual int ScreenToWorld(lua_State* L);
    virtual int CellToScreen(lua_State* L);
    virtual int InitResourceLoading_L(lua_State* L);
    virtual int UpdateWebShare_L(lua_State* L);

    // ---- binding ----------------------------------------------------------
    static const char className[];
    static const MethodEntry<LuaSceneScript> methods[];
    static const char* GetClassName() { return className; }
    static void RegisterMethods(lua_State* L, int tableIndex,
                                lua_CFunction dispatcher = ClassBinder<LuaSceneScript>::CallMethod);
    static LuaSceneScript* LuaNew(lua_State* L);

    // ---- lifecycle (host and client) -----------------------------------------
    // Creates and anchors the main thread in the host state.
    void InitThread(lua_State* host);
    // Compiles the file into the main thread and runs it the first time.
    // False when compiling or the first run failed.
    bool Start(const std::string& fileName, unsigned repeatCount, unsigned repeatInterval,
               IScriptListener* listener, bool noFolder);
    // One frame of work: ProcessTimer, due waits, repetitions. A frame on
    // which none of the scene's timers can have run out costs one clock read.
    void Process();
    // Process with the clock already read (the host's per-frame pass).
    void ProcessAt(uint32_t now);
    // True when Process would find nothing to do at the clock reading `now`:
    // no timer of the scene can have run out since the last frame that
    // looked. Lets the host's per-frame pass skip the call for idle scenes.
    bool IsQuietAt(uint32_t now) const { return now - quietSince < quietFor; }
    // Lowers `bound` to what is left at `now` of the scene's quiet time (ends
    // it when that is over): the host's pass folds every scene it visits
    // into the quiet bound of all scenes (scene/SceneQuietBound.h).
    void FoldQuietInto(scene_quiet::Bound& bound, uint32_t now) const {
        uint32_t elapsed = now - quietSince;
        if (elapsed >= quietFor) {
            bound.End();
        } else {
            bound.Lower(now, quietFor - elapsed);
        }
    }
    // Asks the memory for what IsQuietAt reads (one cache line, with the
    // state). Only a hint.
    void PrefetchQuiet() const { SB_PREFETCH(&quietSince); }
    // Asks the memory for what a frame with work reads first (the scene's
    // threads and waits, the main thread's state): the host's pass calls it
    // for the next scene with work while the current one runs. Only a hint.
    void PrefetchWork() const {
        SB_PREFETCH(&mainThread);
        SB_PREFETCH(&waits);
        PrefetchMainThread();
    }
    // Marks the scene finished, ends its coroutines and drops its waits.
    void Finish();
    // Undoes the scene's effects on the game before deletion.
    void Cleanup(lua_State* hostState);
    // Ends every side coroutine.
    void StopCoroutines();
    // Cuts short every side coroutine's wait and resumes them now.
    void EndAllWaits();
    // A new anchored side coroutine; null when finished or without thread.
    lua_State* NewCoroutine();
    // A new anchored side coroutine holding the script's global function
    // `name`, then `text` (when not null) and `count` numbers as its
    // arguments, ready for ResumeSide. Null when the scene is finished or
    // has no thread, and when the function cannot be called (*noFunction is
    // then set): the global is not a function, or the set-up raised an error
    // (reported).
    lua_State* NewCall(const char* name, const char* text, const lua_Number* numbers, int count,
                       bool* noFunction = nullptr);
    void ReleaseCoroutine(lua_State* thread);
    bool OwnsThread(lua_State* thread) const;
    // Resumes the main coroutine (start, after a wait, EndWaitMain, ...).
    bool ResumeMain();
    // Calls the script's global NotifyCreatePlayer once per visible player.
    int NotifyCreatePlayer(lua_State* thread);
    // Calls the script's global OnClickLuaButton(value, index).
    void OnClickLuaButton(int index);
    // Files the Lua error report for a failed load or run.
    void ReportLuaError(lua_State* thread, int status);
    // Only for a freshly constructed object.
    void ResetState();

    // ---- loading -------------------------------------------------------------
    bool LoadSceneFile(const std::string& fileName, unsigned repeatCount, unsigned repeatInterval,
                       IScriptListener* listener, bool noFolder);
    int LoadScriptChunk(const char* fileName);
    const char* ResolveScriptPath(const char* fileName);

    // ---- getters ---------------------------------------------------------------
    // The values of `state`: running from Start, finished from Finish on;
    // no other value is used.
    enum State : uint32_t { kRunning = 0, kFinished = 1 };
    uint32_t GetState() const { return state; }
    bool IsFinished() const { return state == kFinished; }
    const std::string& GetFileName() const { return fileName; }
    lua_State* GetMainThread() const { return mainThread; }
    LuaRoleSet* GetRoleSet();
    int GetCurStepValue() const { return curStep; }
    void SetCurStepValue(int step) { curStep = step; }
    bool GetKeepAlive() const { return keepAlive; }
    void SetKeepAlive(bool keep) { keepAlive = keep; }
    bool GetControlMouse() const { return controlMouse; }
    bool GetHideCtrl() const { return hideCtrl; }
    bool GetQutMode() const { return qutMode; }
    bool GetCtrlView() const { return ctrlView; }
    bool GetShowNpc() const { return showNpc; }
    bool GetHeroShow() const { return heroShow; }
    void GetShade(uint32_t& level, bool& on) const {
        level = static_cast<uint32_t>(shade);
        on = darkScreen;
    }
    ShakeRequest* GetShakeRequest() const { return shakeRequest; }
    bool CanUseEscNow() const;
    bool IsNpcTypeHidden(uint32_t type) const;
    int IsKeptEffect(Lua3DMapEffect* effect) const;

    // ---- all-wait countdown ---------------------------------------------------
    void UpdateAllWait(int value, const uint32_t& reference);
    bool SendAwardTip(bool flag);

    // ---- drawing ------------------------------------------------------------
    void ShowEscInfo();
    void ShowEffects();
    void ShowTalkWnd();

    // ---- script methods, in method-table order ----------------------------------
    // Scene UI and control.
    int OpenTalkWnd(lua_State* L);
    int OpenTalkWndOff_L(lua_State* L);
    int SendMsgLua(lua_State* L);
    // Waits, steps and timers.
    int Stop(lua_State* L);
    int OnStepEnd(lua_State* L);
    int AllWaitMilSec(lua_State* L);
    int WaitMilSec(lua_State* L);
    int AddMainWaitMilSec(lua_State* L);
    int EndWaitMain(lua_State* L);
    // Scene UI and control.
    int SetControlMouse(lua_State* L);
    // Effects and objects.
    int RoleSetQuery(lua_State* L);
    // Scene UI and control.
    int SetHideCtrl(lua_State* L);
    int SetCanUseEsc(lua_State* L);
    int AwardTip(lua_State* L);
    int AftSecCanUseEsc(lua_State* L);
    int SoundPostEvent(lua_State* L);
    int SetShakeScreen(lua_State* L);
    // Waits, steps and timers.
    int SetCallProcessTimerMil(lua_State* L);
    // Scene UI and control.
    int AddButton(lua_State* L);
    int DelButton(lua_State* L);
    // Waits, steps and timers.
    int CreateTimer(lua_State* L);
    // Scene UI and control.
    int SetDarkScreen(lua_State* L);
    int SetLightScreen(lua_State* L);
    // View and camera.
    int GetMapIDDoc(lua_State* L);
    // Scene UI and control.
    int SetQutMode(lua_State* L);
    // Effects and objects.
    int InitProgress(lua_State* L);
    int DeleteProgress(lua_State* L);
    // View and camera.
    int ChangeSceneColor(lua_State* L);
    // Loading.
    int DoFileNew(lua_State* L);
    int GetRootPath(lua_State* L);
    // Effects and objects.
    int AddScreenEffect(lua_State* L);
    int DeleteScreenEffect(lua_State* L);
    int AddEffect(lua_State* L);
    int CleanEffect(lua_State* L);
    int CreateObject(lua_State* L);
    int GetObject(lua_State* L);
    int CleanObject(lua_State* L);
    // View and camera.
    int SetViewPosition(lua_State* L);
    int SetViewPosByCell(lua_State* L);
    // Waits, steps and timers.
    int SetCurStep(lua_State* L);
    // View and camera.
    int SetCtrlView(lua_State* L);
    int SetShowNpc(lua_State* L);
    int SetShowNpcType(lua_State* L);
    // Waits, steps and timers.
    int GetCurStep(lua_State* L);
    // View and camera.
    int GetMarryLines(lua_State* L);
    int OpenQRCodeShop(lua_State* L);
    int SetMapMark(lua_State* L);
    int SetPosById(lua_State* L);
    // Scene UI and control.
    int OpenInnerWeb(lua_State* L);
    int CloseInnerWeb(lua_State* L);
    // Effects and objects.
    int CallAddLuaEffect(lua_State* L);
    int CallDelLuaEffect(lua_State* L);
    int CallCompleteLuaEffect(lua_State* L);
    // View and camera.
    int SetCameraScale(lua_State* L);
    int SetHeroShow(lua_State* L);
    // Loading.
    int DoFileEx(lua_State* L);
    // A plain method that always answers with no results.
    int LuaNetMsgQuery(lua_State* L);
    // Scene UI and control (messages and logs).
    int LogMyMsg(lua_State* L);
    int DebugMsg(lua_State* L);
    int AddMsg(lua_State* L);

    // Effects and objects: map effects kept by the scene, removed at clean-up
    // together with a reset of the scene colour.
    void CleanEffects();
    // Removes the scene's map objects from the map and the shared registry.
    void CleanObjects();

    // Pieces of clean-up and destruction that belong to the subsystems owning
    // the objects (each defined beside the methods that create them).
    void ReleaseRoleSet();       // clean-up: remove the role set's puppets
    void GiveViewBack();         // clean-up: the camera back to the hero
    void DeleteScreenEffects();  // destruction, last to first
    void DeleteRoleSet();
    void DeleteProgressBar();
    void DeleteTalkWnd();
    // Deletes the records of keptEffects, oldest first, removing each effect
    // from map first (null: the effects are left alone); empties the map.
    void DeleteKeptEffects(CGameMap* map);
    // Takes the entry of keptEffects that was kept first out of the map; false
    // when it is empty. Allocates nothing: what DeleteKeptEffects falls back
    // on when it has no memory.
    bool TakeFirstKeptEffect(Lua3DMapEffect*& effect, KeptEffect*& record);

public:
    // The scene's fields. Those a frame reads on every scene (`state`, the
    // quiet time) and on every due resume (the runs in progress, the main
    // thread, the waits, the timers' active flags) come first, within the
    // first 128 bytes of the object, so that a resume touches two or three
    // of its cache lines; the rest follow in the order the scene object has
    // always declared them.
    CMyTimer processTimer;
    uint32_t state = kRunning;  // a State

private:
    // Read together with `state` on every frame, so they sit beside it. Process
    // has nothing to do while fewer than quietFor ms have passed since the
    // clock read quietSince (unsigned arithmetic, so the clock's wrap-around
    // and a clock set back both end the quiet time); 0: look on the next
    // frame. See StartTimer.
    uint32_t quietSince = 0;
    uint32_t quietFor = 0;

public:
    bool keepAlive = false;

private:
    // The runs of this scene's threads in progress right now, innermost
    // first (resumes, and protected runs of the main thread): a thread among
    // them is busy, whatever lua_status says. Each record lives on the C++
    // stack of the code doing the run, for the length of the run.
    struct ActiveRun {
        ActiveRun(LuaSceneScript& owner, lua_State* running)
            : scene(owner), thread(running), outer(owner.activeRuns) {
            scene.activeRuns = this;
        }
        ~ActiveRun() { scene.activeRuns = outer; }
        ActiveRun(const ActiveRun&) = delete;
        ActiveRun& operator=(const ActiveRun&) = delete;

        LuaSceneScript& scene;
        lua_State* thread;
        ActiveRun* outer;
    };
    ActiveRun* activeRuns = nullptr;

public:
    lua_State* mainThread = nullptr;
    std::map<lua_State*, CMyTimer> waits;
    CMyTimer repeatTimer;
    int32_t mainRef = LUA_NOREF;
    uint32_t buttonValues[2] = {0, 0};
    std::vector<LuaMyTimer*> createdTimers;

private:
    // The host's state, in which the scene's threads are made (InitThread).
    lua_State* hostState = nullptr;

public:
    std::map<lua_State*, int32_t> coroutines;
    std::string fileName;
    int32_t repeatCount = 0;
    uint32_t repeatInterval = 0;
    std::string awardTip;
    uint32_t allWaitStart = 0;
    uint32_t allWaitMark = 0;
    uint32_t allWaitTotal = 0;
    uint32_t allWaitLeft = 0;
    uint32_t escAllowedAt = 0;
    bool controlMouse = false;
    bool hideCtrl = false;
    bool canUseEsc = false;
    LuaRoleSet* roleSet = nullptr;
    ShakeRequest* shakeRequest = nullptr;
    int32_t shade = 0;
    bool darkScreen = false;
    bool qutMode = false;
    LuaProgress* progress = nullptr;
    LuaWnd* talkWnd = nullptr;
    std::map<Lua3DMapEffect*, KeptEffect*> keptEffects;
    std::vector<LuaScreen3DEffect*> screenEffects;
    std::map<uint32_t, IMapObj*> objects;
    int32_t curStep = -1;
    bool ctrlView = false;
    bool showNpc = false;
    bool heroShow = true;
    std::vector<uint32_t> hiddenNpcTypes;
    IScriptListener* listener = nullptr;

    // ---- resuming the scene's threads ---------------------------------------------
    // Resumes a side coroutine of this scene that has nargs arguments on its
    // stack (above the function for a first run) and settles it: one that
    // returned or failed is released (a failure is reported first when
    // reportErrors is set), one that yielded stays. Returns the Lua status.
    // The thread must not be used afterwards unless the status is LUA_YIELD
    // and the scene still owns it.
    int ResumeSide(lua_State* thread, int nargs, bool reportErrors = true);

private:
    // lua_resume for one of the scene's threads, refused (status LUA_ERRRUN,
    // message on the thread) when the thread is not suspended or resumes are
    // nested too deeply. The run gets a fresh instruction budget unless
    // freshBudget is false or it is nested in another run: it then counts
    // against what is left of the run in progress.
    int ResumeThread(lua_State* thread, int nargs, bool freshBudget = true);
    // True when thread's function has returned: not running, no frame, an
    // empty stack. Such a thread has nothing to resume.
    bool HasReturned(lua_State* thread) const;
    // True while one of the scene's resumes (or protected runs of its main
    // thread) of thread is in progress, also after the scene let go of the
    // thread's anchor (finishing from inside its run).
    bool IsRunning(lua_State* thread) const;
    // Replaces the main thread by a fresh, empty one (anchored like the
    // first). The old one is dropped with its wait.
    void RenewMainThread();
    // True when lua_resume may be called on the thread now.
    bool CanResume(lua_State* thread) const;
    // For a thread of status 0: true when it holds a function to start.
    static bool CanStart(lua_State* thread);
    // Lets a registry reference go, protected on the host's state: the
    // registry's free list may need room. When even that fails the reference
    // stays and the failure is reported.
    void UnrefProtected(int ref);
    // Starts (or restarts) one of the scene's timers: processTimer,
    // repeatTimer or a wait. Every start goes through here, so that the
    // quiet time never outlasts the new timer.
    void StartTimer(CMyTimer& timer, uint32_t ms);
    // The start of the main thread's state, asked for from memory. Only the
    // line the pointer names: how Lua lays out the rest is Lua's own.
    void PrefetchMainThread() const { SB_PREFETCH(mainThread); }
    // Resumes a thread whose wait came due: the main line, or a side
    // coroutine while the scene still anchors it.
    void ResumeWaiter(lua_State* thread);
    // Shortens the quiet time to what is left of a timer that is not due.
    void NoteTimeLeft(const CMyTimer& timer);
    // True when thread has a wait that is still running (see ResumeDue).
    bool HasWait(lua_State* thread) const;
    // Calls the script's global `name` in a new side coroutine.
    void CallInSideCoroutine(const char* name, const lua_Number* args, int count);
    // NewCoroutine and NewCall: with name null, an empty coroutine.
    lua_State* NewThread(const char* name, const char* text, const lua_Number* numbers, int count,
                         bool* noFunction);
    // Runs the chunk on top of mainThread with lua_pcall (DoFileEx, DoFileNew).
    int RunChunkOnMain();

    // The skip countdown and the wait bar's label as last drawn: a format text
    // that fails to format leaves the previous text on screen. Only scenes
    // that show the skip hint draw them, so the pair is allocated by the
    // first ShowEscInfo (null until then, and when that allocation failed).
    struct EscTexts {
        CMyString countdownText;
        CMyString waitLabelText;
    };
    std::unique_ptr<EscTexts> escTexts;
    // Process's work once a due wait is found at `first`: collects the due
    // threads, resumes them and notes a pending wait of the main thread.
    // False when the scene finished meanwhile.
    bool ResumeDue(std::map<lua_State*, CMyTimer>::iterator first, bool& mainWaiting);
};
