// The host's side of binding/HostServices.h: each call forwards to the
// process-wide host.
#include "binding/HostServices.h"

#include "script_host/LuaScriptMgr.h"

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

}  // namespace host
