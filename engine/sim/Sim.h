// Control of the simulated engine for tests and the scene-player: reset,
// clock, failure injection and the world's shared data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/sim/Journal.h"

namespace sim {

// Returns the world, the journal, the clock and every module's state to
// empty. Modules register their own reset with OnReset. Afterwards the clock
// is in manual mode at 0 (a process starts in real mode), failures are
// cleared, the screen is 1024 x 768 with font size 12, the server time base
// is 1735689600 (2025-01-01 00:00:00 UTC) and the random generator is
// reseeded. Owned roles, placed objects, terrain records and drama lines are
// deleted. role::ScriptMgrSlot is left alone.
void ResetWorld();
// Registers a module's reset; run by every ResetWorld, in registration order.
void OnReset(std::function<void()> reset);

// --- clock --------------------------------------------------------------
// Real mode reads a monotonic millisecond clock; manual mode reads a value
// that only SetTime and Advance change. Both wrap in 32 bits.
void SetManualClock(bool manual);
bool IsManualClock();
void SetTime(uint32_t ms);
void Advance(uint32_t ms);
uint32_t NowMs();

// --- failure injection -----------------------------------------------------
// Makes the next `times` calls of a named engine operation fail (times < 0:
// until cleared). Operations that can fail check ShouldFail with their name:
// "CRole::new", "C3DMapEffect::Create", "CGameMap::GetLayer", "FileOpen", ...
// The getters that are null while no map is loaded answer null while their
// name is failing: "GetActiveMap", "GetHero", "GetPlayerSet" (times -1 for
// a state that lasts).
// and the platform's file writes: "WriteNewFileDurably", "RenameFile",
// "LinkFile".
void FailOperation(const std::string& op, int times = 1);
void ClearFailures();
bool ShouldFail(const std::string& op);

// --- shared world data ---------------------------------------------------------
struct ScreenInfo {
    int width = 1024;
    int height = 768;
    int fontSize = 12;
};
ScreenInfo& Screen();

// Server time: seconds at clock 0; GetServerTime adds the clock's seconds.
void SetServerTimeBase(int64_t seconds);
// Game texts by id (GetText/GetTextEx).
void SetGameText(unsigned id, std::string text);
void RemoveGameText(unsigned id);
// Localised string table (GET_STR_LUA).
void SetStringTableText(int id, std::string text);
// Plot base names by plot kind.
void SetPlotName(uint32_t kind, std::string name);
// Root folder and packed-resources flag of the base services.
void SetRootFolder(std::string folder);
void SetPackedResources(bool packed);
// Fixed answer for RandomBetween (unset: uniform in the range).
void SetRandomAnswer(int value);
void ClearRandomAnswer();

// Objects announced with NotifyDelete since the last reset.
size_t NotifyDeleteCount();
// The name the journal's NotifyDelete entry gave the object at that address,
// the last time it was announced since the reset ("effect#13", "object#4");
// empty when it never was.
std::string DeleteNoticeName(const void* object);

}  // namespace sim
