// Role module services: host registration, messages, the message interface,
// the engine log, drama dialogue, call-outs and the role data set.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/RoleModule.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldData.h"

// --- host registration -------------------------------------------------------

ILuaScriptMgr::ILuaScriptMgr() = default;
ILuaScriptMgr::~ILuaScriptMgr() = default;

namespace role {

// Left alone by ResetWorld: the host registers once per process.
ILuaScriptMgr* ScriptMgrSlot = nullptr;

// Only the pointer is kept: the host stays the caller's to delete. A second call replaces the
// first, and null clears the slot.
void RegisterScriptMgr(ILuaScriptMgr* host) {
    sim::Record("RegisterScriptMgr", "",
                {static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host))});
    ScriptMgrSlot = host;
}

}  // namespace role

// --- world-owned service objects ---------------------------------------------

namespace {

// Merge records are found by their own id, the other two kinds by a pair of key and direction, so
// one key can have a separate record for each direction: (5, 2) and (5, 3) do not clash.
struct DataRecords {
    std::map<uint32_t, MergeObjData> merge;
    std::map<std::pair<uint32_t, uint32_t>, MergeObjDirData> mergeDir;
    std::map<std::pair<uint32_t, uint32_t>, SingleObjData> single;
};

DataRecords& Records() {
    static DataRecords& records = *new DataRecords;  // outlives static destruction
    return records;
}

DramaInterface& Drama() {
    static DramaInterface& drama = *new DramaInterface;  // outlives static destruction
    return drama;
}

void ResetRoleServices() {
    // Frees the stored records, so pointers obtained from the Query functions before a reset must
    // not be used after it.
    Records() = DataRecords{};
    // The lines are owned by the interface and deleted here; the interface object itself stays, so
    // pointers from GetDramaInterface remain valid.
    for (DramaLine* line : Drama().lines)
        delete line;
    Drama().lines.clear();
}
const bool registered = sim::detail::RegisterReset(ResetRoleServices);

}  // namespace

namespace sim {
void AddMergeObjData(const MergeObjData& data) {
    // An existing record with the same id is overwritten in place, so a pointer returned earlier
    // by QueryMergeObjData sees the new data.
    Records().merge[data.id] = data;
}
void AddMergeObjDirData(uint32_t key, uint32_t direction, const MergeObjDirData& data) {
    Records().mergeDir[{key, direction}] = data;
}
void AddSingleObjData(uint32_t key, uint32_t direction, const SingleObjData& data) {
    Records().single[{key, direction}] = data;
}
bool WasNotifiedDelete(const void* object) {
    for (const auto& notice : detail::Shared().notifiedDeletes) {
        // Only addresses are compared, so the object may already have been deleted when this is
        // asked.
        if (notice.first == object) return true;
    }
    return false;
}
}  // namespace sim

// --- messages ------------------------------------------------------------------

namespace role {

// The caller owns the result and normally passes it to SendMessage, which deletes it. Null comes
// back when the failure is forced.
RoleMessage* BuildMessage(int type, const char* text) {
    sim::Record("role::BuildMessage", "", {type, text});
    if (sim::ShouldFail("BuildMessage")) return nullptr;
    auto* message = new RoleMessage;
    message->type = type;
    // The message holds an empty text for null, while the journal record above keeps the null.
    message->text = text ? text : "";
    return message;
}

void SendMessage(RoleMessage* message) {
    if (!message) {
        // A null from BuildMessage can be passed straight on. The record has the same two values
        // as an ordinary send, both null.
        sim::Record("role::SendMessage", "", {nullptr, nullptr});
        return;
    }
    sim::Record("role::SendMessage", "", {message->type, message->text});
    // Sending consumes the message: the caller must not use or delete it afterwards.
    delete message;
}

void NotifyText(int code, bool flag, const char* text, int a) {
    sim::Record("role::NotifyText", "", {code, flag, text, a});
}

}  // namespace role

