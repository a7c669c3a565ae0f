// The host's diagnostics: the daily debug log, the argument-count message,
// printed Lua call stacks and structured error reports.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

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

// vsnprintf counts the closing zero in this size, so a longer line is cut at 2047 characters and
// still ends properly.
constexpr size_t kLogMessageSize = 2048;  // at most 2047 characters a line

// Prints one line to standard output and the engine log.
void PrintBoth(const char* text) {
    std::fputs(text, stdout);
    // The text goes through "%s" because error messages and script names can hold a percent sign,
    // which Printf would otherwise read as a format.
    role::GetEngineLog()->Printf("%s", text);
}

// The error value at index as text: at most binding::kErrorTextLimit bytes
// of a string, marked where it was cut, or a number as Lua writes it. The
// value stays as it is (lua_tostring would turn a number into a string in
// place, which allocates and can raise outside any protected call). False,
// with out empty, for any other value.
bool ErrorText(lua_State* L, int index, char (&out)[binding::kBoundedTextSize]) {
    out[0] = '\0';
    // The switch is on lua_type because lua_isstring is also true for numbers, and a number must
    // not reach lua_tolstring here.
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

// A status outside the four, 0 included, gives an empty string and not null, since ReportLuaError
// turns the result into a std::string, which cannot be built from null.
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

// The client's error handler (SetScriptErrorHandler) and whether it is
// running: one for the process, like the host.
ScriptErrorHandler errorHandler = nullptr;
void* errorHandlerData = nullptr;
bool inErrorHandler = false;

// Room for the frames of a traceback before it is cut to the bounded size.
constexpr size_t kTracebackRoom = binding::kErrorTextLimit + 256;

// Appends printf-formatted text to buffer (used bytes in length) while it
// has room; the rest is dropped.
void AppendText(char* buffer, size_t room, size_t& length, const char* fmt, ...)
    SB_PRINTF_FORMAT(4, 5);
void AppendText(char* buffer, size_t room, size_t& length, const char* fmt, ...) {
    if (length + 1 >= room) return;
    va_list args;
    va_start(args, fmt);
    int written = std::vsnprintf(buffer + length, room - length, fmt, args);
    va_end(args);
    if (written < 0) return;
    length += static_cast<size_t>(written);
    if (length >= room) length = room - 1;
}

// The frames a thread still holds are the failure's when its run failed
// (lua_resume leaves them in place) or when the report is made from inside
// it (an include's failure, reported by the method that ran it). A
// suspended thread's frames belong to its wait, not to the error.
bool FramesBelongToError(lua_State* thread) {
    return lua_status(thread) != LUA_YIELD;
}

// The thread's frames in debug.traceback's form, cut to the bounded size.
// Reads only (lua_getstack and lua_getinfo without "f" or "L" allocate
// nothing), so it cannot raise.
void Traceback(lua_State* thread, char (&out)[binding::kBoundedTextSize]) {
    out[0] = '\0';
    if (!FramesBelongToError(thread)) return;
    lua_Debug ar;
    if (lua_getstack(thread, 0, &ar) == 0) return;
    char full[kTracebackRoom];
    size_t length = 0;
    AppendText(full, sizeof full, length, "stack traceback:");
    for (int level = 0; lua_getstack(thread, level, &ar) != 0; ++level) {
        lua_getinfo(thread, "Sln", &ar);
        AppendText(full, sizeof full, length, "\n\t%s:", ar.short_src);
        if (ar.currentline > 0) AppendText(full, sizeof full, length, "%d:", ar.currentline);
        if (*ar.namewhat != '\0') {
            AppendText(full, sizeof full, length, " in function '%s'", ar.name);
        } else if (*ar.what == 'm') {
            AppendText(full, sizeof full, length, " in main chunk");
        } else if (*ar.what == 'C' || *ar.what == 't') {
            AppendText(full, sizeof full, length, " ?");
        } else {
            AppendText(full, sizeof full, length, " in function <%s:%d>", ar.short_src,
                       ar.linedefined);
        }
        if (length + 1 >= sizeof full) break;
    }
    binding::CopyBoundedText(full, length, out);
}

// The line of a message that starts "<chunk>:<line>:", as Lua's own
// positions do; 0 when it does not. A chunk named [string "..."] may hold
// colons of its own, so its name is skipped whole.
int LineInMessage(const char* message) {
    const char* at = message;
    if (std::strncmp(at, "[string \"", 9) == 0) {
        const char* end = std::strstr(at, "\"]");
        if (end == nullptr) return 0;
        at = end + 2;
    }
    for (const char* colon = std::strchr(at, ':'); colon != nullptr;
         colon = std::strchr(colon + 1, ':')) {
        const char* digits = colon + 1;
        int line = 0;
        const char* p = digits;
        while (*p >= '0' && *p <= '9' && line < 100000000)
            line = line * 10 + (*p++ - '0');
        if (p != digits && *p == ':') return line;
    }
    return 0;
}

// The innermost Lua frame's current line of a thread whose frames are the
// error's; 0 when it has none.
int LineOfFrames(lua_State* thread) {
    if (!FramesBelongToError(thread)) return 0;
    lua_Debug ar;
    for (int level = 0; lua_getstack(thread, level, &ar) != 0; ++level) {
        lua_getinfo(thread, "l", &ar);
        if (ar.currentline > 0) return ar.currentline;
    }
    return 0;
}

}  // namespace

