// The host's diagnostics: the daily debug log, the argument-count message,
// printed Lua call stacks and structured error reports.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "binding/LuaBoundary.h"
#include "engine/BaseServices.h"
#include "engine/LogModule.h"
#include "engine/Platform.h"
#include "engine/RoleModule.h"
#include "scene/LuaSceneScript.h"
#include "script_host/Diagnostics.h"
#include "script_host/HostEntry.h"
#include "script_host/LuaScriptMgr.h"

namespace {

constexpr size_t kLogMessageSize = 2048;  // at most 2047 characters a line

// Prints one line to standard output and the engine log.
void PrintBoth(const char* text) {
    std::fputs(text, stdout);
    role::GetEngineLog()->Printf("%s", text);
}

// The error value at index as text: at most binding::kErrorTextLimit bytes
// of a string, marked where it was cut, or a number as Lua writes it. The
// value stays as it is (lua_tostring would turn a number into a string in
// place, which allocates and can raise outside any protected call). False,
// with out empty, for any other value.
bool ErrorText(lua_State* L, int index, char (&out)[binding::kBoundedTextSize]) {
    out[0] = '\0';
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            binding::CopyBoundedText(text, length, out);
            return true;
        }
        case LUA_TNUMBER:
            std::snprintf(out, sizeof out, LUA_NUMBER_FMT, lua_tonumber(L, index));
            return true;
        default:
            return false;
    }
}

const char* StatusName(int status) {
    switch (status) {
        case LUA_ERRRUN:
            return "a runtime error";
        case LUA_ERRSYNTAX:
            return "syntax error during pre-compilation";
        case LUA_ERRMEM:
            return "memory allocation error";
        case LUA_ERRERR:
            return "error while running the error handler function";
        default:
            return "";
    }
}

}  // namespace

namespace report {

logmod::ReportField Text(const char* key, const std::string& value) {
    logmod::ReportField field;
    field.key = key;
    field.kind = logmod::kFieldText;
    field.textValue = value;
    return field;
}

logmod::ReportField Int(const char* key, int32_t value) {
    logmod::ReportField field;
    field.key = key;
    field.kind = logmod::kFieldInt;
    field.intValue = value;
    return field;
}

}  // namespace report

// ---- debug log ------------------------------------------------------------------

