// What every entry point of the host does before its work: the calling
// thread's check (debug builds) and, for a copy of the host, the hand-over to
// the process-wide instance; and the guard that keeps C++ exceptions (an
// allocation that fails in the host's own code) inside the host. Internal to
// the library; docs/design.md ("Calling the host") gives the rules.
#pragma once

#include <exception>
#include <utility>

class LuaScriptMgr;

namespace host_entry {

// Records the thread of the first call (Init's) and, in debug builds, stops
// the process with an error line when a later call comes from another
// thread: the host takes no locks, and two threads in it corrupt it.
void CheckThread();

// The error line of an exception an entry point stopped.
void LogStopped(const char* entry, const std::exception& caught);

// Runs body() and returns its result; an exception it throws (bad_alloc in
// the host's own code, at a real out-of-memory) is logged and the entry
// point returns `fallback`, its documented neutral result.
template <class Result, class Body>
Result Guarded(const char* entry, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& caught) {
        LogStopped(entry, caught);
        return fallback;
    }
}
template <class Body>
void Guarded(const char* entry, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& caught) {
        LogStopped(entry, caught);
    }
}

}  // namespace host_entry

// The first statement of an entry point of LuaScriptMgr: `call` is the same
// call, made on the instance when this host is a copy.
#define SB_HOST_ENTRY(call)                                     \
    do {                                                        \
        host_entry::CheckThread();                              \
        if (IsCopy()) return LuaScriptMgr::GetInstance()->call; \
    } while (false)
