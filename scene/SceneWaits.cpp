// Waits, steps and timers: the scene script's sense of time. A coroutine
// suspends itself for some milliseconds, a callback lengthens, shortens or
// ends the main line's wait, the script numbers its steps and tells the
// client when one ends, makes timers it polls itself, sets the period of its
// ProcessTimer callback and starts the all-wait countdown the client shows.
#include <algorithm>
#include <cstdint>
#include <new>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/HostServices.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "scene/LuaSceneScript.h"
#include "timers/LuaMyTimer.h"

namespace {}  // namespace

// Finishes the scene. The calling thread, the main line or a side coroutine,
// runs on to its next wait, which then never returns, or to its end (see
// "Finishing from inside a thread" in LuaSceneScript.cpp). One result,
// nothing pushed.
int LuaSceneScript::Stop(lua_State*) {
    Finish();
    return 1;
}

// OnStepEnd(step, goOn): goOn 0 finishes the scene before the listener hears
// of it, so the client sees the scene already finished.
int LuaSceneScript::OnStepEnd(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    int step = method_arg::IntegerArg32(L, 1);
    bool goOn = method_arg::IntegerArg32(L, 2) != 0;
    if (!goOn) Finish();
    if (listener != nullptr) listener->OnStepEnd(step, goOn);
    return 0;
}

// AllWaitMilSec(ms): the countdown's start and mark are reset even when the
// count is wrong. One result, nothing pushed.
int LuaSceneScript::AllWaitMilSec(lua_State* L) {
    allWaitStart = 0;
    allWaitMark = 0;
    if (!binding::ExpectArgs(L, 1)) return 0;
    uint32_t ms = method_arg::IntegerArgU32(L, 1);
    allWaitLeft = ms;
    allWaitTotal = ms;
    return 1;
}

// WaitMilSec(ms): the calling coroutine waits; Process resumes it with no
// values on the first frame its timer has run out. In a finished scene the
// caller is suspended for good. Only the scene's own threads can wait: the
// scene cannot keep any other thread alive and would never resume it, so a
// call from another thread (a scene object a script made itself, or another
// scene's object) returns at once, with a debug line saying so. Yielding
// such a caller would leave it suspended for good with nobody to wake it.
int LuaSceneScript::WaitMilSec(lua_State* L) {
    if (!OwnsThread(L) && !IsRunning(L)) {
        host::LogDebug("WaitMilSec: not called from a thread of this scene (%s), no wait",
                       mainThread == nullptr ? "the scene object has no thread" : fileName.c_str());
        return 0;
    }
    if (state == kFinished) return lua_yield(L, 0);
    if (!binding::ExpectArgs(L, 1)) return 0;
    uint32_t ms = method_arg::IntegerArgU32(L, 1);
    // A second wait of the same coroutine restarts its timer, and so does
    // the first wait after one that has just ended (its entry is kept,
    // cleared, while the run it resumed goes on).
    StartTimer(waits[L], ms);
    // Inside pcall Lua 5.1 refuses this yield with an error the script sees;
    // the wait recorded above then ends with the coroutine (ReleaseCoroutine,
    // or the end of the main line's run).
    return lua_yield(L, 0);
}

// AddMainWaitMilSec(ms): lengthens or shortens the main line's wait, ends it
// (the main line then runs at once, inside this call) or starts one.
//
// Called from the main line itself it suspends the main line whenever the
// main line is left with a wait, and also in a finished scene (as WaitMilSec
// does); when nothing was added (ms < 1 and no wait) it returns no results
// and the main line simply goes on. So the call never makes the main line
// look as if it had returned. From a side coroutine it returns no results.
int LuaSceneScript::AddMainWaitMilSec(lua_State* L) {
    bool fromMain = L == mainThread;
    if (state == kFinished) return fromMain ? lua_yield(L, 0) : 0;
    if (!binding::ExpectArgs(L, 1)) return 0;
    int32_t ms = method_arg::IntegerArg32(L, 1);
    auto it = waits.find(mainThread);
    if (it != waits.end() && it->second.IsActive()) {
        int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(it->second.GetLeaveTime()) +
                                           static_cast<uint32_t>(ms));
        if (sum > 0) {
            StartTimer(it->second, static_cast<uint32_t>(sum));
        } else {
            waits.erase(it);
            ResumeMain();
        }
    } else if (ms >= 1 && mainThread != nullptr) {
        StartTimer(waits[mainThread], static_cast<uint32_t>(ms));
    }
    if (fromMain && (state == kFinished || HasWait(mainThread))) return lua_yield(L, 0);
    return 0;
}

// EndWaitMain: ends the main line's wait and resumes it now. Called while the
// main line is not suspended (from the main line itself, or after its chunk
// returned in a scene kept alive) the resume fails and the scene ends through
// the error path. One result, nothing pushed.
int LuaSceneScript::EndWaitMain(lua_State*) {
    waits.erase(mainThread);
    ResumeMain();
    return 1;
}

int LuaSceneScript::SetCallProcessTimerMil(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    StartTimer(processTimer, method_arg::IntegerArgU32(L, 1));
    return 0;
}

// A timer the scene owns (deleted with the scene); nil when it cannot be made.
int LuaSceneScript::CreateTimer(lua_State* L) {
    LuaMyTimer* timer = new (std::nothrow) LuaMyTimer();
    createdTimers.push_back(timer);  // a null slot is skipped at destruction
    if (timer == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    ClassBinder<LuaMyTimer>::Push(L, timer, false);
    return 1;
}

// SetCurStep(number): truncated toward zero, so 2.9 gives 2 and -1.5 gives -1.
int LuaSceneScript::SetCurStep(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    curStep = script_num::NumberArg32(L, 1);
    return 0;
}

int LuaSceneScript::GetCurStep(lua_State* L) {
    lua_pushinteger(L, curStep);
    return 1;
}

// The client re-bases the countdown: from now, what is left, less what the
// client's marks say has passed since the last re-basing. The difference of
// the marks is taken in 64 bits, so a reference above the old mark is
// nothing passed however far above it lies, and more passed than is left
// leaves nothing (the countdown is over) instead of wrapping.
void LuaSceneScript::UpdateAllWait(int value, const uint32_t& reference) {
    if (value <= 0 || allWaitLeft == 0) return;
    allWaitStart = platform::GetTickCount();
    const int64_t passed = int64_t{allWaitMark} - int64_t{reference};
    allWaitMark = static_cast<uint32_t>(value);
    if (passed > 0) allWaitLeft -= static_cast<uint32_t>(std::min<int64_t>(passed, allWaitLeft));
    SendAwardTip(false);
}

// "<tip> <tick at which the countdown ends>" through the text notification
// of the award tip; false when no tip text is set.
bool LuaSceneScript::SendAwardTip(bool flag) {
    if (awardTip.empty()) return false;
    CMyString text;
    text.Format("%s %u", awardTip.c_str(), allWaitLeft + allWaitStart);
    role::NotifyText(msg::kAwardTip, flag, text.c_str(), 0);
    return true;
}
