/*
 * Builds, copies and destroys the role puppets that scripts steer, and maps script method names to
 * member functions. Create and LuaNew both construct on zeroed storage from the role allocator;
 * CopyFromRole can then give a puppet the appearance, cell and name of a real role. Each frame
 * Show and Process also advance the puppet's action object, which EnsureAction makes the first
 * time a shake or fade is asked for and the destructor releases. The remaining methods answer a
 * script's questions on the Lua stack or store flags on the puppet.
 */
#include "roles/LuaPlayer.h"

#include <cstring>
#include <new>

#include "binding/ArgCount.h"
#include "binding/Ownership.h"
#include "binding/ScriptNumbers.h"
#include "engine/BaseServices.h"
#include "map_objects/LuaMapObjAction.h"
#include "roles/RoleArgs.h"

const char LuaPlayer::className[] = "LuaPlayer";

// The rows in the order scripts rely on.
const MethodEntry<LuaPlayer> LuaPlayer::methods[] = {
    {"SetPos", &LuaPlayer::SetPos},
    {"GetPos", &LuaPlayer::GetPos},
    {"RunTo", &LuaPlayer::RunTo},
    {"WalkTo", &LuaPlayer::WalkTo},
    {"SetDirection", &LuaPlayer::SetDirection},
    {"SetAction", &LuaPlayer::SetAction},
    {"SetImmediatelyAction", &LuaPlayer::SetImmediatelyAction},
    {"SetShow", &LuaPlayer::SetShow},
    {"GetSex", &LuaPlayer::GetSex},
    {"BeginShake", &LuaPlayer::BeginShake},
    {"EndShake", &LuaPlayer::EndShake},
    {"SetArmor", &LuaPlayer::SetArmor},
    {"GetArmor", &LuaPlayer::GetArmor},
    {"SetRWeapon", &LuaPlayer::SetRWeapon},
    {"SetInstrument", &LuaPlayer::SetInstrument},
    {"SetMiscShow", &LuaPlayer::SetMiscShow},
    {"NpcCallOut", &LuaPlayer::NpcCallOut},
    {"SayDrama", &LuaPlayer::SayDrama},
    {"CloseSayDrama", &LuaPlayer::CloseSayDrama},
    {"Say", &LuaPlayer::Say},
    {"SayEx", &LuaPlayer::SayEx},
    {"AddEffect", &LuaPlayer::AddEffect},
    {"AddPartEffect", &LuaPlayer::AddPartEffect},
    {"SetZoomPercent", &LuaPlayer::SetZoomPercent},
    {"SetAlaph", &LuaPlayer::SetAlaph},
    {"SetLook", &LuaPlayer::SetLook},
    {"GetLook", &LuaPlayer::GetLook},
    {"SetHair", &LuaPlayer::SetHair},
    {"SetFace", &LuaPlayer::SetFace},
    {"GetFace", &LuaPlayer::GetFace},
    {"SetModelFace", &LuaPlayer::SetModelFace},
    {"GetModelFace", &LuaPlayer::GetModelFace},
    {"SetMount", &LuaPlayer::SetMount},
    {"SetDoubleMount", &LuaPlayer::SetDoubleMount},
    {"StopDoubleMount", &LuaPlayer::StopDoubleMount},
    {"SetDoubleAction", &LuaPlayer::SetDoubleAction},
    {"StopDoubleAction", &LuaPlayer::StopDoubleAction},
    {"SendEvent", &LuaPlayer::SendEvent},
    {"GetId", &LuaPlayer::GetId},
    {"GetName", &LuaPlayer::GetName},
    {"IsGroom", &LuaPlayer::IsGroom},
    {"IsBride", &LuaPlayer::IsBride},
    {"SetHide", &LuaPlayer::SetHide},
    {"SetMapMark", &LuaPlayer::SetMapMark},
    {"SetCtrlMapView", &LuaPlayer::SetCtrlMapView},
    {"SetType", &LuaPlayer::SetType},
    {"GetType", &LuaPlayer::GetType},
    {nullptr, nullptr},
};

// ---- construction and destruction ---------------------------------------------

LuaPlayer::LuaPlayer() {
    roleKind = 1000;
}

LuaPlayer::LuaPlayer(lua_State*) {}

LuaPlayer::~LuaPlayer() {
    // The action may still be null here, when the puppet never shook or faded. The bound userdata
    // is invalidated while the object is still a LuaPlayer, before the base destructors run.
    binding::DeleteOwned(action);
    action = nullptr;
    ClassBinder<LuaPlayer>::Invalidate(this);
}

// The class's operator new is the role module's allocator; placement new is
// spelled ::new because the class-scope operator new hides the global forms.
LuaPlayer* LuaPlayer::Create() {
    void* storage = CRole::operator new(sizeof(LuaPlayer));
    if (storage == nullptr) return nullptr;
    // Zeroing has to come before construction: done afterwards it would wipe the virtual table
    // pointer and the values the constructors set, such as roleKind 1000.
    std::memset(storage, 0, sizeof(LuaPlayer));
    return ::new (storage) LuaPlayer();
}