void MsgInterface::AddMsg(const char* text, const char* sourceFile, int line) {
    sim::Record("MsgInterface::AddMsg", "", {text, sourceFile, line});
}

void EngineLog::Printf(const char* fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    // Formatting goes through a fixed buffer whose size is passed along, and only the finished
    // text is journaled, not the format or its arguments.
    base::FormatTextV(buf, sizeof buf, fmt, args);
    va_end(args);
    sim::Record("EngineLog::Printf", "", {buf});
}

// --- drama dialogue and call-outs ---------------------------------------------------

void DramaInterface::AddDramaLine(DramaLine* line) {
    if (!line) {
        sim::Record("DramaInterface::AddDramaLine", "", {nullptr});
        // Returning here keeps nulls out of the list, so code that walks it can use the lines
        // directly.
        return;
    }
    // The text is a fixed array that may be filled to its last byte without a terminator, so the
    // length is bounded by the array size.
    const std::string text(line->text, strnlen(line->text, sizeof line->text));
    sim::Record("DramaInterface::AddDramaLine", "",
                {sim::Value::Record({{"kind", line->kind},
                                     {"field4", line->field4},
                                     {"mode", line->mode},
                                     {"value", line->value},
                                     {"text", text},
                                     {"number1040", line->number1040},
                                     {"number1044", line->number1044},
                                     {"field1048", line->field1048}})});
    // Ownership passes to the interface here. The line must come from new, since the reset deletes
    // it.
    lines.push_back(line);
}

void DramaInterface::OpenDrama() {
    sim::Record("DramaInterface::OpenDrama", "", {});
}

void DramaInterface::CompleteLuaEffect(int id, int a) {
    sim::Record("DramaInterface::CompleteLuaEffect", "", {id, a});
}

// The call leaves only a journal record, with the arguments in their order; no call-out state is
// kept.
void CallOutBoard::ShowCallOut(const char* text1, int value2, bool flag3, const char* text4,
                               const char* text5, int v6, int v7, int v8, int v9, int v10,
                               const char* text11, const char* text12, uint16_t v13, uint16_t v14) {
    sim::Record(
        "CallOutBoard::ShowCallOut", "",
        {text1, value2, flag3, text4, text5, v6, v7, v8, v9, v10, text11, text12, v13, v14});
}

// --- data lookups ------------------------------------------------------------------

const char* RoleDataSet::GetPlotName(uint32_t kind) {
    const auto& names = sim::detail::Shared().plotNames;
    auto it = names.find(kind);
    // The pointer leads into the stored string, so it lasts only as long as that entry is neither
    // changed nor removed.
    return it == names.end() ? nullptr : it->second.c_str();
}

const MergeObjData* RoleDataSet::QueryMergeObjData(uint32_t dataId) {
    // find is used because operator[] would add an empty record for an unknown id and make the
    // next query succeed.
    auto it = Records().merge.find(dataId);
    return it == Records().merge.end() ? nullptr : &it->second;
}

const MergeObjDirData* RoleDataSet::QueryMergeObjDataByDir(uint32_t key, uint32_t direction) {
    auto it = Records().mergeDir.find({key, direction});
    return it == Records().mergeDir.end() ? nullptr : &it->second;
}

const SingleObjData* RoleDataSet::QuerySingleObjData(uint32_t key, uint32_t direction) {
    auto it = Records().single.find({key, direction});
    return it == Records().single.end() ? nullptr : &it->second;
}

namespace role {

RoleDataSet* GetRoleDataSet() {
    // Shared by all callers; the records its lookups return live in Records() and the shared plot
    // names, which is why a reset need not touch this object.
    static RoleDataSet set;
    return &set;
}

DramaInterface* GetDramaInterface() {
    return &Drama();
}

CallOutBoard* GetCallOutBoard() {
    static CallOutBoard board;
    return &board;
}

MsgInterface* GetMsgInterface() {
    static MsgInterface messages;
    return &messages;
}

EngineLog* GetEngineLog() {
    static EngineLog log;
    return &log;
}

}  // namespace role