uint64_t reportedScriptErrors = 0;

// Hands the error on top of thread to the client's handler: once, never into
// a handler that is running, and nothing it throws gets past.
void NotifyScriptErrorHandler(lua_State* thread, int status, const std::string& fileName) {
    if (errorHandler == nullptr || thread == nullptr) return;
    char text[binding::kBoundedTextSize];
    const bool hasText = lua_gettop(thread) > 0 && ErrorText(thread, -1, text);
    if (!hasText) std::snprintf(text, sizeof text, "%s", "no msg");
    if (inErrorHandler) {
        LuaScriptMgr::GetInstance()->LogError(
            "script error while the error handler ran, not handed to it: %s", text);
        return;
    }
    char traceback[binding::kBoundedTextSize];
    Traceback(thread, traceback);
    ScriptErrorInfo info;
    info.fileName = fileName.c_str();
    info.line = hasText ? LineInMessage(text) : 0;
    if (info.line == 0) info.line = LineOfFrames(thread);
    info.message = text;
    info.traceback = traceback;
    info.status = status;
    const ScriptErrorHandler handler = errorHandler;
    void* const userData = errorHandlerData;
    inErrorHandler = true;
    try {
        handler(userData, info);
    } catch (const std::exception& caught) {
        LuaScriptMgr::GetInstance()->LogError("the script error handler threw, dropped: %s",
                                              caught.what());
    } catch (...) {
        LuaScriptMgr::GetInstance()->LogError("the script error handler threw, dropped");
    }
    inErrorHandler = false;
}

void LuaScriptMgr::SetScriptErrorHandler(ScriptErrorHandler handler, void* userData) {
    errorHandler = handler;
    errorHandlerData = handler != nullptr ? userData : nullptr;
}

namespace report {

// The kind tells the reader of the field which value member counts; Text and Int each set the
// member that matches the kind they choose.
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
    // Errors are written whether or not debugEnabled is set; LogDebug is the one that obeys the
    // switch.
    if (fmt == nullptr) return;
    char buffer[kLogMessageSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    WriteLogFile(buffer, "error");
}

void LuaScriptMgr::LogDebug(const char* fmt, ...) {
    // Tested before any formatting, so a disabled debug log costs no more than this check.
    if (!debugEnabled || fmt == nullptr) return;
    char buffer[kLogMessageSize] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    WriteLogFile(buffer, "debug");
}

// tm_year counts from 1900 and tm_mon from 0, hence the two additions. Numbers are not padded:
// tm_mon 2 and tm_mday 7 end the name in "_3_7_x64.log".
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
    // The time is read for each line, so the first line after midnight goes to the new day's file
    // without any rollover step.
    const std::tm local = platform::LocalTimeNow();
    // Repeated before each open because fopen-style calls do not create directories; the path is
    // relative to the process's working directory.
    platform::MakeDir("debug");
    std::FILE* file = platform::OpenForAppend(DebugLogPath(local).c_str());
    if (file == nullptr) return;
    // A null level or message becomes an empty string, as passing null to %s is undefined.
    std::fprintf(file, "--%s [%s %d] %s\n", level ? level : "", base::GetTimeText().c_str(),
                 static_cast<int>(platform::GetCurrentProcessId()), message ? message : "");
    // Closing after each line flushes it out of the process, so lines already written survive a
    // later crash.
    std::fclose(file);
}

void LuaScriptMgr::ReportParamCount(lua_State* thread, int expected) {
    // With debug off, neither the log line nor the mistake observer's note is produced.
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
    // lua_getstack returns 0 once level passes the outermost call, which ends the loop. Level 0 is
    // the function running now, and a higher starting level skips the innermost calls.
    while (lua_getstack(thread, level, &ar)) {
        lua_getinfo(thread, "Sln", &ar);
        char line[512];
        // Lua finds a name from the calling instruction, so a main chunk or a function called from
        // C has none.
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

    // The log module has one function for each field count: the three fixed fields plus none to
    // three of the caller's. Three caller fields, as ReportLuaError passes, make six and go to
    // Report6. A fourth or later one is not sent.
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
    if (thread == nullptr) return;
    ++reportedScriptErrors;
    if (!host->debugEnabled) {
        NotifyScriptErrorHandler(thread, status, fileName);
        return;
    }
    char text[binding::kBoundedTextSize];
    std::string message = ErrorText(thread, -1, text) ? std::string(text) : std::string("no msg");
    host->FileReport("lua error",
                     {report::Text("file_name", fileName), report::Text("err_msg", message),
                      report::Text("err_type", StatusName(status))},
                     __FILE__, __LINE__);
    NotifyScriptErrorHandler(thread, status, fileName);
    if (lua_gettop(thread) > 0) lua_pop(thread, 1);
}
