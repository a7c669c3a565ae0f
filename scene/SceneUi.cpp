// Scene methods that reach the player's screen and input: the talk window,
// the clickable buttons, the control switches (mouse, controls, Esc, quit
// mode), screen shake, dark and light screen, sound events, messages to the
// client and to the logs, and the in-game web page.
#include <new>
#include <string>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/HostServices.h"
#include "binding/Ownership.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/GameBase.h"
#include "engine/GameData.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "presentation/LuaWnd.h"
#include "scene/LuaSceneScript.h"

namespace {

constexpr int kUiElementKind = 5;  // the scene's element kind for ScaleUIPos

// Flags count as true when the low 32 bits of the integer are not 0.
bool CheckFlag(lua_State* L, int index) {
    return method_arg::IntegerArg32(L, index) != 0;
}

std::string CheckText(lua_State* L, int index) {
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, index, &length);
    return std::string(text, length);
}

}  // namespace

// ---- talk window ----------------------------------------------------------------

int LuaSceneScript::OpenTalkWnd(lua_State* L) {
    if (lua_gettop(L) < 7) return 0;
    const uint32_t faceId = method_arg::IntegerArgU32(L, 1);
    const std::string text = CheckText(L, 2);
    const uint32_t duration = method_arg::IntegerArgU32(L, 3);
    const int32_t boxX = method_arg::IntegerArg32(L, 4);
    const int32_t boxY = method_arg::IntegerArg32(L, 5);
    const uint32_t width = method_arg::IntegerArgU32(L, 6);
    const uint32_t height = method_arg::IntegerArgU32(L, 7);
    const uint32_t style = method_arg::OptIntegerArgU32(L, 8, 0);
    const char* name = method_arg::OptLString(L, 9, nullptr, nullptr);
    if (talkWnd == nullptr) talkWnd = new (std::nothrow) LuaWnd();
    if (talkWnd == nullptr) return 0;
    talkWnd->Open(faceId, text, duration, boxX, boxY, width, height, style, name);
    return 0;
}

int LuaSceneScript::OpenTalkWndOff_L(lua_State* L) {
    if (lua_gettop(L) < 9) return 0;
    const int32_t textX = method_arg::IntegerArg32(L, 1);
    const int32_t textY = method_arg::IntegerArg32(L, 2);
    const uint32_t faceId = method_arg::IntegerArgU32(L, 3);
    const std::string text = CheckText(L, 4);
    const uint32_t duration = method_arg::IntegerArgU32(L, 5);
    const int32_t boxX = method_arg::IntegerArg32(L, 6);
    const int32_t boxY = method_arg::IntegerArg32(L, 7);
    const uint32_t width = method_arg::IntegerArgU32(L, 8);
    const uint32_t height = method_arg::IntegerArgU32(L, 9);
    const uint32_t style = method_arg::OptIntegerArgU32(L, 10, 0);
    const char* name = method_arg::OptLString(L, 11, nullptr, nullptr);
    if (talkWnd == nullptr) talkWnd = new (std::nothrow) LuaWnd();
    if (talkWnd == nullptr) return 0;
    talkWnd->OpenOffset(textX, textY, faceId, text, duration, boxX, boxY, width, height, style,
                        name);
    return 0;
}

void LuaSceneScript::DeleteTalkWnd() {
    binding::DeleteOwned(talkWnd);
    // Clearing the pointer lets a later open call make a new window instead of using the deleted
    // one.
    talkWnd = nullptr;
}

// ---- buttons ----------------------------------------------------------------------

int LuaSceneScript::AddButton(lua_State* L) {
    if (!binding::ExpectArgs(L, 7)) return 0;
    ButtonDesc desc;
    desc.slot = method_arg::IntegerArg32(L, 7);
    desc.x = method_arg::IntegerArg32(L, 2);
    desc.y = method_arg::IntegerArg32(L, 3);
    desc.arg4 = method_arg::IntegerArg32(L, 4);
    desc.arg5 = method_arg::IntegerArg32(L, 5);
    desc.text = CheckText(L, 1);
    // Only the two slots the scene keeps values for read the value.
    if (desc.slot == 0 || desc.slot == 1) buttonValues[desc.slot] = method_arg::IntegerArgU32(L, 6);
    role::GetGameInterface()->ScaleUIPos(kUiElementKind, &desc.x, &desc.y);
    // The receiver reads the record during the call.
    gamebase::MySendMessage(msg::kAddButton, reinterpret_cast<intptr_t>(&desc));
    return 0;
}

