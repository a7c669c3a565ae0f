// The bound objects whose methods run at this moment, and the deletions
// that wait for those calls to end.
#pragma once

#include <cstddef>
#include <vector>

namespace binding {

// The objects whose methods run at this moment, outermost first. A method
// runs with its receiver off the Lua stack (the dispatcher removes it), so
// when nothing else holds the userdata (a script's Class():Method()), the
// collector may finish it in the middle of the call. The finalizer of a
// Lua-owned object then leaves the deletion to the outermost call on the
// object, which deletes it as it ends. Deleting any other Lua-owned object
// may delete the running one too (a scene deletes its role set, the set its
// puppets), so while any method runs those deletions wait until the
// outermost method call ends. The library's own deletion of an object whose
// method runs (DeleteOwned: a script's finalizer, run by a collection step
// inside the method, may ask for it) waits for that call likewise. One list
// for the process, like binding::fastPaths: the library runs on one thread,
// and method calls nest as the C stack does.
class RunningMethods {
public:
    // Above Lua's limit on nested calls from C; deeper calls are not listed.
    static constexpr size_t kDepth = 256;

    // A method of `object` starts; Leave must follow.
    static void Enter(void* object) noexcept {
        if (depth < kDepth) entries[depth] = {object, nullptr};
        ++depth;
    }
    // The method started last ends: its object is deleted now when its
    // deletion was left to this call. The deletions that wait for the
    // outermost call hang on its entry, so this costs nothing more.
    static void Leave() noexcept {
        --depth;
        if (depth >= kDepth) return;
        const Entry entry = entries[depth];
        if (entry.deleter != nullptr) entry.deleter(entry.object);
    }
    // Method calls in progress, listed or not.
    static size_t Depth() noexcept { return depth; }

    // True when a method of `object` runs: `deleter` then runs on it when
    // the outermost of them ends, instead of now.
    static bool DeferIfRunning(void* object, void (*deleter)(void*) noexcept) noexcept {
        const size_t listed = depth < kDepth ? depth : kDepth;
        for (size_t i = 0; i < listed; ++i) {
            if (entries[i].object != object) continue;
            if (i == 0) return WaitForTheOutermost(object, deleter);
            if (entries[i].deleter == nullptr) entries[i].deleter = deleter;
            return true;
        }
        return false;
    }
    // True when any method runs: `deleter` then runs on `object` when the
    // outermost method call on it ends or, when no method of it runs, when
    // the outermost method call ends. False (delete it now) otherwise.
    static bool DeferWhileAnyRuns(void* object, void (*deleter)(void*) noexcept) noexcept {
        if (depth == 0) return false;
        if (DeferIfRunning(object, deleter)) return true;
        return WaitForTheOutermost(object, deleter);
    }

private:
    struct Entry {
        void* object;
        void (*deleter)(void*) noexcept;
    };

    // Lists a deletion to run when the outermost call ends: the outermost
    // entry's deleter then runs the list. False when there is no room for it.
    static bool WaitForTheOutermost(void* object, void (*deleter)(void*) noexcept) noexcept {
        if (entries[0].deleter != nullptr && entries[0].deleter != &DeleteWaiting) {
            // The outermost object's own deletion, set before the list
            // existed, goes first in it.
            if (!Wait({entries[0].object, entries[0].deleter})) return false;
        }
        if (!Wait({object, deleter})) return false;
        entries[0].deleter = &DeleteWaiting;
        return true;
    }
    static bool Wait(const Entry& entry) noexcept {
        try {
            waiting.push_back(entry);
        } catch (...) {
            return false;  // no room to wait: deleted at once, as it used to be
        }
        return true;
    }

    // A deletion may run script code (a finalizer's method call) that leaves
    // more deletions to wait: those run too before this returns.
    [[gnu::noinline, gnu::cold]] static void DeleteWaiting(void*) noexcept {
        while (!waiting.empty()) {
            std::vector<Entry> now;
            now.swap(waiting);
            for (const Entry& entry : now)
                entry.deleter(entry.object);
        }
    }

    static inline Entry entries[kDepth] = {};
    static inline size_t depth = 0;
    static inline std::vector<Entry> waiting;
};

// A method call on `object` for as long as it lives (also when the method
// ends with an error).
class MethodCall {
public:
    explicit MethodCall(void* object) noexcept { RunningMethods::Enter(object); }
    ~MethodCall() { RunningMethods::Leave(); }
    MethodCall(const MethodCall&) = delete;
    MethodCall& operator=(const MethodCall&) = delete;
};

}  // namespace binding
