// The run verb: plays one scene script through the host on the simulated
// engine's manual clock, frame by frame as the client would, feeding it the
// input scripted on the command line and printing what it asks of the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/scene_player/Inputs.h"
#include "tools/scene_player/Storyboard.h"

namespace player {

struct RunOptions {
    std::string game = ".";
    std::string script;      // as the client names it: "wedding.lua", found in script/
    std::string worldFile;   // absolute; empty: the game's world.lua, else the built-in world
    std::string worldShown;  // the world file as given, for messages
    uint32_t frameMs = 33;
    double seconds = 60;
    std::vector<ScriptedInput> inputs;  // in command-line order
    // The host's debug switch. On by default: it gates the "lua error"
    // reports, and without them a failing script would pass unnoticed.
    bool debug = true;
    bool strict = false;               // warnings fail the run too
    bool draw = false;                 // drawing calls in the timeline too
    std::string traceFile;             // absolute, "-" (standard output) or empty
    std::string storyboardDir;         // absolute or empty: no storyboard
    std::string gameShown = ".";       // the game folder and the storyboard
    std::string storyboardShown;       // folder as printed (ShownFromStart)
    uint32_t storyboardEveryMs = 500;  // a storyboard picture every so often
    std::string keyFile;               // absolute or empty
    std::string clientFile;            // the --client file: absolute or empty
    std::string clientShown;           // the client file as given, for messages
    // At most so many storyboard pictures; a longer run is thinned.
    uint32_t storyboardMaxPictures = Storyboard::kDefaultMaxPictures;
    // Instructions a scene may run between two waits (with the scenes it
    // starts and the coroutines it makes) before its run fails with
    // "instruction budget exceeded" (0: no limit). An endless loop in a
    // scene then ends that scene instead of hanging the run.
    uint32_t instructionBudget = 100000000;
    // MiB the scripts' Lua state may take (0: no limit). A scene that keeps
    // what it makes without end then fails instead of taking the machine's
    // memory (a test run has many runs at once).
    uint32_t memoryLimitMiB = 1024;
    // Milliseconds of real time a run of a scene may take (0: no limit): work
    // the budget cannot see (a slow pattern, a string table full of
    // collisions) then ends too.
    uint32_t timeLimitMs = 5000;
    // The scripts are the author's own tool: no sandbox (files, os, debug).
    bool trusted = false;
    // Only errors, warnings and the result line on the console.
    bool quiet = false;
};

// Exit status: 0 when the run had no Lua error, no argument-count error and
// no failed start or call (and, with strict, no warning), 1 when it had, 2
// for bad usage (options, missing files, a malformed world).
int RunScene(const RunOptions& options);

}  // namespace player
