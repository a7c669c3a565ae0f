// The script-API soak: calls every bound method of every bound class and the
// five global functions with random arguments, from the host's own Lua state
// and from scene coroutines, on objects the library made and on bare objects
// made through "new" and the call form, mixing in scene stops, host updates,
// client events and collections. Seeded: the same seed makes the same
// sequence of choices as long as the heap's addresses repeat too (run it with
// address-space randomisation off, `setarch -R`), since scenes keep their
// waits and coroutines in address order.
//
// Every call must end in a result or a Lua error; a crash, a sanitizer
// report or a hang is the finding. With `trace` set each call is printed
// (to stderr, flushed) before it is made, so the last line before a crash
// names the method and its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace soak {

struct SoakOptions {
    uint64_t calls = 20000;  // method and global-function calls to make
    uint64_t seed = 1;
    bool trace = false;  // print every call from traceFrom on
    uint64_t traceFrom = 0;
    uint64_t progressEvery = 0;  // a progress line every this many calls (0: none)
};

struct SoakStats {
    uint64_t calls = 0;           // all calls made
    uint64_t hostCalls = 0;       // from the host's own state
    uint64_t coroutineCalls = 0;  // from scene coroutines (main and side)
    uint64_t hostErrors = 0;      // host calls that ended in a Lua error
    uint64_t staleErrors = 0;     // of those: "... object has been deleted"
    uint64_t events = 0;          // updates, stops, client events, collections
    uint64_t stateRebuilds = 0;   // ClearScenes(true) and a fresh state
    // "Class.method" (or the global's name) -> number of calls.
    std::map<std::string, uint64_t> perMethod;
    // Every callable the soak found in the host state's tables.
    std::set<std::string> found;
};

// Runs the soak in the current working folder, which it uses as the client's
// folder (it writes "script/" there; the host writes "debug/"). The caller
// resets the simulated world first and closes the host state afterwards.
SoakStats RunSoak(const SoakOptions& options);

// Sets up the simulated world the soak plays in: a hero with a spouse and a
// team, a few other players, map-object records, texts.
void SetUpSoakWorld();

// Clears the scenes, then starts a small scene and runs it to its end over a
// few frames: it must find its scene, make a timer that runs out, set its
// step, wait twice, finish and be deleted. Empty when all of that worked,
// else what went wrong.
std::string CheckHostStillWorks();

}  // namespace soak
