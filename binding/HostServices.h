// What the script classes below the host (scene/, roles/, map_objects/,
// timers/, presentation/) ask of it: the argument-count report, structured
// reports and the debug switch that guards some of them, the debug log, the
// report of a failed script, the scene file a thread runs, new ids and the
// host's protected lookup of a global function. Each call goes to the
// process-wide host (made on first use, like LuaScriptMgr::GetInstance);
// script_host/HostServices.cpp implements them. The scene and the leaves
// include this header, not the host's, so every include of theirs points
// down.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LogModule.h"
#include "engine/Portability.h"

namespace host {

// The argument-count message "ErrorMsg: check param num, expect num = %d,
// file: %s!" through the host's debug log; nothing while the debug switch is
// off.
void ReportParamCount(lua_State* thread, int expected);

// Hands the thread that made an argument-count mistake to the host's
// mistake observer (script_host/MistakeObserver.h), once the message or the
// report for it is written. Nothing when no observer is set.
void NoteParamCountMistake(lua_State* thread);

// The same for a script file that could not be found: the name asked for
// and every path looked at, in order. thread is the calling thread, or null
// when the scene does not know who asked (the host then names the caller of
// RunScript, if a script called it).
void NoteMissingScript(lua_State* thread, const std::string& name,
                       const std::vector<std::string>& tried);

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

// The next map-object id of the process (LuaScriptMgr::NewObjectId).
unsigned NewObjectId();

// A line of the host's debug log, formatted as printf does and cut at 2047
// characters: LogError always, LogDebug only while the debug switch is on.
void LogError(const char* fmt, ...) SB_PRINTF_FORMAT(1, 2);
void LogDebug(const char* fmt, ...) SB_PRINTF_FORMAT(1, 2);

// The "lua error" report (debug switch on) for the error value on top of
// thread, which it takes off; status is the failed call's, fileName names
// the scene.
void ReportLuaError(lua_State* thread, int status, const std::string& fileName);

// Hands a failure the caller reports in a form of its own (an event's
// report) to the client's error handler only: the error value on top of
// thread stays; status and fileName as for ReportLuaError.
void NotifyScriptError(lua_State* thread, int status, const std::string& fileName);

// Pushes the global `name` of L's globals when it is a function and returns
// true; otherwise pushes nothing and returns false. The lookup runs
// protected; an error it raises is reported as a "lua error".
bool PushGlobalFunction(lua_State* L, const char* name);

}  // namespace host

// Text field helpers for reports.
namespace report {
logmod::ReportField Text(const char* key, const std::string& value);
logmod::ReportField Int(const char* key, int32_t value);
}  // namespace report
