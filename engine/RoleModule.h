// The engine's role module: host registration, roles and the local player,
// the role container, the game interface, data lookups, messages, drama
// dialogue, call-outs and the engine log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BaseServices.h"
#include "engine/MapModule.h"
#include "engine/Portability.h"

class IScriptListener;
class CSayHello;
class CRole;

// ---------------------------------------------------------------------------
// Host registration. The role module calls the script host only through this
// interface, by slot; the order of the operations is part of the interface.

// A timed start request.
struct PendingStart {
    uint32_t kind = 0;  // 0 ignored, 1 notice message, any other a plot kind
    uint32_t due = 0;   // delay in ms on input; absolute tick once queued
    std::string text;
};

class ILuaScriptMgr {
public:
    ILuaScriptMgr();
    ILuaScriptMgr(const ILuaScriptMgr&) = default;
    ILuaScriptMgr& operator=(const ILuaScriptMgr&) = default;

    virtual bool IsQutMode() = 0;                       // 0
    virtual bool IsRunning() = 0;                       // 1
    virtual bool IsShowNpc() = 0;                       // 2
    virtual bool IsHideRole(const char* roleName) = 0;  // 3
    virtual bool RunScript(const std::string& fileName, unsigned repeatCount,
                           unsigned repeatInterval, IScriptListener* listener) = 0;  // 4
    virtual void AddPendingStart(PendingStart& request) = 0;                         // 5
    virtual void StopScript(const std::string& fileName, bool remove) = 0;           // 6
    virtual void StopSceneCoroutines(const std::string& fileName) = 0;               // 7
    virtual void WakeSceneCoroutines(const std::string& fileName) = 0;               // 8
    virtual void EndAllMainWaits() = 0;                                              // 9
    virtual bool IsHideNpcType(unsigned npcType) = 0;                                // 10
    virtual void SetOptionText(std::string text) = 0;                                // 11
    virtual void SetExtraText(std::string text) = 0;                                 // 12
    virtual const std::string& GetOptionText() = 0;                                  // 13
    virtual const std::string& GetExtraText() = 0;                                   // 14
    virtual unsigned GetOptionValue() = 0;                                           // 15
    virtual bool IsHeroShow() = 0;                                                   // 16
    virtual void SetDebugEnabled(bool enabled) = 0;                                  // 17
    virtual void LogError(const char* fmt, ...) = 0;                                 // 18
    virtual void LogDebug(const char* fmt, ...) = 0;                                 // 19
    virtual ~ILuaScriptMgr();                                                        // 20
};

namespace role {
// The registered script host; null until RegisterScriptMgr.
extern ILuaScriptMgr* ScriptMgrSlot;
void RegisterScriptMgr(ILuaScriptMgr* host);
}  // namespace role

// ---------------------------------------------------------------------------
// Roles.

// The role module's command record (1168 bytes), read during SetCommand.
struct RoleCommand {
    RoleCommand();  // the role module's default initialisation

    int32_t kind;          // 0: 3 walk, 4 run, 6 action
    int32_t kindHigh;      // 4
    int32_t field8;        // 8
    int32_t targetX;       // 12
    int32_t targetY;       // 16
    int32_t field20;       // 20
    int32_t direction;     // 24
    uint8_t field28;       // 28
    char text29[16];       // 29
    uint8_t pad45[3];      // 45, not written
    int32_t field48;       // 48
    int32_t action;        // 52
    int32_t field56;       // 56
    char text60[512];      // 60
    char text572[512];     // 572
    uint8_t field1084[8];  // 1084
    int32_t field1092;     // 1092
    uint8_t field1096[8];  // 1096
    uint8_t field1104[8];  // 1104
    int16_t field1112;     // 1112
    uint8_t pad1114[2];    // 1114, not written
    uint8_t field1116[8];  // 1116
    int32_t field1124;     // 1124, -1
    CMyTimer timer;        // 1128
    int16_t field1160;     // 1160
    uint8_t pad1162[2];    // 1162, not written
    int32_t field1164;     // 1164
};
static_assert(sizeof(RoleCommand) == 1168);

