// LuaScriptMgr is the script host: the one object through which the client
// and the engine's role module reach the scripting layer. It owns the single
// Lua state, the running scenes and the queue of timed start requests, and it
// answers the role module through ILuaScriptMgr.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "binding/Export.h"
#include "binding/FastPaths.h"
#include "binding/HostServices.h"
#include "engine/LogModule.h"
#include "engine/Portability.h"
#include "engine/RoleModule.h"

class LuaSceneScript;
class IScriptListener;

// One script error as the host hands it to the client's error handler
// (LuaScriptMgr::SetScriptErrorHandler). The texts live only for the length
// of the handler's call: a handler that keeps them copies them.
struct ScriptErrorInfo {
    // The failing scene's file name as the client named it ("wedding.lua");
    // "" for the host's own work (reading a global for the client).
    const char* fileName = "";
    // The line of the script the error names: the "<chunk>:<line>:" its
    // message starts with, else the innermost Lua frame of the failed
    // thread; 0 when neither is known.
    int line = 0;
    // The error message, at most binding::kErrorTextLimit bytes and marked
    // "... (cut)" where it was cut; "no msg" for an error value that is
    // neither a string nor a number.
    const char* message = "";
    // The failed thread's call stack, innermost first, as Lua's
    // debug.traceback writes it ("stack traceback:" and one line a frame),
    // cut like the message; "" when its frames were gone before the report
    // (a compile error, an error caught by a protected call of the host's).
    const char* traceback = "";
    // The Lua status of the failure: LUA_ERRRUN, LUA_ERRSYNTAX, LUA_ERRMEM,
    // LUA_ERRERR or LUA_ERRFILE (a script file that could not be read).
    int status = 0;
};

// The client's error handler: plain function and context pointer, so a
// client of any language can install one.
using ScriptErrorHandler = void (*)(void* userData, const ScriptErrorInfo& info);

// What the last RunScriptFunc or RunScriptFunc2 call did.
enum class ScriptCallResult {
    kNone,            // no such call was made yet
    kCalled,          // the function ran to its end or to a wait
    kNoSuchFunction,  // the scene's global of that name is not a function
    kRaised,          // the function, or the lookup of it, raised an error (reported)
    kNotStarted,      // no scene to call it in: the state or the scene could not be started
    kSceneFinished,   // the scene finished (during its start) before the call: nothing ran
};

// Calling the host (docs/design.md, "Calling the host"):
// - One thread: every call comes from the thread that called Init (the
//   client's main thread). The host takes no locks; debug builds stop the
//   process with an error line when another thread calls.
// - One host: only the process-wide instance (GetInstance) runs scripts. A
//   second LuaScriptMgr the client constructs refuses Init ("a second host
//   cannot run scripts") and so every call that needs a state; its queries
//   answer as for a host with no scenes.
// - Copies: a copy (or an assigned host) hands every call to the instance,
//   so it never deletes a scene nor reads one the instance no longer holds.
//   Its public fields are a snapshot taken when it was made: read the
//   instance's.
// - Re-entry: a listener the library calls in the middle of a scene's run
//   (IScriptListener::OnStepEnd) may call the host, but nothing is deleted
//   under the run: Update is ignored there (frames do not nest),
//   StopScript(file, true) and ClearScenes finish the scenes at once and
//   leave their deletion to the next Update, and ClearScenes(true) closes
//   the state at the next Update. Each writes a debug line.
// - Errors: no C++ exception leaves a call; an allocation that fails in the
//   host's own code ends that call with its neutral result and an error line.
class SCRIPTBRIDGE_API LuaScriptMgr : public ILuaScriptMgr {
public:
    // The process-wide host, constructed on first use. Every call registers it
    // with the role module when the role module's slot is empty.
    static LuaScriptMgr* GetInstance();

    // An empty host: no state, no scenes. Applies SCRIPTBRIDGE_FAST_PATHS.
    // Only the instance GetInstance makes runs scripts (see above).
    LuaScriptMgr();
    // A copy (or an assigned host) owns nothing and hands every call to the
    // process-wide instance; its fields are a snapshot of its source's.
    LuaScriptMgr(const LuaScriptMgr&) = default;
    LuaScriptMgr& operator=(const LuaScriptMgr&) = default;
    // The owner ends and deletes its scenes (ClearScenes(false)); a copy does
    // nothing.
    ~LuaScriptMgr() override;

