// The C interface (ScriptBridgeC.h) over the process-wide LuaScriptMgr. Each
// function checks its handle and pointers before anything else and runs its
// work inside Boundary, which stops every exception (a C++ one, and a Lua
// error, which the C++ build of Lua throws) at the C boundary.
#include "script_host/ScriptBridgeC.h"

#include <lua.hpp>

#include <cstring>
#include <exception>
#include <string>

#include "script_host/LuaScriptMgr.h"
#include "script_host/Version.h"

static_assert(SB_LUA_ERRRUN == LUA_ERRRUN && SB_LUA_ERRSYNTAX == LUA_ERRSYNTAX &&
                  SB_LUA_ERRMEM == LUA_ERRMEM && SB_LUA_ERRERR == LUA_ERRERR &&
                  SB_LUA_ERRFILE == LUA_ERRFILE,
              "the C interface's statuses are Lua's");

// The one handle: the process has one host. A handle is only ever compared
// with its address, so a stale or made-up pointer is never read through.
struct sb_host {
    bool open = false;
    sb_error_callback callback = nullptr;
    void* userData = nullptr;
};

namespace {

sb_host theHost;

int CheckHandle(const sb_host* host) {
    if (host == nullptr) return SB_ERR_NULL_ARGUMENT;
    if (host != &theHost) return SB_ERR_INVALID_HANDLE;
    if (!host->open) return SB_ERR_CLOSED;
    return SB_OK;
}

// Logs what stopped a call at the boundary; the log itself may fail too.
void LogStopped(const char* function, const char* what) noexcept {
    try {
        LuaScriptMgr::GetInstance()->LogError("%s stopped at the C interface: %s", function, what);
    } catch (...) {
    }
}

// Runs body(host) for an open handle and returns its status; SB_ERR_INTERNAL
// for anything thrown.
template <class Body>
int Boundary(const char* function, sb_host* handle, Body&& body) noexcept {
    try {
        const int checked = CheckHandle(handle);
        if (checked != SB_OK) return checked;
        return body(*LuaScriptMgr::GetInstance());
    } catch (const std::exception& caught) {
        LogStopped(function, caught.what());
    } catch (...) {
        LogStopped(function, "an exception that is not a std::exception");
    }
    return SB_ERR_INTERNAL;
}

// The host's error handler while a C callback is installed: the record in C
// form, and nothing the callback throws gets back into the host.
void ForwardScriptError(void* userData, const ScriptErrorInfo& info) {
    const sb_host* host = static_cast<const sb_host*>(userData);
    if (host->callback == nullptr) return;
    sb_script_error error;
    error.file = info.fileName;
    error.line = info.line;
    error.message = info.message;
    error.traceback = info.traceback;
    error.status = info.status;
    try {
        host->callback(host->userData, &error);
    } catch (const std::exception& caught) {
        LogStopped("the error callback", caught.what());
    } catch (...) {
        LogStopped("the error callback", "an exception that is not a std::exception");
    }
}

int CallResultCode(ScriptCallResult result) {
    switch (result) {
        case ScriptCallResult::kCalled:
            return SB_CALL_CALLED;
        case ScriptCallResult::kNoSuchFunction:
            return SB_CALL_NO_SUCH_FUNCTION;
        case ScriptCallResult::kRaised:
            return SB_CALL_RAISED;
        case ScriptCallResult::kSceneFinished:
            return SB_CALL_SCENE_FINISHED;
        case ScriptCallResult::kNone:
        case ScriptCallResult::kNotStarted:
            break;
    }
    return SB_CALL_NOT_STARTED;
}

}  // namespace