// The part container of a 3D body.
class CRolePartSet {
public:
    CRolePartSet();
    // The part of that name; null when the body has none.
    void* FindPart(const char* name);

    // Simulation state: the body's parts with the effects added to them.
    struct Part {
        std::string name;
        std::vector<std::string> effects;
    };
    // Built once with "armet", "body", "r_weapon", "l_weapon", "mount" and
    // "misc" and never resized, so FindPart's pointers stay valid.
    std::vector<Part> parts;
};

// A role's 3D body.
class C3DRoleBody {
public:
    void AddPartEffect(int part, const char* effect);
    CRolePartSet* GetPartSet();

    // Simulation state.
    CRolePartSet partSet;
    const CRole* owner = nullptr;  // for journal entries
};

class IRole : public CMapObj {};

// Notifications the role module sends to a role's listener.
class IRoleListen {
public:
    virtual ~IRoleListen() = default;
    virtual void OnActionStart(int action);
    virtual void OnActionEnd(int action);
    virtual void OnCommandDone(int command);
    virtual void OnListen4();
    virtual float GetListenRate();
    virtual void OnListen6();
};

class ActionObject {
public:
    virtual ~ActionObject() = default;
};

class CRole : public IRole, public IRoleListen, public ActionObject {
public:
    CRole();
    ~CRole() override;

    // Role objects come from the role module's own allocator. It returns
    // null when it has no memory (noexcept, so new-expressions check for it).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p);

    void SetID(uint32_t id) { this->id = id; }
    uint32_t GetID() const { return id; }

    void CreateByLook(int look, bool a, int b, int c);
    void SetLook(int look, int a);
    void SetFace(uint16_t face);
    void SetModelFace(uint16_t modelFace);
    uint16_t GetModelFace() const { return modelFace; }
    void SetHair(uint16_t hair);
    void SetName(const char* name);
    const char* GetName() const { return name.c_str(); }
    void SetDir(int dir, int a);
    int GetDir() const { return dir; }
    void SetArmor(uint32_t type);
    uint32_t GetArmorType() const { return armorType; }
    void SetRWeapon(uint32_t type);
    void SetMisc(uint32_t type);
    void ShowMisc(uint32_t type);
    void SetInstrument(int type);
    void SetZoomPercent(int percent, int a, int b);
    void SetMount(int mount, bool a);
    void SetShow(bool show);
    // Places the role at a cell at once.
    void SetRolePos(int x, int y);
    void SetCommand(const RoleCommand& command);
    void ResetAction(int a, int b);
    void PlayAction(int action, int a, int b, int c, int d, int e);
    void AddRoleEffect(const std::string& name, int dir, int a);
    void SetSayPos(int x, int y);
    void Say(const char* text, int value, float scale, bool a, bool b, int c, int d);
    // Writes the role's screen position; leaves the outputs alone when it has none.
    void GetScreenPos(int& x, int& y) const;
    void SetColorARGB(float a, float r, float g, float b);
    bool IsScriptAccessible() const;

    // Per-frame movement of running and walking roles (called by Process).
    void StepMovement();
    std::string JournalName() const override;

    // Attributes the library reads or writes directly.
    int32_t look = 0;
    uint16_t hair = 0;
    uint16_t face = 0;
    uint16_t modelFace = 0;
    uint32_t miscType = 0;
    uint32_t armorType = 0;
    uint32_t rWeaponType = 0;
    int32_t sex = 0;
    int32_t roleKind = 0;  // 1000 script puppet, 11 another player's role
    C3DRoleBody* body = nullptr;
    CSayHello* sayHello = nullptr;
    uint8_t fadeFlag = 0;

