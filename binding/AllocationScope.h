// Whose Lua allocations are being made at this moment: a script's own, which
// the scripts' memory limit holds (scene/MemoryLimit.h), or the library's,
// which it never refuses. A scene's resume opens a script scope; inside it,
// the allocations are the script's until the script calls into the library
// (a bound method, function or finalizer, or the library's protected work),
// and the library's for the length of that call. So host code that touches
// another state or thread with the Lua API, where a refused allocation would
// have no handler to go to, never meets the limit.
//
// Method calls are counted by RunningMethods already (at no cost to the
// dispatch); the library's other C functions count themselves in
// LibraryCall. One set for the process: the library runs on one thread, and
// the scopes nest as the C stack does (a Lua error is a C++ exception here,
// so they also end when one passes).
#pragma once

#include <cstddef>

#include "binding/RunningMethods.h"

namespace binding {

namespace allocation_scope {
inline size_t libraryCalls = 0;   // the library's calls other than methods
inline bool scriptScope = false;  // inside a script scope
inline size_t scopeCalls = 0;     // the library's calls when it opened
inline size_t LibraryCalls() noexcept {
    return RunningMethods::Depth() + libraryCalls;
}
}  // namespace allocation_scope

// True when the allocation made now is a script's own.
inline bool ScriptAllocating() noexcept {
    return allocation_scope::scriptScope &&
           allocation_scope::LibraryCalls() == allocation_scope::scopeCalls;
}

// A script scope, for as long as it lives: around a resume of a scene's
// thread.
class ScriptScope {
public:
    ScriptScope() noexcept
        : savedScope(allocation_scope::scriptScope), savedCalls(allocation_scope::scopeCalls) {
        allocation_scope::scriptScope = true;
        allocation_scope::scopeCalls = allocation_scope::LibraryCalls();
    }
    ~ScriptScope() {
        allocation_scope::scriptScope = savedScope;
        allocation_scope::scopeCalls = savedCalls;
    }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;

private:
    bool savedScope;
    size_t savedCalls;
};

// A call of one of the library's C functions other than a bound method, for
// as long as it lives.
class LibraryCall {
public:
    LibraryCall() noexcept { ++allocation_scope::libraryCalls; }
    ~LibraryCall() { --allocation_scope::libraryCalls; }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

}  // namespace binding
