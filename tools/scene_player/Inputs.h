// Input scripted on the command line: clicks, key releases, plot requests,
// named calls, action types and re-basings of the all-wait countdown, each
// at a virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace player {

enum class InputKind { kClick, kKey, kPlot, kCall, kAction, kAllWait };

struct ScriptedInput {
    InputKind kind = InputKind::kClick;
    uint32_t atMs = 0;       // virtual time at which the client sends it
    int64_t number = 0;      // slot, key code, plot kind, action type or all-wait value
    uint32_t reference = 0;  // the all-wait reference (kAllWait)
    std::string name;        // function name (kCall)
    std::string text;        // text argument (kPlot, kCall)
    std::string optionText;  // the option's text, for messages
};

// Parses one option value: "SLOT@MS" (click), "CODE@MS" (key), "TYPE@MS"
// (action), "KIND:TEXT@MS" (plot), "FUNC:TEXT@MS" or "FUNC@MS" (call),
// "VALUE:REF@MS" (all-wait: a 32-bit value, an unsigned 32-bit reference). The
// time is the part after the last '@'; the text may hold ':' and '@'. False
// with a message naming the option and what is wrong.
bool ParseInput(InputKind kind, const std::string& optionText, ScriptedInput& out,
                std::string& error);

// Option name of a kind ("--click").
const char* InputOptionName(InputKind kind);

// The inputs in delivery order: by time, ties in command-line order (the
// sort is stable, so callers pass them in command-line order).
void SortInputs(std::vector<ScriptedInput>& inputs);

}  // namespace player
