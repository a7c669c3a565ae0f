// Puppet methods that talk to the player and the client: speech bubbles, the
// drama dialogue, NPC call-outs and numbered scene events.
#include <cstring>
#include <memory>
#include <new>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/RunEnd.h"
#include "engine/BaseServices.h"
#include "engine/ClientMessages.h"
#include "engine/GameBase.h"
#include "roles/LuaPlayer.h"
#include "roles/RoleArgs.h"

namespace {

// A zeroed drama line; null when it cannot be allocated.
std::unique_ptr<DramaLine> NewDramaLine() {
    std::unique_ptr<DramaLine> line(new (std::nothrow) DramaLine);
    if (line != nullptr) std::memset(line.get(), 0, sizeof(DramaLine));
    return line;
}

bool IsCallOutCount(int count) {
    switch (count) {
        case 4:
        case 5:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 14:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- speech bubbles ---------------------------------------------------------------

int LuaPlayer::Say(lua_State* L) {
    int count = lua_gettop(L);
    if (count != 4 && count != 5) return 1;
    const char* text = roles::TextArg(L, 1);
    int value = method_arg::IntegerArg32(L, 2);
    int x = method_arg::IntegerArg32(L, 3);
    int y = method_arg::IntegerArg32(L, 4);
    bool bubble = count == 5 ? method_arg::IntegerArg32(L, 5) >= 1 : true;
    if (sayHello != nullptr) sayHello->LuaSetShowPos(x, y, bubble, 0, 0);
    CRole::Say(text, value, 1.0f, false, false, 0, 0);
    return 1;
}

int LuaPlayer::SayEx(lua_State* L) {
    if (lua_gettop(L) != 6) return 1;
    const char* text = roles::TextArg(L, 1);
    int value = method_arg::IntegerArg32(L, 2);
    int x = method_arg::IntegerArg32(L, 3);
    int y = method_arg::IntegerArg32(L, 4);
    int a = method_arg::IntegerArg32(L, 5);
    int b = method_arg::IntegerArg32(L, 6);
    if (sayHello != nullptr) sayHello->LuaSetShowPos(x, y, false, a, b);
    CRole::Say(text, value, 1.0f, false, true, 0, 0);
    return 1;
}

// ---- drama dialogue -------------------------------------------------------------------

// Two lines: the first (kind 4) opens the dialogue in the given mode, the
// second (kind 0) follows after the mode command.
int LuaPlayer::SayDrama(lua_State* L) {
    if (lua_gettop(L) != 7) return 0;
    const char* firstText = roles::TextArg(L, 1);
    int value = method_arg::IntegerArg32(L, 2);
    int number3 = method_arg::IntegerArg32(L, 3);
    int mode = method_arg::IntegerArg32(L, 4);
    const char* secondText = roles::TextArg(L, 5);
    int number6 = method_arg::IntegerArg32(L, 6);
    int number7 = method_arg::IntegerArg32(L, 7);

    std::unique_ptr<DramaLine> first = NewDramaLine();
    if (first == nullptr) return 0;
    base::SafeCopy(first->text, firstText, sizeof first->text);
    first->kind = 4;
    first->value = value;
    first->number1040 = number3;
    first->mode = mode;
    role::GetDramaInterface()->AddDramaLine(first.release());
    role::GetDramaInterface()->OpenDrama();
    gamebase::PostCmd(msg::kDramaMode, static_cast<int64_t>(static_cast<uint32_t>(mode)));

    std::unique_ptr<DramaLine> second = NewDramaLine();
    if (second == nullptr) return 0;
    base::SafeCopy(second->text, secondText, sizeof second->text);
    second->number1040 = number6;
    second->number1044 = number7;
    second->kind = 0;
    second->value = value;
    role::GetDramaInterface()->AddDramaLine(second.release());
    return 1;
}

// Mode 2 of the drama command closes the dialogue.
int LuaPlayer::CloseSayDrama(lua_State*) {
    gamebase::PostCmd(msg::kDramaMode, 2);
    return 1;
}

// ---- call-outs ---------------------------------------------------------------------------

// Shown through the role module's call-out board; the puppet itself is not
// used. Parameters the script did not supply are null texts and zeros.
int LuaPlayer::NpcCallOut(lua_State* L) {
    int count = lua_gettop(L);
    if (!IsCallOutCount(count)) return 0;
    const char* text1 = roles::TextArg(L, 1);
    int value2 = method_arg::IntegerArg32(L, 2);
    bool flag3 = method_arg::IntegerArg32(L, 3) != 0;
    const char* text4 = roles::TextArg(L, 4);
    const char* text5 = count >= 5 ? roles::TextArg(L, 5) : nullptr;
    int v6 = count >= 7 ? method_arg::IntegerArg32(L, 6) : 0;
    int v7 = count >= 7 ? method_arg::IntegerArg32(L, 7) : 0;
    int v8 = count >= 9 ? method_arg::IntegerArg32(L, 8) : 0;
    int v9 = count >= 9 ? method_arg::IntegerArg32(L, 9) : 0;
    int v10 = count >= 10 ? method_arg::IntegerArg32(L, 10) : 0;
    const char* text11 = count >= 11 ? roles::TextArg(L, 11) : nullptr;
    const char* text12 = count >= 12 ? roles::TextArg(L, 12) : nullptr;
    auto v13 = static_cast<uint16_t>(count >= 14 ? method_arg::IntegerArg32(L, 13) : 0);
    auto v14 = static_cast<uint16_t>(count >= 14 ? method_arg::IntegerArg32(L, 14) : 0);
    role::GetCallOutBoard()->ShowCallOut(text1, value2, flag3, text4, text5, v6, v7, v8, v9, v10,
                                         text11, text12, v13, v14);
    return 1;
}

// ---- scene events --------------------------------------------------------------------------

int LuaPlayer::SendEvent(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    int event = method_arg::IntegerArg32(L, 1);
    switch (event) {
        case 1: {
            gamebase::MySendMessage(msg::kEventRoleId, static_cast<int32_t>(GetID()));
            int first = 0;
            int second = 0;
            GetScreenPos(first, second);
            // second in the high half, as a signed 32-bit value, then widened
            // with its sign; first widened with its sign.
            auto high = static_cast<int32_t>(static_cast<uint32_t>(second) << 16);
            int64_t packed = static_cast<int64_t>(high) | static_cast<int64_t>(first);
            gamebase::MySendMessage(msg::kEventScreenPos, packed);
            return 0;
        }
        case 9:
        case 10:
            gamebase::MySendMessage(msg::kEvent9Or10, event);
            return 0;
        case 13:
        case 14:
            gamebase::MySendMessage(msg::kEvent13Or14, event);
            return 0;
        case 29: {
            // Lua 5.1 suspends the coroutine when this method returns the
            // yield's result; the message goes out before that.
            int result = lua_yield(L, 0);
            gamebase::MySendMessage(msg::kEvent29, 999);
            return result;
        }
        case 30: {
            gamebase::MySendMessage(msg::kEventOther, 30);
            Hero* hero = role::GetHero();
            PlayerSet* players = role::GetPlayerSet();
            CRole* groom = nullptr;
            CRole* bride = nullptr;
            if (hero != nullptr && players != nullptr) {
                groom = players->QueryRole(hero->GetGroomId(), true);
                bride = players->QueryRole(hero->GetBrideId(), true);
            }
            if (groom != nullptr && bride != nullptr) return 0;
            // Without the couple the script stops here: the scene's runner
            // takes this run's end as the end of the coroutine.
            return run_end::Yield(L);
        }
        default:
            gamebase::MySendMessage(msg::kEventOther, event);
            return 0;
    }
}