    // ---- ILuaScriptMgr, in slot order -----------------------------------------
    // True when any scene (finished ones too) set quit mode.
    bool IsQutMode() override;
    // True while scenes or timed start requests remain.
    bool IsRunning() override;
    // True when a running scene asked for the NPCs to be shown.
    bool IsShowNpc() override;
    // True when a running scene hid a puppet of that role name (false for null).
    bool IsHideRole(const char* roleName) override;
    // Starts a scene from script/<fileName> (.lua, else its .dat twin), run
    // repeatCount more times repeatInterval ms apart; the listener (may be
    // null) hears its step ends. False when it did not start (missing file,
    // compile error, first run failed): the scene is gone again.
    bool RunScript(const std::string& fileName, unsigned repeatCount, unsigned repeatInterval,
                   IScriptListener* listener) override;
    // Queues a timed start; request.due becomes absolute (delays chain).
    void AddPendingStart(PendingStart& request) override;
    // Finishes every scene of that file; remove also deletes them now
    // (during a scene's run: at the next Update).
    void StopScript(const std::string& fileName, bool remove) override;
    // Ends the side coroutines of the first scene of that file.
    void StopSceneCoroutines(const std::string& fileName) override;
    // Cuts short the side coroutines' waits of the first scene of that file
    // and resumes them.
    void WakeSceneCoroutines(const std::string& fileName) override;
    // Ends every scene's main-line wait and resumes it.
    void EndAllMainWaits() override;
    // True when a scene hid that NPC type.
    bool IsHideNpcType(unsigned npcType) override;
    // Stores the option text and takes its "1=<value>" piece as the option
    // value (unchanged when there is none).
    void SetOptionText(std::string text) override;
    void SetExtraText(std::string text) override;
    const std::string& GetOptionText() override;
    const std::string& GetExtraText() override;
    unsigned GetOptionValue() override;
    // False when a scene hides the hero; true with no scenes.
    bool IsHeroShow() override;
    // The debug switch: Lua error reports and argument-count messages are
    // filed only while it is on (the error handler hears errors either way).
    void SetDebugEnabled(bool enabled) override;
    // One "error" line to the daily debug log, always.
    void LogError(const char* fmt, ...) override SB_PRINTF_FORMAT(2, 3);
    // One "debug" line, while the debug switch is on.
    void LogDebug(const char* fmt, ...) override SB_PRINTF_FORMAT(2, 3);

    // ---- Lua state -------------------------------------------------------------
    // Creates and fills the Lua state; true at once when it exists. False
    // when the state cannot be made, and for a second host (not the
    // process-wide instance nor a copy of it), with an error line.
    bool Init();
    // Init on demand; null when the state cannot be created.
    lua_State* GetLuaState();
    // Ends and deletes every scene, flushes the queue; closes the state when
    // closeState is set. singleScene is left alone while the state stays; a
    // state that closes takes the single scene with it (finished, cleaned
    // up and deleted first), since it could never run again.
    void ClearScenes(bool closeState);

    // ---- scheduling ------------------------------------------------------------
    // The per-frame step: the front timed start, every scene's due work (its
    // finished scenes deleted first), the single scene. Ignored during a
    // scene's run.
    void Update();
    // Handles the front timed start request when it is due.
    void UpdatePendingStarts();
    // Calls the global function of a scene of that file (the first one, or
    // a new one with alwaysNew) in a side coroutine, with the text as its
    // one argument. False when no scene could be started or the global is
    // not a function; GetLastCallResult tells which, and whether it raised.
    bool RunScriptFunc(const std::string& fileName, const char* functionName, const char* text,
                       IScriptListener* listener, bool alwaysNew);
    // The same with two integer arguments.
    bool RunScriptFunc2(const std::string& fileName, const char* functionName, int first,
                        int second, IScriptListener* listener, bool alwaysNew);
    // Keeps a scene the client made itself; Update processes it after the
    // list, and deletes it once finished. The previous one is forgotten.
    void SetSingleScene(LuaSceneScript* scene);
    // Draws every running scene's screen effects, progress bar and talk window.
    void ShowScenes();

