// Whose Lua allocations are being made at this moment: a script's own, which
// the scripts' memory limit holds (scene/MemoryLimit.h), or the library's,
// which it never refuses. A scene's resume makes it the script's; every C
// function of the library that Lua calls (bound functions and methods, the
// library's protected work) makes it the library's for its length, so host
// code that touches another state or thread with the Lua API, where a
// refused allocation would have no handler to go to, never meets the limit.
// One flag for the process: the library runs on one thread, and the scopes
// nest as the C stack does (a Lua error is a C++ exception here, so they
// also end when one passes).
#pragma once

namespace binding {

inline bool scriptAllocating = false;

class AllocationScope {
public:
    explicit AllocationScope(bool script) noexcept : saved(scriptAllocating) {
        scriptAllocating = script;
    }
    ~AllocationScope() { scriptAllocating = saved; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

private:
    bool saved;
};

}  // namespace binding