void LuaScriptMgr::LogError(const char* fmt, ...) {
    if (fmt == nullptr) return;
    char buffer[kLogMessageSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    WriteLogFile(buffer, "error");
}

void LuaScriptMgr::LogDebug(const char* fmt, ...) {
    if (!debugEnabled || fmt == nullptr) return;
    char buffer[kLogMessageSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    WriteLogFile(buffer, "debug");
}

std::string DebugLogPath(const std::tm& local) {
    char path[256];
    std::snprintf(path, sizeof path, "./debug/%s%u_%u_%u_x64.log", "lua",
                  static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
    return path;
}

// One line appended to ./debug/lua<year>_<month>_<day>_x64.log. A line that
// cannot be written is lost; the next line tries again.
void LuaScriptMgr::WriteLogFile(const char* message, const char* level) {
    const std::tm local = platform::LocalTimeNow();
    platform::MakeDir("debug");
    std::FILE* file = platform::OpenForAppend(DebugLogPath(local).c_str());
    if (file == nullptr) return;
    std::fprintf(file, "--%s [%s %d] %s\n", level ? level : "", base::GetTimeText().c_str(),
                 static_cast<int>(platform::GetCurrentProcessId()), message ? message : "");
    std::fclose(file);
}

void LuaScriptMgr::ReportParamCount(lua_State* thread, int expected) {
    if (!debugEnabled) return;
    LogDebug("ErrorMsg: check param num, expect num = %d, file: %s!", expected,
             GetCurFileName(thread).c_str());
    host::NoteParamCountMistake(thread);
}

// ---- scenes by thread -------------------------------------------------------------

LuaSceneScript* LuaScriptMgr::FindSceneByState(lua_State* thread) {
    SB_HOST_ENTRY(FindSceneByState(thread));
    for (auto it = scenes.rbegin(); it != scenes.rend(); ++it) {
        if ((*it)->OwnsThread(thread)) return *it;
    }
    if (singleScene != nullptr && singleScene->OwnsThread(thread)) return singleScene;
    return nullptr;
}

std::string LuaScriptMgr::GetCurFileName(lua_State* thread) {
    SB_HOST_ENTRY(GetCurFileName(thread));
    return host_entry::Guarded("GetCurFileName", std::string(), [&]() -> std::string {
        LuaSceneScript* scene = FindSceneByState(thread);
        return scene ? scene->GetFileName() : std::string("unknown");
    });
}

// ---- stack printouts -------------------------------------------------------------

void PrintLuaStack(void* context, lua_State* thread, int level) {
    (void)context;
    if (thread == nullptr) return;
    lua_Debug ar;
    while (lua_getstack(thread, level, &ar)) {
        lua_getinfo(thread, "Sln", &ar);
        char line[512];
        if (ar.name != nullptr) {
            std::snprintf(line, sizeof line, "\tstack[%d] -> line %d : %s()[%s : line %d]\n", level,
                          ar.currentline, ar.name, ar.short_src, ar.linedefined);
        } else {
            std::snprintf(line, sizeof line, "\tstack[%d] -> line %d : unknown[%s : line %d]\n",
                          level, ar.currentline, ar.short_src, ar.linedefined);
        }
        PrintBoth(line);
        ++level;
    }
}

void LuaScriptMgr::PrintLuaError(lua_State* thread) {
    SB_HOST_ENTRY(PrintLuaError(thread));
    host_entry::Guarded("PrintLuaError", [&] {
        if (thread == nullptr) return;
        char message[binding::kBoundedTextSize];
        ErrorText(thread, -1, message);
        char line[kLogMessageSize];  // a cut message keeps its mark
        static_assert(sizeof message + sizeof "error : \n" <= sizeof line);
        std::snprintf(line, sizeof line, "error : %s\n", message);
        PrintBoth(line);
        PrintLuaStack(nullptr, thread, 0);
    });
}

// ---- structured reports -------------------------------------------------------------

void LuaScriptMgr::FileReport(const char* event, const std::vector<logmod::ReportField>& fields,
                              const char* sourceFile, int line) {
    logmod::LogModule* module = logmod::GetLogModule();
    logmod::ReportHandle* handle = module->GetReportHandle();

    logmod::ReportField callback = report::Text("__cb__", "");
    logmod::ReportField serverTime = report::Text("svr_time", base::GetServerTimeText());
    logmod::ReportField where;
    where.key = "_";
    where.kind = logmod::kFieldSource;
    where.sourceFile = logmod::ShortFileName(sourceFile, 2);
    where.sourceLine = line;

    switch (fields.size()) {
        case 0:
            logmod::Report3(handle, event, callback, serverTime, where);
            break;
        case 1:
            logmod::Report4(handle, event, callback, serverTime, where, fields[0]);
            break;
        case 2:
            logmod::Report5(handle, event, callback, serverTime, where, fields[0], fields[1]);
            break;
        default:
            logmod::Report6(handle, event, callback, serverTime, where, fields[0], fields[1],
                            fields[2]);
            break;
    }
}

void LuaScriptMgr::ReportLuaError(lua_State* thread, int status, const std::string& fileName) {
    LuaScriptMgr* host = this;
    if (!host->debugEnabled || thread == nullptr) return;
    char text[binding::kBoundedTextSize];
    std::string message = ErrorText(thread, -1, text) ? std::string(text) : std::string("no msg");
    host->FileReport("lua error",
                     {report::Text("file_name", fileName), report::Text("err_msg", message),
                      report::Text("err_type", StatusName(status))},
                     __FILE__, __LINE__);
    if (lua_gettop(thread) > 0) lua_pop(thread, 1);
}