int LuaSceneScript::DelButton(lua_State* L) {
    const int32_t slot = method_arg::OptIntegerArg32(L, 1, 0);
    gamebase::MySendMessage(msg::kDelButton, slot);
    if (slot == 0 || slot == 1) buttonValues[slot] = 0;
    return 0;
}

// ---- control switches (one result, nothing pushed) ------------------------------

int LuaSceneScript::AwardTip(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    // SendAwardTip puts this text before the tick at which the countdown ends. An empty text
    // switches the tip off, because SendAwardTip then returns false without notifying.
    awardTip = CheckText(L, 1);
    // Returning 1 without a push gives the script whatever is on top of the stack, normally the
    // call's own last argument. The other switches below do the same.
    return 1;
}

int LuaSceneScript::SetControlMouse(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    controlMouse = CheckFlag(L, 1);
    return 1;
}

int LuaSceneScript::SetHideCtrl(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    hideCtrl = CheckFlag(L, 1);
    return 1;
}

int LuaSceneScript::SetCanUseEsc(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    canUseEsc = CheckFlag(L, 1);
    return 1;
}

int LuaSceneScript::AftSecCanUseEsc(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    escAllowedAt = platform::GetTickCount() + method_arg::IntegerArgU32(L, 1);
    return 1;
}

int LuaSceneScript::SetQutMode(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    qutMode = CheckFlag(L, 1);
    return 1;
}

int LuaSceneScript::SetShakeScreen(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const uint32_t first = method_arg::IntegerArgU32(L, 1);
    const uint32_t second = method_arg::IntegerArgU32(L, 2);
    if (shakeRequest == nullptr) shakeRequest = new (std::nothrow) ShakeRequest();
    if (shakeRequest == nullptr) return 1;
    shakeRequest->zero = 0;
    shakeRequest->secondValue = second;
    shakeRequest->firstValue = first;
    shakeRequest->requestTick = base::GetTimeMs();
    shakeRequest->started = false;
    return 1;
}

int LuaSceneScript::SetDarkScreen(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    shade = method_arg::IntegerArg32(L, 1);
    darkScreen = true;
    return 1;
}

int LuaSceneScript::SetLightScreen(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    shade = method_arg::IntegerArg32(L, 1);
    darkScreen = false;
    return 1;
}

int LuaSceneScript::SoundPostEvent(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    gamedata::PostSoundEvent(method_arg::CheckLString(L, 1, nullptr), 1);
    return 1;
}

// ---- messages and logs ---------------------------------------------------------------

int LuaSceneScript::SendMsgLua(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    role::GetGameInterface()->PostLuaMsg(CheckText(L, 1));
    return 0;
}

int LuaSceneScript::LogMyMsg(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const char* text = method_arg::CheckLString(L, 1, nullptr);
    host::LogError("Lua LogMsg: %s", text);
    return 0;
}

int LuaSceneScript::DebugMsg(lua_State* L) {
    if (!host::DebugEnabled()) return 0;
    if (!binding::ExpectArgs(L, 1)) return 0;
    const char* text = method_arg::CheckLString(L, 1, nullptr);
    host::LogDebug("Lua LogMsg: %s", text);
    return 0;
}

int LuaSceneScript::AddMsg(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const char* text = method_arg::CheckLString(L, 1, nullptr);
    role::GetMsgInterface()->AddMsg(text, "LuaSceneScript", 801);
    return 0;
}

// ---- in-game web page -------------------------------------------------------------------

int LuaSceneScript::OpenInnerWeb(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const uint32_t a = method_arg::IntegerArgU32(L, 1);
    const uint32_t b = method_arg::IntegerArgU32(L, 2);
    // b * 10000000 + a in wrapping 32-bit arithmetic, widened with its sign.
    const int32_t page = static_cast<int32_t>(b * 10000000u + a);
    gamebase::PostCmd(msg::kInnerWeb, page);
    return 0;
}

int LuaSceneScript::CloseInnerWeb(lua_State*) {
    // Closing is the same command with page 0, so OpenInnerWeb(0, 0) posts exactly this too.
    gamebase::PostCmd(msg::kInnerWeb, 0);
    return 0;
}