extern "C" {

int sb_host_open(sb_host** host) {
    if (host == nullptr) return SB_ERR_NULL_ARGUMENT;
    *host = nullptr;
    try {
        if (theHost.open) return SB_ERR_ALREADY_OPEN;
        if (!LuaScriptMgr::GetInstance()->Init()) return SB_ERR_FAILED;
        theHost.open = true;
        *host = &theHost;
        return SB_OK;
    } catch (const std::exception& caught) {
        LogStopped("sb_host_open", caught.what());
    } catch (...) {
        LogStopped("sb_host_open", "an exception that is not a std::exception");
    }
    return SB_ERR_INTERNAL;
}

int sb_host_close(sb_host* host) {
    return Boundary("sb_host_close", host, [&](LuaScriptMgr& mgr) {
        // The handle closes whatever the clean-up meets.
        host->open = false;
        if (host->callback != nullptr) mgr.SetScriptErrorHandler(nullptr, nullptr);
        host->callback = nullptr;
        host->userData = nullptr;
        mgr.ClearScenes(true);
        return SB_OK;
    });
}

int sb_host_update(sb_host* host) {
    return Boundary("sb_host_update", host, [](LuaScriptMgr& mgr) {
        mgr.Update();
        return SB_OK;
    });
}

int sb_run_script(sb_host* host, const char* file, unsigned int repeat_count,
                  unsigned int repeat_interval_ms) {
    return Boundary("sb_run_script", host, [&](LuaScriptMgr& mgr) {
        if (file == nullptr) return SB_ERR_NULL_ARGUMENT;
        return mgr.RunScript(file, repeat_count, repeat_interval_ms, nullptr) ? SB_OK
                                                                              : SB_ERR_FAILED;
    });
}

int sb_stop_script(sb_host* host, const char* file, int remove) {
    return Boundary("sb_stop_script", host, [&](LuaScriptMgr& mgr) {
        if (file == nullptr) return SB_ERR_NULL_ARGUMENT;
        mgr.StopScript(file, remove != 0);
        return SB_OK;
    });
}

int sb_is_scene_running(sb_host* host, const char* file, int* running) {
    return Boundary("sb_is_scene_running", host, [&](LuaScriptMgr& mgr) {
        if (file == nullptr || running == nullptr) return SB_ERR_NULL_ARGUMENT;
        *running = mgr.IsSceneRunning(file) ? 1 : 0;
        return SB_OK;
    });
}

int sb_run_script_func(sb_host* host, const char* file, const char* function, const char* text,
                       int always_new, int* result) {
    return Boundary("sb_run_script_func", host, [&](LuaScriptMgr& mgr) {
        if (file == nullptr || function == nullptr || text == nullptr || result == nullptr)
            return SB_ERR_NULL_ARGUMENT;
        mgr.RunScriptFunc(file, function, text, nullptr, always_new != 0);
        *result = CallResultCode(mgr.GetLastCallResult());
        return SB_OK;
    });
}

int sb_run_script_func2(sb_host* host, const char* file, const char* function, int first,
                        int second, int always_new, int* result) {
    return Boundary("sb_run_script_func2", host, [&](LuaScriptMgr& mgr) {
        if (file == nullptr || function == nullptr || result == nullptr)
            return SB_ERR_NULL_ARGUMENT;
        mgr.RunScriptFunc2(file, function, first, second, nullptr, always_new != 0);
        *result = CallResultCode(mgr.GetLastCallResult());
        return SB_OK;
    });
}

int sb_get_int(sb_host* host, const char* name, int* value) {
    return Boundary("sb_get_int", host, [&](LuaScriptMgr& mgr) {
        if (name == nullptr || value == nullptr) return SB_ERR_NULL_ARGUMENT;
        *value = mgr.GetInt(name);
        return SB_OK;
    });
}

int sb_get_uint(sb_host* host, const char* name, unsigned int* value) {
    return Boundary("sb_get_uint", host, [&](LuaScriptMgr& mgr) {
        if (name == nullptr || value == nullptr) return SB_ERR_NULL_ARGUMENT;
        *value = mgr.GetUInt(name);
        return SB_OK;
    });
}

int sb_get_str(sb_host* host, const char* name, char* buffer, size_t size, size_t* length) {
    return Boundary("sb_get_str", host, [&](LuaScriptMgr& mgr) {
        if (name == nullptr || length == nullptr || (buffer == nullptr && size != 0))
            return SB_ERR_NULL_ARGUMENT;
        const std::string text = mgr.GetStr(name);
        *length = text.size();
        if (size == 0) return SB_ERR_BUFFER_TOO_SMALL;  // not even the zero byte fits
        const size_t copied = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
        return copied == text.size() ? SB_OK : SB_ERR_BUFFER_TOO_SMALL;
    });
}

int sb_set_global_int(sb_host* host, const char* name, int value) {
    return Boundary("sb_set_global_int", host, [&](LuaScriptMgr& mgr) {
        if (name == nullptr) return SB_ERR_NULL_ARGUMENT;
        mgr.SetGlobalInt(name, value);
        return SB_OK;
    });
}

int sb_set_debug(sb_host* host, int enabled) {
    return Boundary("sb_set_debug", host, [&](LuaScriptMgr& mgr) {
        mgr.SetDebugEnabled(enabled != 0);
        return SB_OK;
    });
}

int sb_get_debug(sb_host* host, int* enabled) {
    return Boundary("sb_get_debug", host, [&](LuaScriptMgr& mgr) {
        if (enabled == nullptr) return SB_ERR_NULL_ARGUMENT;
        *enabled = mgr.debugEnabled ? 1 : 0;  // the field IsDebugEnabled reads
        return SB_OK;
    });
}

int sb_set_instruction_budget(sb_host* host, unsigned int count) {
    return Boundary("sb_set_instruction_budget", host, [&](LuaScriptMgr& mgr) {
        mgr.SetInstructionBudget(count);
        return SB_OK;
    });
}

int sb_get_instruction_budget(sb_host* host, unsigned int* count) {
    return Boundary("sb_get_instruction_budget", host, [&](LuaScriptMgr& mgr) {
        if (count == nullptr) return SB_ERR_NULL_ARGUMENT;
        *count = mgr.GetInstructionBudget();
        return SB_OK;
    });
}

int sb_set_time_limit(sb_host* host, unsigned int milliseconds) {
    return Boundary("sb_set_time_limit", host, [&](LuaScriptMgr& mgr) {
        mgr.SetTimeLimit(milliseconds);
        return SB_OK;
    });
}

int sb_get_time_limit(sb_host* host, unsigned int* milliseconds) {
    return Boundary("sb_get_time_limit", host, [&](LuaScriptMgr& mgr) {
        if (milliseconds == nullptr) return SB_ERR_NULL_ARGUMENT;
        *milliseconds = mgr.GetTimeLimit();
        return SB_OK;
    });
}

int sb_set_memory_limit(sb_host* host, size_t bytes) {
    return Boundary("sb_set_memory_limit", host, [&](LuaScriptMgr& mgr) {
        mgr.SetMemoryLimit(bytes);
        return SB_OK;
    });
}

int sb_get_memory_limit(sb_host* host, size_t* bytes) {
    return Boundary("sb_get_memory_limit", host, [&](LuaScriptMgr& mgr) {
        if (bytes == nullptr) return SB_ERR_NULL_ARGUMENT;
        *bytes = mgr.GetMemoryLimit();
        return SB_OK;
    });
}

int sb_set_error_callback(sb_host* host, sb_error_callback callback, void* user_data) {
    return Boundary("sb_set_error_callback", host, [&](LuaScriptMgr& mgr) {
        host->callback = callback;
        host->userData = callback != nullptr ? user_data : nullptr;
        if (callback != nullptr) {
            mgr.SetScriptErrorHandler(&ForwardScriptError, host);
        } else {
            mgr.SetScriptErrorHandler(nullptr, nullptr);
        }
        return SB_OK;
    });
}

const char* sb_version(void) {
    return SCRIPTBRIDGE_VERSION_STRING;
}

const char* sb_status_text(int status) {
    switch (status) {
        case SB_OK:
            return "SB_OK";
        case SB_ERR_NULL_ARGUMENT:
            return "SB_ERR_NULL_ARGUMENT";
        case SB_ERR_INVALID_HANDLE:
            return "SB_ERR_INVALID_HANDLE";
        case SB_ERR_CLOSED:
            return "SB_ERR_CLOSED";
        case SB_ERR_ALREADY_OPEN:
            return "SB_ERR_ALREADY_OPEN";
        case SB_ERR_FAILED:
            return "SB_ERR_FAILED";
        case SB_ERR_BUFFER_TOO_SMALL:
            return "SB_ERR_BUFFER_TOO_SMALL";
        case SB_ERR_INTERNAL:
            return "SB_ERR_INTERNAL";
        default:
            return "unknown status";
    }
}

}  // extern "C"
