// The --trace file: one JSON object per line for every journal entry,
//
//   {"t": 1000, "frame": 30, "op": "PostCmd", "target": "", "args": [4488, 0],
//    "drawing": false}
//
// t is the virtual time in milliseconds, frame the player's frame counter,
// op the operation's name, target the object acted on ("" when none), args
// the arguments in order; records become objects keyed by their field names;
// drawing is true for drawing calls and for every call made while the scenes
// drew their overlays.
// What the player itself did as the client (its input and the listener calls
// it received) is written the same way with "from": "player"; a script's
// print() is op "print" with the text as its one argument.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/sim/Journal.h"

namespace player {

// A journal value as JSON: null, boolean, number, string, or an object for a
// record.
nlohmann::json ValueToJson(const sim::Value& value);
// One journal entry as the trace writes it.
nlohmann::json EntryToJson(const sim::Entry& entry, bool drawing);

class Trace {
public:
    // Creates or truncates the file. False with a message when it cannot.
    bool Open(const std::string& path, std::string& error);
    // "-" writes to standard output.
    bool IsOpen() const { return sink != nullptr; }

    void EngineCall(const sim::Entry& entry, bool drawing);
    // A result that is not null is written as "result" (the client script's
    // host calls).
    void PlayerEvent(uint32_t t, uint64_t frame, std::string_view op, std::string_view target,
                     nlohmann::json args, nlohmann::json result = nullptr);
    // False when a write failed (disk full and the like).
    bool Close();

private:
    void Write(const nlohmann::json& line);

    std::ofstream out;
    std::ostream* sink = nullptr;  // out, or std::cout
};

}  // namespace player
