// State the simulated engine's modules share among themselves. Not for tests
// or the library: they use Sim.h and the World*.h headers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim::detail {

struct SharedData {
    std::map<unsigned, std::string> gameTexts;
    std::map<int, std::string> stringTable;
    std::map<uint32_t, std::string> plotNames;
    std::string rootFolder = ".";
    bool packed = false;
    std::optional<int> randomAnswer;
    std::mt19937 rng;
    int64_t serverTimeBase = 0;
    // Every NotifyDelete since the reset: the address and the journal name
    // it was given.
    std::vector<std::pair<const void*, std::string>> notifiedDeletes;
    uint32_t nextObjectSerial = 0;
    uint32_t unnamedDeletes = 0;  // objects NotifyDelete named "object#N"
};

SharedData& Shared();

// Journal part of ResetWorld.
void ResetJournal();
// Clock part of ResetWorld: manual mode at 0.
void ResetClock();

// The engine objects alive now register a way to name themselves, so that
// NotifyDelete can write a name that is the same on every run (an address is
// not). The register survives ResetWorld: objects outlive it.
void NameLiveObject(const void* object, std::function<std::string()> name);
void ForgetLiveObject(const void* object);
// The name NotifyDelete gives the object: a live engine object's own journal
// name ("effect#13"), else the next "object#N" since the reset; "null".
std::string NameForDelete(const void* object);

// Journal target of a role ("role:4002000002").
std::string RoleTarget(uint32_t id);

// Registers a module reset at load time: `static const bool r = RegisterReset(f);`.
bool RegisterReset(void (*reset)());

}  // namespace sim::detail

class CSayHello;
class CGameMap;
class Hero;
class PlayerSet;
namespace sim::detail {
// The world's map, hero and player set for the simulated engine's own use:
// never null, whatever the public getters are made to answer (Sim.h's
// failure injection can make those null, as before a map is loaded).
CGameMap* TheMap();
Hero* TheHero();
PlayerSet* ThePlayerSet();

// Journal target of the role that owns a speech bubble ("" when none does).
std::string SayHelloOwner(const CSayHello* sayHello);
}  // namespace sim::detail