    // ---- calls into scripts ------------------------------------------------------
    // A global of the state as an integer: a number truncated (32 bits), a
    // boolean 1 or 0; 0 with a report for anything else or a null name.
    int GetInt(const char* name);
    unsigned int GetUInt(const char* name);
    // A global text or number as text; "" with a report otherwise.
    std::string GetStr(const char* name);
    void SetGlobalInt(const char* name, int value);
    // Calls SetActionType(actionType) in every scene that defines it.
    void SetActionType(int actionType);
    // A key release (eventValue 1) to the scenes that took the input; true
    // when a handler ran.
    bool OnKeyUp(uint32_t keyCode, int eventValue);
    // Calls NotifyCreatePlayer(id) in every running scene for each visible
    // player other than the hero and the couple. Always false.
    bool NotifyCreatePlayer();
    // A click on button 0 or 1 to every scene's OnClickLuaButton.
    void OnClickLuaButton(int index);

    // ---- queries over the scenes ---------------------------------------------------
    // Sets the step counter of the running scenes of that file (by the base
    // services' text comparison); nothing for a null name.
    void SetSceneStep(const char* fileName, unsigned step);
    // The step of the first running scene of exactly that name; -1 when none.
    int32_t GetSceneStep(const char* fileName);
    // True when a scene lets Esc skip it now.
    bool IsCanUseEsc();
    // True when a running scene took the mouse, the view, or hid the controls.
    bool IsControlMouse();
    bool IsCtrlView();
    bool IsHideCtrl();
    // True when a running scene controls the map view of that role's puppet.
    bool IsCtrlMapViewRole(const char* roleName);
    // True when a scene (finished ones too) has exactly that file name.
    bool IsSceneRunning(const std::string& fileName);
    // A scene's dark-screen level and flag; untouched with no scenes.
    void GetDarkScreen(unsigned& level, bool& on);
    // Starts and stops the screen shakes the scenes asked for; call each frame.
    void UpdateScreenShake(bool enabled);
    bool IsDebugEnabled() const { return debugEnabled; }

    // ---- instruction budget ---------------------------------------------------------
    // Instructions a scene's resume may execute, with the scenes it starts and
    // the coroutines its script makes meanwhile, before the run fails with
    // "<file>:<line>: instruction budget exceeded" (reported like any script
    // error; a main line that exceeds it ends its scene). A run spread over
    // many threads may execute up to twice the count. 0, the default, is
    // off. One setting for the process.
    void SetInstructionBudget(uint32_t count);
    uint32_t GetInstructionBudget() const;

    // ---- memory limit ---------------------------------------------------------------
    // Bytes the scripts' Lua state may take. An allocation beyond it is
    // refused: the script that asked fails with "not enough memory (the
    // scripts' memory limit of <size> is reached)", reported like any script
    // error (a main line that fails so ends its scene), and once its scene is
    // gone its garbage is collected. 0, the default, is no limit. One
    // setting for the process; it holds for a state made earlier too.
    void SetMemoryLimit(size_t bytes);
    size_t GetMemoryLimit() const;

    // ---- time limit -----------------------------------------------------------------
    // Milliseconds of real time a run (as for the instruction budget) may
    // take before it fails with "<file>:<line>: script ran too long",
    // reported like any script error. It also ends work that takes long for
    // few instructions: a slow pattern match, a long copy. 0, the default,
    // is off. One setting for the process. Like the budget and the memory
    // limit, it holds for every Lua call the host makes (scene runs, global
    // lookups and their metamethods, callbacks such as NotifyCreatePlayer).
    void SetTimeLimit(uint32_t milliseconds);
    uint32_t GetTimeLimit() const;

    // ---- sandbox --------------------------------------------------------------------
    // Scene scripts run in a sandbox (docs/design.md, "The scripts'
    // sandbox"): no process or file access beyond reading the game folder,
    // no native code, no bytecode, a debug library that leaves the host's
    // hook and the library's objects alone, a bounded pattern matcher and
    // bounded output. A trusted tool turns it off with true (false, the
    // default, keeps it); the setting applies to the next state Init makes.
    void SetTrustedScripts(bool trusted);
    bool GetTrustedScripts() const;

    // ---- fast paths -----------------------------------------------------------------
    // The switches of the speed machinery (binding/FastPaths.h): all on by
    // default; a switch turned off makes the library do the plain work, with
    // the same results. One setting for the process. The constructor applies
    // the environment variable SCRIPTBRIDGE_FAST_PATHS when it is set ("off"
    // turns every switch off; binding::ParseFastPaths lists the values); a
    // value it does not know is logged as an error and changes nothing.
    void SetFastPaths(const binding::FastPaths& paths);
    binding::FastPaths GetFastPaths() const;

