// Roles: the role allocator, CRole's state and commands, players, the hero
// and 3D bodies. Every change is journaled under the role's id.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "engine/GameBase.h"
#include "engine/RoleModule.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"

namespace {

// Holds the state behind roles and the hero. Setters journal the call and store the value;
// SetCommand starts a move that StepMovement later advances by the engine clock when ProcessRoles
// runs the players, and arrival is journaled and passed to OnCommandDone. Roles made with plain
// new go through CRole's counting allocator and are owned by the player set once listed. The hero
// sits in its own slot, is made on first use and is replaced at a world reset. A role owns its
// body and its say-hello object.
size_t liveRoleAllocations = 0;

// Must contain each name that PartName can return: AddPartEffect uses the part found under that
// name without testing for null.
constexpr const char* kPartNames[] = {"armet", "body", "r_weapon", "l_weapon", "mount", "misc"};

// Body part numbers as the role module numbers them.
const char* PartName(int part) {
    switch (part) {
        case 1:
            return "armet";
        case 3:
            return "body";
        case 5:
            return "r_weapon";
        case 6:
            return "l_weapon";
        case 7:
            return "mount";
        case 35:
            return "misc";
        default:
            return nullptr;
    }
}

// Gives -1, 0 or 1. The wide parameter lets callers pass the difference of two 32-bit cells
// without overflow.
int Sign(long long v) {
    return (v > 0) - (v < 0);
}

}  // namespace

// --- RoleCommand -----------------------------------------------------------

RoleCommand::RoleCommand() {
    // Bytes 45-47, 1114-1115 and 1162-1163 are padding the module never writes.
    kind = 0;
    kindHigh = 0;
    field8 = 0;
    targetX = 0;
    targetY = 0;
    field20 = 0;
    direction = 0;
    field28 = 0;
    base::SafeCopy(text29, "", sizeof text29);
    field48 = 0;
    action = 0;
    field56 = 0;
    base::SafeCopy(text60, "", sizeof text60);
    base::SafeCopy(text572, "", sizeof text572);
    std::memset(field1084, 0, sizeof field1084);
    field1092 = 0;
    std::memset(field1096, 0, sizeof field1096);
    std::memset(field1104, 0, sizeof field1104);
    field1112 = 0;
    std::memset(field1116, 0, sizeof field1116);
    // Starts at -1 where the other plain numbers start at 0, so clearing the whole command to zero
    // would not do the same as this constructor.
    field1124 = -1;
    timer.Clear();
    field1160 = 0;
    field1164 = 0;
}

// --- bodies --------------------------------------------------------------------

CRolePartSet::CRolePartSet() {
    // All parts are made here with empty effect lists. FindPart returns addresses inside this
    // vector, so adding parts later would invalidate pointers already handed out.
    for (const char* name : kPartNames)
        parts.push_back(Part{name, {}});
}

