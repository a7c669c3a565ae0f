// The readable timeline the run verb prints: one line per engine call, with
// the virtual time, the frame, the operation, the object acted on and the
// arguments. A marker in front tells the kind of line:
//
//   "  "  an engine call the library made
//   "!!"  a structured report, an error line of the host's debug log, or
//         the player's own error lines (the call site of an argument-count
//         mistake, the paths a missing script was looked for at)
//   "??"  a warning of the player's: counted in the result line, a failure
//         with --strict (a click on an empty slot, a key no scene heard, a
//         thing drawn outside the screen, the time limit reached with
//         scenes running, a --call or --plot that reached nothing)
//   ">>"  input the player sent as the client (click, key, plot, call, ...)
//   "<<"  a call the library made into the client's listener (OnStepEnd)
//   "--"  another line of the host's debug log, or a script's print()
//   "=="  the player's own status lines
//
// The "!!" and "??" lines and the result line also go to an echo stream
// (standard error) when one is set.
//
// Drawing calls are left out unless asked for: the calls the engine marks as
// drawing, and every call made while the scenes draw their overlays (the
// talk window's position scaling, its text lookups and the like happen every
// frame). Reports always show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "engine/sim/Journal.h"

namespace player {

// Text for one line of the timeline: every control byte but the tab (a zero
// byte, a line end, DEL, ...) becomes "\xNN", as the reports write bytes
// they cannot hold, so that each line stays one line and holds no byte that
// would cut it.
std::string EscapeControlBytes(std::string_view text);

// The event text of a "Report" journal entry; empty for other entries.
std::string ReportEvent(const sim::Entry& entry);

// The arguments of an entry as the timeline shows them. Reports show their
// event and their own fields; the three fields every report starts with
// (callback, server time, source location) are left to the trace.
std::string TimelineArgs(const sim::Entry& entry);

class Timeline {
public:
    Timeline(std::FILE* out, bool showDrawing) : out(out), showDrawing(showDrawing) {}

    // An engine call from the journal; `drawing` when it is a drawing call
    // or was made while the scenes drew their overlays.
    void EngineCall(const sim::Entry& entry, bool drawing);
    // A line for something the player did or was told as the client.
    void ClientLine(const char* marker, uint32_t t, uint64_t frame, std::string_view op,
                    std::string_view target, std::string_view args);
    // A line of the host's debug log ("error" or "debug" level).
    void LogLine(uint32_t t, uint64_t frame, std::string_view level, std::string_view message);
    // A text a script printed, kept as it is (tabs, trailing blanks) at the
    // end of the line; target names the scene or the client script.
    void PrintLine(uint32_t t, uint64_t frame, std::string_view target, std::string_view text);
    // A status line of the player; echoed too when echoToo (the result line).
    void Status(std::string_view text, bool echoToo = false);
    // Also writes the error and warning lines to echo (null: nowhere).
    void SetEcho(std::FILE* echo) { this->echo = echo; }
    // Also hands every line printed from now on to tap (the storyboard).
    void SetTap(std::function<void(std::string_view line)> tap) { this->tap = std::move(tap); }
    // Quiet: only error and warning lines and the result line are printed
    // (the tap still gets every line).
    void SetQuiet(bool quiet) { this->quiet = quiet; }

private:
    void Line(std::string_view marker, uint32_t t, uint64_t frame, std::string_view op,
              std::string_view target, std::string_view args);

    std::FILE* out;
    std::FILE* echo = nullptr;
    bool showDrawing;
    bool quiet = false;
    std::function<void(std::string_view line)> tap;
};

}  // namespace player