    // ---- ids -------------------------------------------------------------------
    // The next map object id (4000080001 up, wrapping after 10000) and
    // puppet id.
    static unsigned NewObjectId();
    static unsigned NewPlayerId();

    // ---- diagnostics ----------------------------------------------------------------
    // The scene a Lua thread belongs to (its main line or a side coroutine);
    // null when none.
    LuaSceneScript* FindSceneByState(lua_State* thread);
    // That scene's file name; "unknown" when none.
    std::string GetCurFileName(lua_State* thread);
    // Prints the error on top of the thread and its call stack.
    void PrintLuaError(lua_State* thread);
    // The "lua error" report (debug switch on) for the error value on top of
    // thread, which it takes off; fileName names the scene ("" for work of
    // the host's own, such as reading a global for the client). The client's
    // error handler hears of it whatever the switch says.
    void ReportLuaError(lua_State* thread, int status, const std::string& fileName);
    // Appends one line of that level to the daily debug log file.
    void WriteLogFile(const char* message, const char* level);
    // The argument-count message through LogDebug: "ErrorMsg: check param
    // num, expect num = %d, file: %s!".
    void ReportParamCount(lua_State* thread, int expected);
    // Files a structured report: the three common fields, then `fields`
    // (at most three). line is the reporting statement's line.
    void FileReport(const char* event, const std::vector<logmod::ReportField>& fields,
                    const char* sourceFile, int line);

    // ---- errors for the client ----------------------------------------------------
    // Installs the client's error handler (null removes it); one handler for
    // the process. It is called once for every script error the host
    // reports (scene runs, the client's calls and events, includes, script
    // files that do not load, the instruction budget, the time limit and the
    // memory limit), whatever the debug switch says, right after the
    // "lua error" report when that switch is on, and before the error value
    // leaves the thread. It runs inside the host's call that met the error,
    // often inside a running script (an include, a bound method), so it may
    // only look: copy the info, write its own log, call LogError, read the
    // host's queries (IsSceneRunning, GetSceneStep, GetLastCallResult, ...).
    // It must not start, stop, clear or update scenes, call into scripts
    // (RunScript, RunScriptFunc, GetInt, GetStr, SetGlobalInt, the events)
    // or use the Lua API. An error reported while it runs is not handed to
    // it again (an "error" line in the debug log says so), and an exception
    // it throws is caught and dropped with an "error" line.
    void SetScriptErrorHandler(ScriptErrorHandler handler, void* userData);
    // What the last RunScriptFunc or RunScriptFunc2 of the process did, set
    // when the call is over. Their bool results are what they always were:
    // true when the function was called, raising or not, and when the scene
    // had finished; false when there was no such function, no scene, or the
    // lookup of the function raised (kRaised with false).
    ScriptCallResult GetLastCallResult() const;

    // Fields, in declared order.
    lua_State* luaState = nullptr;
    std::vector<LuaSceneScript*> scenes;
    bool debugEnabled = false;
    bool shakeActive = false;
    std::deque<PendingStart> pendingStarts;
    std::string optionText;
    std::string extraText;
    uint32_t optionValue = 0;
    LuaSceneScript* singleScene = nullptr;

private:
    // A copy hands its calls to the process-wide instance.
    bool IsCopy() const { return !ownsScenes.owns; }

    // True for the instance that owns the scenes. Copying or assigning a
    // host gives a flag that is false, so the memberwise copies above never
    // carry the ownership.
    struct OwnerFlag {
        bool owns = true;
        OwnerFlag() = default;
        OwnerFlag(const OwnerFlag&) : owns(false) {}
        OwnerFlag& operator=(const OwnerFlag&) {
            owns = false;
            return *this;
        }
    };
    OwnerFlag ownsScenes;
};

// Prints a thread's call stack from a level on, to standard output and the
// engine log. The context pointer is passed along and not read.
SCRIPTBRIDGE_API void PrintLuaStack(void* context, lua_State* thread, int level);

// Entry points that only fill a block of memory with zeros.
SCRIPTBRIDGE_API void ZeroMemoryBlock(void* address, size_t bytes);
SCRIPTBRIDGE_API void ZeroMemoryBlockEx(void* address, size_t bytes);
