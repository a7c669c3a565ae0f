// Internal pieces of the host's diagnostics.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <ctime>
#include <string>

// The day's debug log file, "./debug/lua<year>_<month>_<day>_x64.log", for a
// local calendar time.
std::string DebugLogPath(const std::tm& local);

// Hands the error value on top of thread to the client's error handler
// (LuaScriptMgr::SetScriptErrorHandler), if one is set; the value stays.
// ReportLuaError calls it; so does a failure the host does not report as a
// "lua error" but under an event's own report.
void NotifyScriptErrorHandler(lua_State* thread, int status, const std::string& fileName);

// Script errors ReportLuaError was handed since the process started: the
// host's calls compare it before and after to learn whether one was raised.
extern uint64_t reportedScriptErrors;
