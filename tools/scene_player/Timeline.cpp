#include "tools/scene_player/Timeline.h"

#include <fmt/format.h>

namespace player {

namespace {

// The fields every report begins with; the timeline leaves them out.
bool IsCommonReportField(const std::string& name) {
    return name == "__cb__" || name == "svr_time" || name == "_";
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReportEvent(const sim::Entry& entry) {
    if (entry.op != "Report" || entry.args.empty()) return "";
    return entry.args[0].kind == sim::Value::kText ? entry.args[0].s : "";
}

std::string TimelineArgs(const sim::Entry& entry) {
    std::string text;
    if (entry.op == "Report" && entry.args.size() == 2 &&
        entry.args[1].kind == sim::Value::kRecord) {
        text = entry.args[0].ToString();
        for (const sim::Field& field : entry.args[1].fields) {
            if (IsCommonReportField(field.name)) continue;
            text += fmt::format("  {}={}", field.name, field.value.ToString());
        }
        return text;
    }
    for (size_t i = 0; i < entry.args.size(); ++i) {
        if (i > 0) text += ", ";
        text += entry.args[i].ToString();
    }
    return text;
}

void Timeline::EngineCall(const sim::Entry& entry, bool drawing) {
    const bool report = entry.op == "Report";
    if (drawing && !report && !showDrawing) return;
    Line(report ? "!!" : "  ", entry.tick, entry.frame, entry.op, entry.target,
         TimelineArgs(entry));
}

void Timeline::ClientLine(const char* marker, uint32_t t, uint64_t frame, std::string_view op,
                          std::string_view target, std::string_view args) {
    Line(marker, t, frame, op, target, args);
}

void Timeline::LogLine(uint32_t t, uint64_t frame, std::string_view level,
                       std::string_view message) {
    // Error lines, and the argument-count message scripts get wrong most,
    // stand out; other debug lines (DebugMsg and the like) do not.
    const bool loud = level == "error" || message.starts_with("ErrorMsg");
    Line(loud ? "!!" : "--", t, frame, fmt::format("log:{}", level), "", message);
}

void Timeline::PrintLine(uint32_t t, uint64_t frame, std::string_view target,
                         std::string_view text) {
    std::string line =
        EscapeControlBytes(fmt::format("-- {:>8} ms  f{:<6} {:<32} {:<18}", t, frame, "print",
                                       target.empty() ? std::string_view("-") : target));
    if (text.empty()) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
    } else {
        line += ' ';
        line += EscapeControlBytes(text);
    }
    if (tap) tap(line);
    if (quiet) return;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}

// Like every line of the timeline, a status line is written whatever becomes
// of it: a lost output is found when the run ends, a lost echo on standard
// error must not end the run.
void Timeline::Status(std::string_view text, bool echoToo) {
    const std::string line = fmt::format("== {}\n", EscapeControlBytes(text));
    if (!quiet || text.starts_with("result:")) std::fwrite(line.data(), 1, line.size(), out);
    if (tap) tap(line.substr(0, line.size() - 1));
    std::fflush(out);
    if (echoToo && echo != nullptr) std::fwrite(line.data(), 1, line.size(), echo);
}

void Timeline::Line(std::string_view marker, uint32_t t, uint64_t frame, std::string_view op,
                    std::string_view target, std::string_view args) {
    std::string line =
        EscapeControlBytes(fmt::format("{:2} {:>8} ms  f{:<6} {:<32} {:<18} {}", marker, t, frame,
                                       op, target.empty() ? std::string_view("-") : target, args));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (tap) tap(line);
    if (quiet && marker != "!!" && marker != "??") return;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    if (echo != nullptr && (marker == "!!" || marker == "??")) {
        std::fwrite(line.data(), 1, line.size(), echo);
    }
}

}  // namespace player
