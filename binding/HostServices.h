// What the script classes below the host (roles/, map_objects/, timers/,
// presentation/) ask of it: the argument-count report, structured reports and
// the debug switch that guards some of them, the scene file a thread runs,
// and new puppet ids. Each call goes to the process-wide host (made on first
// use, like LuaScriptMgr::GetInstance); script_host/HostServices.cpp
// implements them. The leaves include this header, not the host's, so every
// include of theirs points down.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LogModule.h"

namespace host {

// The argument-count message "ErrorMsg: check param num, expect num = %d,
// file: %s!" through the host's debug log; nothing while the debug switch is
// off.
void ReportParamCount(lua_State* thread, int expected);

// The host's debug switch (SetDebugEnabled).
bool DebugEnabled();

// Files a structured report: the three common fields, then `fields` (at most
// three). sourceFile and line name the reporting statement.
void FileReport(const char* event, const std::vector<logmod::ReportField>& fields,
                const char* sourceFile, int line);

// The file name of the scene whose thread is `thread`; "unknown" when no
// running scene owns it.
std::string CurrentFileName(lua_State* thread);

// The next puppet id of the process.
unsigned NewPlayerId();

}  // namespace host

// Text field helpers for reports.
namespace report {
logmod::ReportField Text(const char* key, const std::string& value);
logmod::ReportField Int(const char* key, int32_t value);
}  // namespace report
