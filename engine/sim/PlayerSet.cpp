// The role container: owns the roles added to it and deletes them through
// their virtual destructors. The hero is found by id and name but not listed.
#include <algorithm>

#include "engine/RoleModule.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"

namespace {

// Keeps one process-wide list of role pointers and answers lookups by id, name or index from it.
// Queries walk the list in the order roles were added and try the hero last, while the count, the
// index and DelRole see the list alone. A listed role belongs to the set until DelRole takes it
// off, and the reset deletes those that remain.
PlayerSet& Set() {
    static PlayerSet& set = *new PlayerSet;  // outlives static destruction
    return set;
}

void ResetPlayerSet() {
    std::vector<CRole*> roles;
    // Emptied first, so a role's destructor that looks at the set finds no half-deleted list.
    roles.swap(Set().roles);
    for (CRole* r : roles)
        delete r;
}
const bool registered = sim::detail::RegisterReset(ResetPlayerSet);

}  // namespace

CRole* PlayerSet::QueryRole(uint32_t id, bool) {
    for (CRole* r : roles) {
        if (r->GetID() == id) return r;
    }
    Hero* hero = sim::detail::TheHero();
    if (id != 0 && hero->GetID() == id) return hero;
    return nullptr;
}

CRole* PlayerSet::QueryRoleByName(const char* name, bool, bool) {
    if (!name) return nullptr;
    for (CRole* r : roles) {
        if (base::StrCompare(r->GetName(), name) == 0) return r;
    }
    Hero* hero = sim::detail::TheHero();
    if (*name && base::StrCompare(hero->GetName(), name) == 0) return hero;
    return nullptr;
}

int PlayerSet::GetRoleAmount() const {
    return static_cast<int>(roles.size());
}

CRole* PlayerSet::GetRoleByIndex(int index) {
    if (index < 0 || static_cast<size_t>(index) >= roles.size()) return nullptr;
    return roles[index];
}

void PlayerSet::AddRole(CRole* role) {
    sim::Record("PlayerSet::AddRole", role ? role->JournalName() : "null", {});
    // A second entry for one role would lead to a double delete.
    if (!role || std::find(roles.begin(), roles.end(), role) != roles.end()) return;
    roles.push_back(role);
}

void PlayerSet::DelRole(uint32_t id, bool destroy) {
    sim::Record("PlayerSet::DelRole", sim::detail::RoleTarget(id), {id, destroy});
    auto it = std::find_if(roles.begin(), roles.end(), [id](CRole* r) { return r->GetID() == id; });
    if (it == roles.end()) return;
    CRole* role = *it;
    roles.erase(it);
    // Without destroy, the caller becomes the owner.
    if (destroy) delete role;
}

bool PlayerSet::IsPlayerRole(const CRole* role) const {
    return role &&
           (role->roleKind == sim::kOtherPlayerRoleKind || role->roleKind == sim::kHeroRoleKind);
}

namespace role {
// Null on demand (sim::FailOperation("GetPlayerSet", -1)): no map loaded.
PlayerSet* GetPlayerSet() {
    if (sim::ShouldFail("GetPlayerSet")) return nullptr;
    return &Set();
}
}  // namespace role

PlayerSet* sim::detail::ThePlayerSet() {
    return &Set();
}
