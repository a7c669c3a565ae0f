// Test and scene-player API for the simulated role module: the hero, other
// roles, speech bubbles, the per-frame step and the role allocator's count.
//
// The hero is a Hero object owned by the world (made with the global
// allocator, so it is not counted by LiveRoleAllocations) and is not in the
// PlayerSet's list: GetRoleAmount/GetRoleByIndex do not see it, but
// PlayerSet::QueryRole (by its nonzero id) and QueryRoleByName find it after
// the listed roles. ResetWorld replaces it with a fresh hero (id 0, no name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RoleModule.h"

namespace sim {

// roleKind of the hero (PlayerSet::IsPlayerRole accepts it, as it does 11).
constexpr int32_t kHeroRoleKind = 10;
// roleKind of another player's role.
constexpr int32_t kOtherPlayerRoleKind = 11;

struct HeroSetup {
    uint32_t id = 0;
    std::string name;
    int32_t look = 0;
    uint16_t face = 0;
    uint16_t modelFace = 0;
    uint16_t hair = 0;
    uint32_t armor = 0;
    uint32_t weapon = 0;  // right-hand weapon
    uint32_t misc = 0;
    int32_t sex = 0;
    C3_POS cell;
    int dir = 0;
    bool groom = false;
    bool bride = false;
    uint32_t groomId = 0;
    uint32_t brideId = 0;
    std::vector<TeamMemberRecord> team;
    std::string mateName;
};
// Sets the hero's state (without journal entries); the hero gets a body.
void SetupHero(const HeroSetup& setup);
// A team entry for HeroSetup::team.
TeamMemberRecord TeamMember(const std::string& name, uint32_t roleId, uint32_t level = 1);

// Makes a CPlayer with the role allocator, sets it up without journal
// entries (with a body) and adds it to the PlayerSet, which owns it.
// Null when the allocator is made to fail.
CRole* AddWorldRole(uint32_t id, const std::string& name, int32_t roleKind, C3_POS cell,
                    int32_t look = 0);
// Gives a role a speech bubble of its own (owned by the role).
CSayHello* GiveSayHello(CRole* role);
// Gives a role the screen position GetScreenPos reports.
void SetRoleScreenPos(CRole* role, int x, int y);

// One frame of the role module: Process(nullptr) then Show(nullptr) on every
// role of the PlayerSet, in list order (running and walking roles move).
void ProcessRoles();

// Role objects currently allocated by CRole::operator new and not yet freed.
size_t LiveRoleAllocations();

// Milliseconds per cell of a running and of a walking role.
constexpr uint32_t kRunStepMs = 100;
constexpr uint32_t kWalkStepMs = 200;

}  // namespace sim
