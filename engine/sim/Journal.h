// The simulated engine's journal: every engine call the library makes, in
// order, with the clock's tick, the operation's name, the object it acts on
// and its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Field;

// One argument value: nothing, a flag, an integer, a number, a text, or a
// record with named fields.
struct Value {
    enum Kind { kNull, kBool, kInt, kUInt, kDouble, kText, kRecord };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind(kBool), i(b) {}
    Value(int v) : kind(kInt), i(v) {}
    Value(long v) : kind(kInt), i(v) {}
    Value(long long v) : kind(kInt), i(v) {}
    Value(unsigned v) : kind(kUInt), u(v) {}
    Value(unsigned long v) : kind(kUInt), u(v) {}
    Value(unsigned long long v) : kind(kUInt), u(v) {}
    Value(unsigned short v) : kind(kUInt), u(v) {}
    Value(short v) : kind(kInt), i(v) {}
    Value(float v) : kind(kDouble), d(v) {}
    Value(double v) : kind(kDouble), d(v) {}
    Value(const char* s) : kind(s ? kText : kNull), s(s ? s : "") {}
    Value(std::string v) : kind(kText), s(std::move(v)) {}
    Value(std::string_view v) : kind(kText), s(v) {}
    static Value Record(std::vector<Field> fields);

    Kind kind = kNull;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
    std::string s;
    std::vector<Field> fields;

    // Integer value of kInt, kUInt or kBool (kDouble truncated).
    int64_t AsInt() const;
    double AsDouble() const;
    // A field of a record; a null value when absent.
    const Value& operator[](std::string_view name) const;
    // Readable form: 12, -3, 0.5, "text", {slot=0, x=900}.
    std::string ToString() const;
};

struct Field {
    std::string name;
    Value value;
};

struct Entry {
    uint32_t tick = 0;   // engine clock at the call
    uint64_t frame = 0;  // frame counter set by the driver
    std::string op;      // operation name ("PostCmd", "CRole::SetCommand")
    std::string target;  // object acted on ("" when none)
    std::vector<Value> args;
    bool drawing = false;  // a drawing call (left out of plain timelines)

    std::string ToString() const;
};

// Appends one entry.
void Record(std::string op, std::string target, std::vector<Value> args, bool drawing = false);

// Every entry since the last reset or clear.
const std::vector<Entry>& JournalEntries();
// Entries of one operation, in order.
std::vector<const Entry*> FindEntries(std::string_view op);
size_t CountEntries(std::string_view op);
// The last entry of an operation, or null.
const Entry* LastEntry(std::string_view op);
void ClearJournal();

// The driver's frame counter, stamped on each entry.
void SetFrame(uint64_t frame);
uint64_t GetFrame();

// Called for every new entry (the scene-player prints live).
void SetJournalListener(std::function<void(const Entry&)> listener);

}  // namespace sim
