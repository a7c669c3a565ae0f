/*
 * Turns journal entries and the player's own events into JSON objects and writes each as one
 * compact line to the sink that Open chose. Without a sink both event methods do nothing, so a
 * caller need not ask first whether tracing is on. Stream errors are not checked line by line;
 * they stay set in the stream until Close reports them.
 */
#include "tools/scene_player/Trace.h"

#include <iostream>

namespace player {

using nlohmann::json;

json ValueToJson(const sim::Value& value) {
    switch (value.kind) {
        case sim::Value::kNull:
            return nullptr;
        case sim::Value::kBool:
            return value.i != 0;
        case sim::Value::kInt:
            return value.i;
        case sim::Value::kUInt:
            return value.u;
        case sim::Value::kDouble:
            return value.d;
        case sim::Value::kText:
            return value.s;
        case sim::Value::kRecord: {
            json record = json::object();
            // Assigning by key means that a field name occurring twice keeps the later value.
            for (const sim::Field& field : value.fields)
                record[field.name] = ValueToJson(field.value);
            return record;
        }
    }
    return nullptr;
}

json EntryToJson(const sim::Entry& entry, bool drawing) {
    json args = json::array();
    for (const sim::Value& value : entry.args)
        args.push_back(ValueToJson(value));
    return json{{"t", entry.tick},        {"frame", entry.frame},    {"op", entry.op},
                {"target", entry.target}, {"args", std::move(args)}, {"drawing", drawing}};
}

bool Trace::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        // Standard output is only borrowed: Close flushes it but closes nothing except `out`.
        sink = &std::cout;
        return true;
    }
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "trace file " + path + ": cannot be created";
        return false;
    }
    sink = &out;
    return true;
}

void Trace::EngineCall(const sim::Entry& entry, bool drawing) {
    if (sink != nullptr) Write(EntryToJson(entry, drawing));
}

void Trace::PlayerEvent(uint32_t t, uint64_t frame, std::string_view op, std::string_view target,
                        json args, json result) {
    if (sink == nullptr) return;
    json line{{"t", t},           {"frame", frame},          {"op", op},
              {"target", target}, {"args", std::move(args)}, {"from", "player"}};
    // The key is left out altogether when there is no result.
    if (!result.is_null()) line["result"] = std::move(result);
    Write(line);
}

bool Trace::Close() {
    if (sink == nullptr) return true;
    sink->flush();
    // Read after the flush, since a buffered line can fail only when it is really written.
    const bool ok = static_cast<bool>(*sink);
    if (out.is_open()) out.close();
    sink = nullptr;
    return ok;
}

void Trace::Write(const json& line) {
    // Script texts need not be UTF-8; invalid bytes become U+FFFD rather
    // than stopping the trace.
    *sink << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace player