    // Simulation state.
    uint32_t id = 0;
    std::string name;
    int dir = 0;
    int mount = 0;
    int instrument = 0;
    int zoomPercent = 100;
    bool shown = true;
    int shownMisc = 0;
    int currentAction = 0;
    C3_POS moveTarget;
    int moveKind = 0;  // 0 standing, 3 walking, 4 running
    uint32_t moveStepAt = 0;
    C3_POS screenPos;
    bool hasScreenPos = false;
    float colorARGB[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    C3_POS sayPos;
    std::string lastSaid;          // the text of the last Say
    bool scriptAccessible = true;  // what IsScriptAccessible answers
};

class CPlayer : public CRole {
public:
    CPlayer();
    ~CPlayer() override;
    void Show(void* arg) override;
    void Process(void* arg) override;
};

// The hero's team list entry; the member's role id is 68 bytes in.
struct TeamMemberRecord {
    char name[64] = {};
    uint32_t level = 0;
    uint32_t roleId = 0;  // 68
};
static_assert(offsetof(TeamMemberRecord, roleId) == 68);

// The local player's own role.
class Hero : public CPlayer {
public:
    bool IsGroom() const { return groom; }
    bool IsBride() const { return bride; }
    uint32_t GetGroomId() const { return groomId; }
    uint32_t GetBrideId() const { return brideId; }
    int GetTeamMemberAmount() const { return static_cast<int>(team.size()); }
    // Null past the end of the team.
    const TeamMemberRecord* GetTeamMember(int index) const;
    void GetPos(int& x, int& y) const { GetWorldPos(x, y); }
    // Tells the hero the cell the view is centred on.
    void SetViewCell(int cx, int cy, int a, int b, bool c);

    bool groom = false;
    bool bride = false;
    uint32_t groomId = 0;
    uint32_t brideId = 0;
    std::vector<TeamMemberRecord> team;
    std::string mateName;
    C3_POS viewCell;
};

// The global role container; owns the roles added to it.
class PlayerSet {
public:
    CRole* QueryRole(uint32_t id, bool flag);
    CRole* QueryRoleByName(const char* name, bool a, bool b);
    int GetRoleAmount() const;
    CRole* GetRoleByIndex(int index);
    void AddRole(CRole* role);
    // Removes the role of that id; with destroy set it is deleted too.
    void DelRole(uint32_t id, bool destroy);
    bool IsPlayerRole(const CRole* role) const;

