#include "scene/MemoryLimit.h"

#include <string>

#include "binding/ProtectedCall.h"

namespace {

// Bytes the state may take; 0 is no limit. One setting for the process, like
// the host itself.
size_t memoryLimit = 0;

// The host state's allocator and what it has handed out.
struct CountedAllocator {
    lua_Alloc inner = nullptr;
    void* innerData = nullptr;
    size_t used = 0;
};
CountedAllocator counted;

// An allocation was refused since the garbage was last collected.
bool refused = false;
uint64_t refusals = 0;

void* LimitedAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* allocator = static_cast<CountedAllocator*>(data);
    // Frees and shrinks always go through: Lua relies on them never failing.
    if (newSize > oldSize && memoryLimit != 0 && binding::ScriptAllocating()) {
        const size_t growth = newSize - oldSize;
        if (allocator->used > memoryLimit || growth > memoryLimit - allocator->used) {
            refused = true;
            ++refusals;
            return nullptr;
        }
    }
    void* result = allocator->inner(allocator->innerData, block, oldSize, newSize);
    if (result != nullptr || newSize == 0) allocator->used = allocator->used - oldSize + newSize;
    return result;
}

// "<file>:<line>: " of the innermost script function of a thread that failed
// (its frames stay for inspection), or nothing when it has none.
std::string WhereItFailed(lua_State* thread) {
    constexpr int kLevels = 8;  // past the library functions it was calling
    lua_Debug frame;
    for (int level = 0; level < kLevels && lua_getstack(thread, level, &frame) != 0; ++level) {
        if (lua_getinfo(thread, "Sl", &frame) != 0 && frame.currentline > 0) {
            return std::string(frame.short_src) + ":" + std::to_string(frame.currentline) + ": ";
        }
    }
    return "";
}

std::string LimitMessage(lua_State* thread) {
    constexpr size_t kMiB = size_t{1} << 20;
    const std::string size = memoryLimit % kMiB == 0 ? std::to_string(memoryLimit / kMiB) + " MiB"
                                                     : std::to_string(memoryLimit) + " bytes";
    return WhereItFailed(thread) + "not enough memory (the scripts' memory limit of " + size +
           " is reached)";
}

}  // namespace

bool memoryLimitEverSet = false;

void InstallMemoryLimit(lua_State* L) {
    counted.inner = lua_getallocf(L, &counted.innerData);
    counted.used = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
                   static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    lua_setallocf(L, LimitedAlloc, &counted);
}

void SetMemoryLimitBytes(size_t bytes) {
    memoryLimit = bytes;
    if (bytes != 0) memoryLimitEverSet = true;
}

size_t MemoryLimitBytes() {
    return memoryLimit;
}

int TakeMemoryLimitFailure(lua_State* thread, int status) {
    if (!refused || status != LUA_ERRMEM) return status;
    // In place of Lua's own message, which says nothing of the limit. It is
    // made inside RunProtected, as the library's (binding/AllocationScope.h);
    // should it still not be made, Lua's message stays.
    const std::string message = LimitMessage(thread);
    auto push = [&message](lua_State* S) -> int {
        lua_pushlstring(S, message.data(), message.size());
        return 1;
    };
    const int top = lua_gettop(thread);
    const int pushed = protected_call::RunProtected(thread, push, 1);
    if (lua_gettop(thread) > top) lua_remove(thread, pushed == 0 ? -2 : -1);
    return status;
}

bool MemoryLimitRefused() {
    return refused;
}

uint64_t MemoryLimitRefusals() {
    return refusals;
}

void CollectAfterMemoryLimit(lua_State* host) {
    if (!refused || host == nullptr) return;
    refused = false;
    // A full collection runs the __gc metamethods of garbage userdata, which
    // are script code and may raise.
    auto collect = [](lua_State* S) -> int {
        lua_gc(S, LUA_GCCOLLECT, 0);
        return 0;
    };
    if (protected_call::RunProtected(host, collect) != 0) lua_pop(host, 1);
}
