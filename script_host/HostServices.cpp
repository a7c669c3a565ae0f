// The host's side of binding/HostServices.h: each call forwards to the
// process-wide host.
#include "binding/HostServices.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>

#include "script_host/Diagnostics.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/LuaValues.h"
#include "script_host/MistakeObserver.h"

namespace {

constexpr size_t kLogLineSize = 2048;  // the host's own limit: 2047 characters a line

host::MistakeObserver& Observer() {
    static host::MistakeObserver observer;
    return observer;
}

lua_State* runScriptCaller = nullptr;  // the script calling RunScript, while it does

void Notify(const host::ScriptMistake& mistake) {
    const host::MistakeObserver& observer = Observer();
    if (!observer) return;
    try {
        observer(mistake);
    } catch (const std::exception&) {
        // An observer only watches: its failure must not change the script's call.
    }
}

}  // namespace

namespace host {

void ReportParamCount(lua_State* thread, int expected) {
    LuaScriptMgr::GetInstance()->ReportParamCount(thread, expected);
}

void SetMistakeObserver(MistakeObserver observer) {
    Observer() = std::move(observer);
}

RunScriptCaller::RunScriptCaller(lua_State* caller) : previous(runScriptCaller) {
    runScriptCaller = caller;
}

RunScriptCaller::~RunScriptCaller() {
    runScriptCaller = previous;
}

void NoteParamCountMistake(lua_State* thread) {
    if (!Observer()) return;
    ScriptMistake mistake;
    mistake.kind = ScriptMistake::Kind::kParamCount;
    mistake.thread = thread;
    Notify(mistake);
}

void NoteMissingScript(lua_State* thread, const std::string& name,
                       const std::vector<std::string>& tried) {
    if (!Observer()) return;
    try {
        ScriptMistake mistake;
        mistake.kind = ScriptMistake::Kind::kMissingScript;
        mistake.thread = thread != nullptr ? thread : runScriptCaller;
        mistake.name = name;
        mistake.tried = tried;
        Notify(mistake);
    } catch (const std::exception&) {
        // No memory for the note: the report the host filed stands alone.
    }
}

bool DebugEnabled() {
    return LuaScriptMgr::GetInstance()->debugEnabled;
}

void FileReport(const char* event, const std::vector<logmod::ReportField>& fields,
                const char* sourceFile, int line) {
    LuaScriptMgr::GetInstance()->FileReport(event, fields, sourceFile, line);
}

std::string CurrentFileName(lua_State* thread) {
    return LuaScriptMgr::GetInstance()->GetCurFileName(thread);
}

unsigned NewPlayerId() {
    return LuaScriptMgr::NewPlayerId();
}

unsigned NewObjectId() {
    return LuaScriptMgr::NewObjectId();
}

// The line is formatted here and handed over whole ("%s"), so it reads as if
// the host had formatted it.
void LogError(const char* fmt, ...) {
    if (fmt == nullptr) return;
    char buffer[kLogLineSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    LuaScriptMgr::GetInstance()->LogError("%s", buffer);
}

void LogDebug(const char* fmt, ...) {
    LuaScriptMgr* mgr = LuaScriptMgr::GetInstance();
    if (!mgr->debugEnabled || fmt == nullptr) return;
    char buffer[kLogLineSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    mgr->LogDebug("%s", buffer);
}

void ReportLuaError(lua_State* thread, int status, const std::string& fileName) {
    LuaScriptMgr::GetInstance()->ReportLuaError(thread, status, fileName);
}

void NotifyScriptError(lua_State* thread, int status, const std::string& fileName) {
    NotifyScriptErrorHandler(thread, status, fileName);
}

bool PushGlobalFunction(lua_State* L, const char* name) {
    return ::PushGlobalFunction(L, name);
}

}  // namespace host
