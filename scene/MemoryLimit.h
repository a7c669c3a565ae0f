// The memory limit of the scripts' state: a guard against scene scripts that
// keep what they make without end (a table that grows every frame would take
// the client's memory, and the client with it). Internal to the library; the
// host's interface to the setting is LuaScriptMgr::SetMemoryLimit and
// GetMemoryLimit.
//
// While a scene's thread runs script code, an allocation that would take the
// state beyond the limit is refused, so Lua raises its memory error in
// whatever asked for it: the run fails and is reported, and the host goes
// on. The library's own work is never refused (binding/AllocationScope.h):
// neither between runs (deleting a scene, compiling a file) nor inside the
// library's functions a script calls, where the host touches other states
// and threads and a refused allocation would have no handler to go to.
// What the failed run kept is collected as soon as its thread is let go, so
// the other scenes can go on.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

#include "binding/AllocationScope.h"

// Puts the limit's allocator in front of the state's own: from now on the
// state's bytes are counted (from Lua's own count so far) and held to the
// limit. For the host's one state, once, right after it is made, so that
// whatever wraps its allocator later (the instruction budget) wraps this.
void InstallMemoryLimit(lua_State* L);

// The process's one setting: bytes the scripts' state may take, 0 for no
// limit. Setting a limit other than 0 sets memoryLimitEverSet for good.
void SetMemoryLimitBytes(size_t bytes);
size_t MemoryLimitBytes();

// True once a limit was ever set in this process: until then no allocation
// can have been refused, and a resume has nothing to look at.
extern bool memoryLimitEverSet;

// The status of a resume of thread, as the scene runner should see it, after
// the budget has had its say: when the limit refused an allocation and the
// resume failed with Lua's memory error, the error on top of thread says
// "not enough memory (the scripts' memory limit of <size> is reached)".
// Any other status is returned unchanged.
int TakeMemoryLimitFailure(lua_State* thread, int status);

// True when the limit refused an allocation since the garbage was last
// collected.
bool MemoryLimitRefused();
// Allocations the limit has refused in this process.
uint64_t MemoryLimitRefusals();

// Collects the state's garbage, protected, when the limit refused an
// allocation since the last collection. The host calls it when it has let go
// of a failed run's thread (what the run kept is garbage only once the thread
// is gone) and once per frame.
void CollectAfterMemoryLimit(lua_State* host);
