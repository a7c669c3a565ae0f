// The host's side of binding/HostServices.h: each call forwards to the
// process-wide host.
#include "binding/HostServices.h"

#include <cstdarg>
#include <cstdio>

#include "script_host/LuaScriptMgr.h"
#include "script_host/LuaValues.h"

namespace {

constexpr size_t kLogLineSize = 2048;  // the host's own limit: 2047 characters a line

}  // namespace

namespace host {

void ReportParamCount(lua_State* thread, int expected) {
    LuaScriptMgr::GetInstance()->ReportParamCount(thread, expected);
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

bool PushGlobalFunction(lua_State* L, const char* name) {
    return ::PushGlobalFunction(L, name);
}

}  // namespace host
