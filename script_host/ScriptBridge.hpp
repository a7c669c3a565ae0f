// A header-only C++ wrapper over the C interface (ScriptBridgeC.h), for C++
// clients built with any compiler: it is compiled by the client, so only the
// C functions cross into the library, and no C++ type, allocation or
// exception crosses in either direction.
//
// - scriptbridge::Host opens the process-wide host when constructed and
//   closes it when destroyed (RAII); it is neither copied nor moved (the
//   error handler's context is the object itself).
// - A status that means a mistake or a failure of the library (a closed
//   handle, a second open, SB_ERR_INTERNAL) is thrown as scriptbridge::Error,
//   which carries the status. What a script does is a result, never an
//   exception: RunScript answers false for a scene that did not start, the
//   calls answer their sb_call_result, an unknown global reads as 0 or "".
// - GetStr reads through the buffer protocol: a stack buffer first, then one
//   of the length the library gave.
// - The error handler is a std::function; what it throws is caught and
//   dropped inside the wrapper's own callback, before the library's frames.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "script_host/ScriptBridgeC.h"

namespace scriptbridge {

// A status of the C interface that is neither SB_OK nor an answer about a
// script.
class Error : public std::runtime_error {
public:
    Error(const char* function, int status)
        : std::runtime_error(std::string(function) + ": " + sb_status_text(status)),
          status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

enum class CallResult {
    kCalled = SB_CALL_CALLED,
    kNoSuchFunction = SB_CALL_NO_SUCH_FUNCTION,
    kRaised = SB_CALL_RAISED,
    kNotStarted = SB_CALL_NOT_STARTED,
    kSceneFinished = SB_CALL_SCENE_FINISHED,
};

// One script error, the texts copied.
struct ScriptError {
    std::string file;
    int line = 0;
    std::string message;
    std::string traceback;
    int status = 0;  // sb_error_status
};

using ErrorHandler = std::function<void(const ScriptError&)>;

inline std::string Version() {
    return sb_version();
}

class Host {
public:
    Host() { Check("sb_host_open", sb_host_open(&handle_)); }
    ~Host() {
        if (handle_ != nullptr) sb_host_close(handle_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Closes the host before the destructor would. The wrapper gives its
    // handle up (a host opened later has the same one), so later calls throw
    // Error(SB_ERR_NULL_ARGUMENT).
    void Close() {
        sb_host* const handle = handle_;
        handle_ = nullptr;
        handler_ = nullptr;
        Check("sb_host_close", sb_host_close(handle));
    }

    void Update() { Check("sb_host_update", sb_host_update(handle_)); }

    // False when the scene did not start.
    bool RunScript(const std::string& file, unsigned repeatCount = 0,
                   unsigned repeatIntervalMs = 0) {
        const int status = sb_run_script(handle_, file.c_str(), repeatCount, repeatIntervalMs);
        if (status == SB_ERR_FAILED) return false;
        Check("sb_run_script", status);
        return true;
    }
    void StopScript(const std::string& file, bool remove) {
        Check("sb_stop_script", sb_stop_script(handle_, file.c_str(), remove ? 1 : 0));
    }
    bool IsSceneRunning(const std::string& file) {
        int running = 0;
        Check("sb_is_scene_running", sb_is_scene_running(handle_, file.c_str(), &running));
        return running != 0;
    }

    CallResult RunScriptFunc(const std::string& file, const char* function, const std::string& text,
                             bool alwaysNew = false) {
        int result = 0;
        Check("sb_run_script_func", sb_run_script_func(handle_, file.c_str(), function,
                                                       text.c_str(), alwaysNew ? 1 : 0, &result));
        return static_cast<CallResult>(result);
    }
    CallResult RunScriptFunc2(const std::string& file, const char* function, int first, int second,
                              bool alwaysNew = false) {
        int result = 0;
        Check("sb_run_script_func2", sb_run_script_func2(handle_, file.c_str(), function, first,
                                                         second, alwaysNew ? 1 : 0, &result));
        return static_cast<CallResult>(result);
    }

    int GetInt(const char* name) {
        int value = 0;
        Check("sb_get_int", sb_get_int(handle_, name, &value));
        return value;
    }
    unsigned GetUInt(const char* name) {
        unsigned value = 0;
        Check("sb_get_uint", sb_get_uint(handle_, name, &value));
        return value;
    }
    // The whole text, zero bytes inside it included. A global whose text
    // grows between the reads (a metamethod of the globals) is read again,
    // a few times at most.
    std::string GetStr(const char* name) {
        char small[256];
        size_t length = 0;
        int status = sb_get_str(handle_, name, small, sizeof small, &length);
        if (status == SB_OK) return std::string(small, length);
        std::string text;
        for (int attempt = 0; attempt < 4 && status == SB_ERR_BUFFER_TOO_SMALL; ++attempt) {
            text.resize(length + 1);
            status = sb_get_str(handle_, name, &text[0], text.size(), &length);
        }
        Check("sb_get_str", status);
        text.resize(length);
        return text;
    }
    void SetGlobalInt(const char* name, int value) {
        Check("sb_set_global_int", sb_set_global_int(handle_, name, value));
    }

    void SetDebug(bool enabled) { Check("sb_set_debug", sb_set_debug(handle_, enabled ? 1 : 0)); }
    bool GetDebug() {
        int enabled = 0;
        Check("sb_get_debug", sb_get_debug(handle_, &enabled));
        return enabled != 0;
    }
    void SetInstructionBudget(unsigned count) {
        Check("sb_set_instruction_budget", sb_set_instruction_budget(handle_, count));
    }
    unsigned GetInstructionBudget() {
        unsigned count = 0;
        Check("sb_get_instruction_budget", sb_get_instruction_budget(handle_, &count));
        return count;
    }
    void SetTimeLimit(unsigned milliseconds) {
        Check("sb_set_time_limit", sb_set_time_limit(handle_, milliseconds));
    }
    unsigned GetTimeLimit() {
        unsigned milliseconds = 0;
        Check("sb_get_time_limit", sb_get_time_limit(handle_, &milliseconds));
        return milliseconds;
    }
    void SetMemoryLimit(size_t bytes) {
        Check("sb_set_memory_limit", sb_set_memory_limit(handle_, bytes));
    }
    size_t GetMemoryLimit() {
        size_t bytes = 0;
        Check("sb_get_memory_limit", sb_get_memory_limit(handle_, &bytes));
        return bytes;
    }

    // Installs the error handler (an empty one removes it). It runs inside
    // the call that met the error and may only look (ScriptBridgeC.h).
    void SetErrorHandler(ErrorHandler handler) {
        const bool install = static_cast<bool>(handler);
        Check("sb_set_error_callback",
              sb_set_error_callback(handle_, install ? &Forward : nullptr, this));
        handler_ = std::move(handler);
    }

    sb_host* handle() const noexcept { return handle_; }

private:
    static void Check(const char* function, int status) {
        if (status != SB_OK) throw Error(function, status);
    }

    static void Forward(void* userData, const sb_script_error* error) noexcept {
        try {
            const Host* host = static_cast<const Host*>(userData);
            if (!host->handler_) return;
            ScriptError copy;
            copy.file = error->file;
            copy.line = error->line;
            copy.message = error->message;
            copy.traceback = error->traceback;
            copy.status = error->status;
            host->handler_(copy);
        } catch (...) {
            // Nothing may unwind into the library, which another compiler
            // may have built.
        }
    }

    sb_host* handle_ = nullptr;
    ErrorHandler handler_;
};

}  // namespace scriptbridge
