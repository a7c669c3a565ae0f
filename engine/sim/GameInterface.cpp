// The role module's game interface: journaled requests to the game, UI
// position scaling, the scene record, marriage lines and portraits.
#include <map>
#include <set>

#include "engine/RoleModule.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"

namespace {

// Gives the role module a game interface whose requests end up as journal entries, and whose few
// answers come from state set through the sim functions. Tests fill in marriage lines, portrait
// keys and the scene record first; the interface methods then read the same State(). A reset puts
// that state back to its defaults. Two calls, GetSceneRecord and ShowPortrait, can also be made to
// fail through ShouldFail.
struct InterfaceState {
    GameSceneRecord sceneRecord;
    // True by default, so GetSceneRecord works without any setup; a test turns it off to get null.
    bool sceneRecordPresent = true;
    std::map<int, std::string> marryLines;
    std::map<int, std::string> marryLinesAlt;
    std::set<unsigned> portraits;
};

InterfaceState& State() {
    static InterfaceState& state = *new InterfaceState;  // outlives static destruction
    return state;
}

void ResetInterface() {
    // The record is assigned over in place, so a pointer from GetSceneRecord stays valid across a
    // reset but then sees default contents.
    State() = InterfaceState{};
}
const bool registered = sim::detail::RegisterReset(ResetInterface);

}  // namespace

namespace sim {
void AddPortrait(unsigned key) {
    State().portraits.insert(key);
}
void SetMarryLine(int index, std::string text) {
    State().marryLines[index] = std::move(text);
}
void SetMarryLineAlt(int index, std::string text) {
    State().marryLinesAlt[index] = std::move(text);
}
void SetSceneRecordPresent(bool present) {
    State().sceneRecordPresent = present;
}
GameSceneRecord& SceneRecord() {
    // Ignores sceneRecordPresent, so a test can fill the record while GetSceneRecord still returns
    // null.
    return State().sceneRecord;
}
}  // namespace sim

void GameInterface::ShakeScreen(int mode, int a, int b) {
    sim::Record("GameInterface::ShakeScreen", "", {mode, a, b});
}

// Interface positions are laid out for 1024 x 768 and scaled to the screen.
void GameInterface::ScaleUIPos(int kind, int* x, int* y) {
    // Recorded before scaling, so the journal holds the layout position the caller passed. Either
    // pointer may be null and is then journaled as nil.
    sim::Record("GameInterface::ScaleUIPos", "",
                {kind, x ? sim::Value(*x) : sim::Value(), y ? sim::Value(*y) : sim::Value()});
    const sim::ScreenInfo& screen = sim::Screen();
    // Multiplies in 64 bits before dividing, as a large coordinate times the width could overflow
    // an int, and dividing first would lose precision. On a 1920 x 1080 screen x 512 becomes 960
    // and y 384 becomes 540; fractions are cut toward zero.
    if (x) *x = static_cast<int>(static_cast<int64_t>(*x) * screen.width / 1024);
    if (y) *y = static_cast<int>(static_cast<int64_t>(*y) * screen.height / 768);
}

GameSceneRecord* GameInterface::GetSceneRecord() {
    // ShouldFail is asked only when the record is present. This getter leaves no journal entry of
    // its own.
    if (!State().sceneRecordPresent || sim::ShouldFail("GetSceneRecord")) return nullptr;
    return &State().sceneRecord;
}

void GameInterface::GetMarryLine(int index, CMyString& text) {
    sim::Record("GameInterface::GetMarryLine", "", {index});
    auto it = State().marryLines.find(index);
    // An index without a line leaves the caller's text as it was, rather than emptying it.
    if (it != State().marryLines.end()) text.assign(it->second);
}

void GameInterface::GetMarryLineAlt(int index, CMyString& text) {
    sim::Record("GameInterface::GetMarryLineAlt", "", {index});
    auto it = State().marryLinesAlt.find(index);
    if (it != State().marryLinesAlt.end()) text.assign(it->second);
}

void GameInterface::PostLuaMsg(std::string text) {
    sim::Record("GameInterface::PostLuaMsg", "", {std::move(text)});
}

void GameInterface::OpenQRCodeShop(int id, int a) {
    sim::Record("GameInterface::OpenQRCodeShop", "", {id, a});
}

void GameInterface::SetCameraScale(int a, int b, int c) {
    sim::Record("GameInterface::SetCameraScale", "", {a, b, c});
}

void GameInterface::ChangeSceneColor(int a, int b) {
    sim::Record("GameInterface::ChangeSceneColor", "", {a, b});
}

bool GameInterface::ShowPortrait(unsigned key, int a, C3_POS pos, float sx, float sy, bool b) {
    // Recorded as drawing before the outcome is known, so failed and unknown portraits are
    // journaled as well.
    sim::Record("GameInterface::ShowPortrait", "", {key, a, pos.x, pos.y, sx, sy, b}, true);
    if (sim::ShouldFail("ShowPortrait")) return false;
    // Succeeds only for keys announced with AddPortrait; the other arguments do not affect the
    // result.
    return State().portraits.count(key) != 0;
}

void GameInterface::StartDoubleAction(uint32_t roleId, uint32_t partnerId, int kind, int stage,
                                      uint16_t value, int partnerDir) {
    // The acting role is the entry's target and is repeated in the arguments; the partner appears
    // only in the arguments.
    sim::Record("GameInterface::StartDoubleAction", sim::detail::RoleTarget(roleId),
                {roleId, partnerId, kind, stage, value, partnerDir});
}

void GameInterface::StopDoubleAction(uint32_t roleId, uint32_t partnerId, int kind,
                                     int partnerDir) {
    sim::Record("GameInterface::StopDoubleAction", sim::detail::RoleTarget(roleId),
                {roleId, partnerId, kind, partnerDir});
}

namespace role {
GameInterface* GetGameInterface() {
    static GameInterface gameInterface;
    return &gameInterface;
}
}  // namespace role
