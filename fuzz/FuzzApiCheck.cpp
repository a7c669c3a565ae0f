// Fuzz target (d): the scene-player's API checks on arbitrary text. `check`
// runs them on every script it reads, also on one that does not compile
// (what a broken file defines still counts, its calls are not checked), so
// any bytes must end the scan safely.
//
// The first byte picks the form: odd, the calls are checked as for a script
// that compiled; even, only what the text defines is collected. The rest is
// the text. Oracles besides the sanitizers: the same text gives the same
// findings twice over (the room of the last script's tokens is reused),
// every finding lies within the text (a line it has, a column within that
// line's length plus one) and every message is made.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/scene_player/ApiCheck.h"

namespace {

const player::ApiModel& Api() {
    static const player::ApiModel api = player::LoadApiModel({"ClientGlobal"});
    return api;
}

// The length of each line of the text ("\n", "\r", "\r\n" and "\n\r" each
// end one, as Lua counts them).
std::vector<size_t> LineLengths(std::string_view text) {
    std::vector<size_t> lengths{0};
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\n' && c != '\r') {
            ++lengths.back();
            continue;
        }
        if (at + 1 < text.size() && (text[at + 1] == '\n' || text[at + 1] == '\r') &&
            text[at + 1] != c) {
            ++at;
        }
        lengths.push_back(0);
    }
    return lengths;
}

std::string Describe(const std::vector<player::CheckFinding>& findings) {
    std::string text;
    for (const player::CheckFinding& f : findings) {
        text += std::to_string(f.line) + ":" + std::to_string(f.column) + ":" + f.code + ":" +
                f.message + "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool checkCalls = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const player::ApiModel& api = Api();
    if (!api.error.empty()) fuzz::Fail("the host's API could not be read");

    static player::TokenRoom room;  // reused as a thread of `check` reuses its own
    const player::ScriptCheck first = player::CheckScript(text, "f.lua", api, checkCalls, &room);
    if (!checkCalls && !first.calls.empty()) fuzz::Fail("calls checked in a script not compiled");
    const std::vector<player::CheckFinding> findings =
        player::ResolveCalls(first.calls, api, first.definitions);
    const player::ScriptCheck again = player::CheckScript(text, "f.lua", api, checkCalls, &room);
    if (Describe(player::ResolveCalls(again.calls, api, again.definitions)) != Describe(findings) ||
        again.definitions.globals != first.definitions.globals ||
        again.definitions.fields != first.definitions.fields ||
        again.definitions.dynamicGlobals != first.definitions.dynamicGlobals) {
        fuzz::Fail("the same text checked twice gave different results");
    }

    const std::vector<size_t> lines = LineLengths(text);
    for (const player::CheckFinding& f : findings) {
        if (f.file != "f.lua" || f.message.empty() || f.code.empty()) {
            fuzz::Fail("a finding without its file, code or message");
        }
        if (f.line < 1 || static_cast<size_t>(f.line) > lines.size()) {
            fuzz::Fail("a finding on a line the text does not have");
        }
        if (f.column < 1 || static_cast<size_t>(f.column) > lines[f.line - 1] + 1) {
            fuzz::Fail("a finding past the end of its line");
        }
    }
    return 0;
}