    std::vector<CRole*> roles;
};

// ---------------------------------------------------------------------------
// Game-side services.

// Three values a running scene owns on the game side.
struct GameSceneRecord {
    int64_t a = 0;
    int64_t b = 0;
    int32_t c = 0;
};

class GameInterface {
public:
    void ShakeScreen(int mode, int a, int b);
    // Converts a position in place for an interface element kind.
    void ScaleUIPos(int kind, int* x, int* y);
    // Null when the game has no scene record.
    GameSceneRecord* GetSceneRecord();
    void GetMarryLine(int index, CMyString& text);
    void GetMarryLineAlt(int index, CMyString& text);
    void PostLuaMsg(std::string text);
    void OpenQRCodeShop(int id, int a);
    void SetCameraScale(int a, int b, int c);
    void ChangeSceneColor(int a, int b);
    // False when there is no such portrait.
    bool ShowPortrait(unsigned key, int a, C3_POS pos, float sx, float sy, bool b);
    void StartDoubleAction(uint32_t roleId, uint32_t partnerId, int kind, int stage, uint16_t value,
                           int partnerDir);
    void StopDoubleAction(uint32_t roleId, uint32_t partnerId, int kind, int partnerDir);
};

// Map-object data records (layouts fixed by the role module's data files).
struct MergeObjData {
    uint32_t id = 0;          // 0
    uint32_t pad4[2] = {};    // 4
    uint32_t valueA = 0;      // 12
    uint32_t valueB = 0;      // 16
    uint32_t pad20 = 0;       // 20
    uint8_t block[152] = {};  // 24
    std::string fileName;     // 176
};
static_assert(offsetof(MergeObjData, valueA) == 12 && offsetof(MergeObjData, block) == 24 &&
              offsetof(MergeObjData, fileName) == 176);

struct MergeObjDirData {
    uint32_t id = 0;         // 0
    uint32_t pad4[2] = {};   // 4
    uint32_t pair[2] = {};   // 12
    uint32_t pad20 = 0;      // 20
    uint8_t block[88] = {};  // 24
    std::string fileName;    // 112
};
static_assert(offsetof(MergeObjDirData, pair) == 12 && offsetof(MergeObjDirData, block) == 24 &&
              offsetof(MergeObjDirData, fileName) == 112);

struct SingleObjData {
    uint32_t id = 0;           // 0
    uint32_t pad4[4] = {};     // 4
    int32_t baseSize[2] = {};  // 20
    int32_t baseInfo[2] = {};  // 28
    uint32_t second[2] = {};   // 36
    uint32_t pad44 = 0;        // 44
    uint8_t block[88] = {};    // 48
    std::string section;       // 136
};
static_assert(offsetof(SingleObjData, baseSize) == 20 && offsetof(SingleObjData, baseInfo) == 28 &&
              offsetof(SingleObjData, second) == 36 && offsetof(SingleObjData, block) == 48 &&
              offsetof(SingleObjData, section) == 136);

class RoleDataSet {
public:
    // The plot base name of a plot kind ("plot5"); null when there is none.
    const char* GetPlotName(uint32_t kind);
    // Null when there is no record.
    const MergeObjData* QueryMergeObjData(uint32_t dataId);
    const MergeObjDirData* QueryMergeObjDataByDir(uint32_t key, uint32_t direction);
    const SingleObjData* QuerySingleObjData(uint32_t key, uint32_t direction);
};

// A drama dialogue line (1052 bytes), allocated by the caller, owned by the
// drama dialogue once added.
struct DramaLine {
    int32_t kind;        // 0
    int32_t field4;      // 4
    int32_t mode;        // 8
    int32_t value;       // 12
    char text[1024];     // 16
    int32_t number1040;  // 1040
    int32_t number1044;  // 1044
    int32_t field1048;   // 1048
};
static_assert(sizeof(DramaLine) == 1052);

class DramaInterface {
public:
    // Takes ownership of the line (allocated with new).
    void AddDramaLine(DramaLine* line);
    void OpenDrama();
    void CompleteLuaEffect(int id, int a);

    std::vector<DramaLine*> lines;
};

class CallOutBoard {
public:
    void ShowCallOut(const char* text1, int value2, bool flag3, const char* text4,
                     const char* text5, int v6, int v7, int v8, int v9, int v10, const char* text11,
                     const char* text12, uint16_t v13, uint16_t v14);
};

class MsgInterface {
public:
    void AddMsg(const char* text, const char* sourceFile, int line);
};

// A message built by the role module.
struct RoleMessage {
    int type = 0;
    std::string text;
};

class EngineLog {
public:
    void Printf(const char* fmt, ...) SB_PRINTF_FORMAT(2, 3);
};

namespace role {
// The hero: null while no hero is in the world (before the first map is
// loaded, and while one map gives way to the next): callers check.
Hero* GetHero();
// The roles of the current map: null while no map is loaded: callers check.
// The roles in it, puppets included, go with the map.
PlayerSet* GetPlayerSet();
// The role module's services, made when the client starts and kept for the
// whole process: never null once the client has started.
GameInterface* GetGameInterface();
// Never null once the client has started (the game data is loaded first).
RoleDataSet* GetRoleDataSet();
// Never null once the client has started.
DramaInterface* GetDramaInterface();
// Never null once the client has started.
CallOutBoard* GetCallOutBoard();
// Never null once the client has started.
MsgInterface* GetMsgInterface();
// Never null once the client has started.
EngineLog* GetEngineLog();

// Builds a message of a type from a text; null when it cannot be built.
RoleMessage* BuildMessage(int type, const char* text);
// Sends and releases a built message.
void SendMessage(RoleMessage* message);
// The text notification channel (code 4048 for the all-wait countdown).
void NotifyText(int code, bool flag, const char* text, int a);
}  // namespace role