// The Lua state only selects the script constructor; no argument is read from it.
LuaPlayer* LuaPlayer::LuaNew(lua_State* L) {
    void* storage = CRole::operator new(sizeof(LuaPlayer));
    if (storage == nullptr) return nullptr;
    std::memset(storage, 0, sizeof(LuaPlayer));
    return ::new (storage) LuaPlayer(L);
}

LuaMapObjAction* LuaPlayer::EnsureAction() {
    // A puppet has at most one action object, shared by BeginShake and SetAlaph: a fade asked for
    // after a shake gets the same object back.
    if (action == nullptr) {
        // The nothrow form is what makes the null test below work; the plain form would throw
        // instead. Callers skip the shake or fade when they get null.
        void* storage = ::operator new(sizeof(LuaMapObjAction), std::nothrow);
        if (storage == nullptr) return nullptr;
        std::memset(storage, 0, sizeof(LuaMapObjAction));
        action = ::new (storage) LuaMapObjAction();
    }
    return action;
}

// ---- copying a real role ---------------------------------------------------------

bool LuaPlayer::CopyFromRole(CRole* source) {
    if (source == nullptr) return false;
    CreateByLook(source->look, true, 0, 0);
    // The CRole:: prefix is needed wherever a script method has the same name: SetFace(lua_State*)
    // in this class hides the engine's SetFace. SetCellPos, SetDir and SetMisc have no such
    // namesake and go without it.
    CRole::SetFace(source->face);
    CRole::SetModelFace(source->GetModelFace());
    int x = 0;
    int y = 0;
    source->GetCellPos(x, y);
    SetCellPos(x, y);
    CRole::SetName(source->GetName());
    SetDir(source->GetDir(), 0);
    CRole::SetArmor(source->GetArmorType());
    CRole::SetHair(source->hair);
    CRole::SetRWeapon(source->rWeaponType);
    SetMisc(source->miscType);
    // Setting the misc item and showing it are separate calls. SetMiscShow later makes only this
    // second one, with miscType or 0.
    ShowMisc(source->miscType);
    return true;
}

// ---- engine entries ------------------------------------------------------------------

void LuaPlayer::Show(void*) {
    CPlayer::Show(nullptr);
    // StepFade runs on every shown frame once an action exists, even if that action was made for a
    // shake.
    if (action != nullptr) action->StepFade();
}

void LuaPlayer::Process(void*) {
    if (action != nullptr) action->StepShake();
    CPlayer::Process(nullptr);
}

// The empty body means this notification has no effect on a puppet.
void LuaPlayer::OnListen4() {}

float LuaPlayer::GetListenRate() {
    return 1.0f;
}

void LuaPlayer::OnListen6() {}

// ---- identity, wedding state and script-side flags -----------------------------

int LuaPlayer::GetId(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(GetID()));
    return 1;
}

int LuaPlayer::GetName(lua_State* L) {
    // lua_pushstring copies the text, so the script's string outlives a later rename; a null name
    // would reach the script as nil.
    lua_pushstring(L, CRole::GetName());
    return 1;
}

// Both wedding questions are the hero's, whichever puppet is asked.
int LuaPlayer::IsGroom(lua_State* L) {
    Hero* hero = role::GetHero();
    // The answer is the integer 1 or 0, not a boolean. Lua treats 0 as true, so a script has to
    // compare the result with 1. Without a hero the answer is 0.
    lua_pushinteger(L, hero != nullptr && hero->IsGroom() ? 1 : 0);
    return 1;
}

int LuaPlayer::IsBride(lua_State* L) {
    Hero* hero = role::GetHero();
    lua_pushinteger(L, hero != nullptr && hero->IsBride() ? 1 : 0);
    return 1;
}

// Compared before any truncation: 0.5 hides.
int LuaPlayer::SetHide(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    // lua_tonumber yields 0 for a value that is not a number, so such an argument clears the flag.
    hidden = lua_tonumber(L, 1) != 0.0;
    return 0;
}

// Scripts may call this with any arguments; it reads none, changes nothing and returns no value.
int LuaPlayer::SetMapMark(lua_State*) {
    return 0;
}

// Truncated first: 0.5 leaves map-view control off.
int LuaPlayer::SetCtrlMapView(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    ctrlMapView = script_num::NumberArg32(L, 1) != 0;
    return 0;
}

int LuaPlayer::SetType(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    // This number is kept apart from the engine's roleKind, which stays as the constructor left
    // it.
    scriptType = script_num::NumberArg32(L, 1);
    return 0;
}

int LuaPlayer::GetType(lua_State* L) {
    lua_pushinteger(L, scriptType);
    return 1;
}