// The result is a Part passed as void*, which the caller casts back. The name must match exactly,
// and an unknown one gives null.
void* CRolePartSet::FindPart(const char* name) {
    if (!name) return nullptr;
    for (Part& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

void C3DRoleBody::AddPartEffect(int part, const char* effect) {
    sim::Record("C3DRoleBody::AddPartEffect", owner ? owner->JournalName() : "body",
                {part, effect});
    const char* name = PartName(part);
    // An unknown part number or a null effect leaves just the journal record. Repeated effects are
    // kept as separate entries.
    if (!name || !effect) return;
    static_cast<CRolePartSet::Part*>(partSet.FindPart(name))->effects.push_back(effect);
}

CRolePartSet* C3DRoleBody::GetPartSet() {
    return &partSet;
}

// --- IRoleListen -------------------------------------------------------------

void IRoleListen::OnActionStart(int) {}
void IRoleListen::OnActionEnd(int) {}
void IRoleListen::OnCommandDone(int) {}
void IRoleListen::OnListen4() {}
float IRoleListen::GetListenRate() {
    return 0.5f;
}
void IRoleListen::OnListen6() {}

// --- CRole -------------------------------------------------------------------

void* CRole::operator new(size_t size) noexcept {
    // Because this operator is noexcept, a null result makes the new expression yield null without
    // running the constructor, so code that creates roles has to test for it.
    if (sim::ShouldFail("CRole::new")) return nullptr;
    void* p = std::malloc(size);
    if (p) ++liveRoleAllocations;
    return p;
}

void CRole::operator delete(void* p) {
    if (!p) return;
    // Mirrors the count in operator new, which also counts only real blocks; null has already
    // returned above.
    --liveRoleAllocations;
    std::free(p);
}

CRole::CRole() {
    objType = 5;
}

CRole::~CRole() {
    delete body;
    delete sayHello;
}

std::string CRole::JournalName() const {
    // The label follows the id, so whatever is journaled before the id is set appears under the
    // old one.
    return sim::detail::RoleTarget(id);
}

void CRole::CreateByLook(int newLook, bool a, int b, int c) {
    sim::Record("CRole::CreateByLook", JournalName(), {newLook, a, b, c});
    look = newLook;
    // A body that already exists is kept together with its part effects; a second call changes
    // only the look.
    if (!body) body = new C3DRoleBody;
    body->owner = this;
}

void CRole::SetLook(int newLook, int a) {
    sim::Record("CRole::SetLook", JournalName(), {newLook, a});
    look = newLook;
}

void CRole::SetFace(uint16_t newFace) {
    sim::Record("CRole::SetFace", JournalName(), {newFace});
    face = newFace;
}

void CRole::SetModelFace(uint16_t newModelFace) {
    sim::Record("CRole::SetModelFace", JournalName(), {newModelFace});
    modelFace = newModelFace;
}

void CRole::SetHair(uint16_t newHair) {
    sim::Record("CRole::SetHair", JournalName(), {newHair});
    hair = newHair;
}

void CRole::SetName(const char* newName) {
    sim::Record("CRole::SetName", JournalName(), {newName});
    name = newName ? newName : "";
}

void CRole::SetDir(int newDir, int a) {
    sim::Record("CRole::SetDir", JournalName(), {newDir, a});
    dir = newDir;
}

void CRole::SetArmor(uint32_t type) {
    sim::Record("CRole::SetArmor", JournalName(), {type});
    armorType = type;
}

void CRole::SetRWeapon(uint32_t type) {
    sim::Record("CRole::SetRWeapon", JournalName(), {type});
    rWeaponType = type;
}

void CRole::SetMisc(uint32_t type) {
    sim::Record("CRole::SetMisc", JournalName(), {type});
    miscType = type;
}

void CRole::ShowMisc(uint32_t type) {
    sim::Record("CRole::ShowMisc", JournalName(), {type});
    shownMisc = static_cast<int>(type);
}

void CRole::SetInstrument(int type) {
    sim::Record("CRole::SetInstrument", JournalName(), {type});
    instrument = type;
}

void CRole::SetZoomPercent(int percent, int a, int b) {
    sim::Record("CRole::SetZoomPercent", JournalName(), {percent, a, b});
    zoomPercent = percent;
}

void CRole::SetMount(int newMount, bool a) {
    sim::Record("CRole::SetMount", JournalName(), {newMount, a});
    mount = newMount;
}

void CRole::SetShow(bool show) {
    sim::Record("CRole::SetShow", JournalName(), {show});
    shown = show;
}

void CRole::SetRolePos(int x, int y) {
    sim::Record("CRole::SetRolePos", JournalName(), {x, y});
    moveKind = 0;
    cellPos = C3_POS{x, y};
    sim::detail::TheMap()->Cell2World(x, y, worldPos.x, worldPos.y);
}

void CRole::SetCommand(const RoleCommand& command) {
    sim::Record("CRole::SetCommand", JournalName(),
                {sim::Value::Record({{"kind", command.kind},
                                     {"targetX", command.targetX},
                                     {"targetY", command.targetY},
                                     {"direction", command.direction},
                                     {"action", command.action}})});
    // Kinds 3 and 4 start a move and kind 6 sets an action and a direction; other kinds are
    // journaled and change nothing.
    switch (command.kind) {
        case 3:
        case 4:
            moveKind = command.kind;
            moveTarget = C3_POS{command.targetX, command.targetY};
            // The first step falls due one full step time from now. A new command during a move
            // restarts that wait.
            moveStepAt = sim::NowMs();
            break;
        case 6:
            // An action ends a move where the role stands, and the dropped move is not reported as
            // done.
            moveKind = 0;
            currentAction = command.action;
            dir = command.direction;
            break;
        default:
            break;
    }
}

void CRole::ResetAction(int a, int b) {
    sim::Record("CRole::ResetAction", JournalName(), {a, b});
    currentAction = 0;
}

void CRole::PlayAction(int action, int a, int b, int c, int d, int e) {
    sim::Record("CRole::PlayAction", JournalName(), {action, a, b, c, d, e});
    currentAction = action;
}

void CRole::AddRoleEffect(const std::string& effect, int effectDir, int a) {
    sim::Record("CRole::AddRoleEffect", JournalName(), {effect, effectDir, a});
}

void CRole::SetSayPos(int x, int y) {
    sim::Record("CRole::SetSayPos", JournalName(), {x, y});
    sayPos = C3_POS{x, y};
}

void CRole::Say(const char* text, int value, float scale, bool a, bool b, int c, int d) {
    sim::Record("CRole::Say", JournalName(), {text, value, scale, a, b, c, d});
    lastSaid = text ? text : "";
}

void CRole::GetScreenPos(int& x, int& y) const {
    // With no screen position set, the caller's variables keep their values, so they should be
    // initialised before the call.
    if (!hasScreenPos) return;
    x = screenPos.x;
    y = screenPos.y;
}

void CRole::SetColorARGB(float a, float r, float g, float b) {
    sim::Record("CRole::SetColorARGB", JournalName(), {a, r, g, b});
    colorARGB[0] = a;
    colorARGB[1] = r;
    colorARGB[2] = g;
    colorARGB[3] = b;
    auto channel = [](float v) -> uint32_t {
        // Written as a negated test so that NaN, which compares false with everything, also gives
        // 0.
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        // Adding one half rounds to the nearest step: 0.5 becomes 128.
        return static_cast<uint32_t>(v * 255.0f + 0.5f);
    };
    // Alpha takes the top byte, then red, green and blue. Alpha 1, red 0.5 and no green or blue
    // give 0xFF800000.
    color = channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

bool CRole::IsScriptAccessible() const {
    return scriptAccessible;
}

void CRole::StepMovement() {
    if (moveKind != 3 && moveKind != 4) return;
    const uint32_t stepMs = moveKind == 4 ? sim::kRunStepMs : sim::kWalkStepMs;
    const uint32_t now = sim::NowMs();
    while (now - moveStepAt >= stepMs) {
        // In 64 bits: scripts may send a role to any 32-bit cell.
        const int dx = Sign(static_cast<long long>(moveTarget.x) - cellPos.x);
        const int dy = Sign(static_cast<long long>(moveTarget.y) - cellPos.y);
        if (dx == 0 && dy == 0) break;
        cellPos.x += dx;
        cellPos.y += dy;
        moveStepAt += stepMs;
    }
    sim::detail::TheMap()->Cell2World(cellPos.x, cellPos.y, worldPos.x, worldPos.y);
    if (cellPos.x == moveTarget.x && cellPos.y == moveTarget.y) {
        const int done = moveKind;
        moveKind = 0;
        sim::Record("CRole::Arrive", JournalName(), {cellPos.x, cellPos.y});
        OnCommandDone(done);
    }
}

// --- CPlayer and Hero ----------------------------------------------------------

CPlayer::CPlayer() {
    // CRole's constructor has run by now and set its own type, which this replaces.
    objType = 6;
}

CPlayer::~CPlayer() = default;

void CPlayer::Show(void*) {
    if (shown) sim::Record("CPlayer::Show", JournalName(), {cellPos.x, cellPos.y}, true);
}

void CPlayer::Process(void*) {
    StepMovement();
}

const TeamMemberRecord* Hero::GetTeamMember(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= team.size()) return nullptr;
    // Points into the team list, so it is good only until the list changes, for instance through
    // SetupHero.
    return &team[index];
}

void Hero::SetViewCell(int cx, int cy, int a, int b, bool c) {
    sim::Record("Hero::SetViewCell", JournalName(), {cx, cy, a, b, c});
    viewCell = C3_POS{cx, cy};
}

// --- world hero and test API -----------------------------------------------------

namespace {

// Returns a reference to the pointer, so that GetHero and ResetHero can assign a new hero through
// it.
Hero*& HeroSlot() {
    static Hero* hero = nullptr;
    return hero;
}

Hero* MakeHero() {
    // The global operator also keeps the hero out of the live count and out of reach of a forced
    // CRole::new failure. It must be matched by the global delete in ResetHero.
    Hero* hero = ::new Hero;  // the world's own, outside the role allocator
    hero->roleKind = sim::kHeroRoleKind;
    hero->body = new C3DRoleBody;
    hero->body->owner = hero;
    return hero;
}

void ResetHero() {
    ::delete HeroSlot();
    // The new hero is a different object, so pointers from GetHero must be fetched again after a
    // reset.
    HeroSlot() = MakeHero();
}
const bool registered = sim::detail::RegisterReset(ResetHero);

}  // namespace

namespace role {
// Null on demand (sim::FailOperation("GetHero", -1)): no hero in the world.
Hero* GetHero() {
    if (sim::ShouldFail("GetHero")) return nullptr;
    return sim::detail::TheHero();
}
}  // namespace role

Hero* sim::detail::TheHero() {
    if (!HeroSlot()) HeroSlot() = MakeHero();
    return HeroSlot();
}

namespace sim {

void SetupHero(const HeroSetup& s) {
    Hero* h = sim::detail::TheHero();
    h->id = s.id;
    h->name = s.name;
    h->look = s.look;
    h->face = s.face;
    h->modelFace = s.modelFace;
    h->hair = s.hair;
    h->armorType = s.armor;
    h->rWeaponType = s.weapon;
    h->miscType = s.misc;
    h->sex = s.sex;
    h->cellPos = s.cell;
    sim::detail::TheMap()->Cell2World(s.cell.x, s.cell.y, h->worldPos.x, h->worldPos.y);
    h->dir = s.dir;
    h->groom = s.groom;
    h->bride = s.bride;
    h->groomId = s.groomId;
    h->brideId = s.brideId;
    h->team = s.team;
    h->mateName = s.mateName;
}

TeamMemberRecord TeamMember(const std::string& name, uint32_t roleId, uint32_t level) {
    TeamMemberRecord r;
    // The name is a fixed array; the copy is given its size as the limit.
    base::SafeCopy(r.name, name.c_str(), sizeof r.name);
    r.level = level;
    r.roleId = roleId;
    return r;
}

CRole* AddWorldRole(uint32_t id, const std::string& name, int32_t roleKind, C3_POS cell,
                    int32_t look) {
    CPlayer* p = new CPlayer;
    if (!p) return nullptr;
    p->id = id;
    p->name = name;
    p->roleKind = roleKind;
    p->look = look;
    p->cellPos = cell;
    sim::detail::TheMap()->Cell2World(cell.x, cell.y, p->worldPos.x, p->worldPos.y);
    p->body = new C3DRoleBody;
    p->body->owner = p;
    sim::detail::ThePlayerSet()->roles.push_back(p);
    return p;
}

CSayHello* GiveSayHello(CRole* role) {
    if (!role) return nullptr;
    // Made at most once for a role, which deletes it in its destructor; the caller only borrows
    // the pointer.
    if (!role->sayHello) role->sayHello = new CSayHello;
    return role->sayHello;
}

void SetRoleScreenPos(CRole* role, int x, int y) {
    if (!role) return;
    role->screenPos = C3_POS{x, y};
    // From here on GetScreenPos fills in its arguments.
    role->hasScreenPos = true;
}

void ProcessRoles() {
    PlayerSet* set = sim::detail::ThePlayerSet();
    // By index: a role's Process may add roles (never remove them).
    for (size_t i = 0; i < set->roles.size(); ++i)
        set->roles[i]->Process(nullptr);
    for (size_t i = 0; i < set->roles.size(); ++i)
        set->roles[i]->Show(nullptr);
}

size_t LiveRoleAllocations() {
    return liveRoleAllocations;
}

}  // namespace sim

namespace sim::detail {
std::string SayHelloOwner(const CSayHello* sayHello) {
    if (!sayHello) return "";
    const Hero* hero = sim::detail::TheHero();
    if (hero->sayHello == sayHello) return hero->JournalName();
    for (const CRole* r : sim::detail::ThePlayerSet()->roles) {
        if (r->sayHello == sayHello) return r->JournalName();
    }
    return "sayhello";
}
}  // namespace sim::detail
