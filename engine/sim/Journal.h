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

    // Defined after Field: std::vector<Field> needs Field complete there.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int v);
    Value(long v);
    Value(long long v);
    Value(unsigned v);
    Value(unsigned long v);
    Value(unsigned long long v);
    Value(unsigned short v);
    Value(short v);
    Value(float v);
    Value(double v);
    Value(const char* s);
    Value(std::string v);
    Value(std::string_view v);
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

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : kind(kBool), i(b) {}
inline Value::Value(int v) : kind(kInt), i(v) {}
inline Value::Value(long v) : kind(kInt), i(v) {}
inline Value::Value(long long v) : kind(kInt), i(v) {}
inline Value::Value(unsigned v) : kind(kUInt), u(v) {}
inline Value::Value(unsigned long v) : kind(kUInt), u(v) {}
inline Value::Value(unsigned long long v) : kind(kUInt), u(v) {}
inline Value::Value(unsigned short v) : kind(kUInt), u(v) {}
inline Value::Value(short v) : kind(kInt), i(v) {}
inline Value::Value(float v) : kind(kDouble), d(v) {}
inline Value::Value(double v) : kind(kDouble), d(v) {}
inline Value::Value(const char* s) : kind(s ? kText : kNull), s(s ? s : "") {}
inline Value::Value(std::string v) : kind(kText), s(std::move(v)) {}
inline Value::Value(std::string_view v) : kind(kText), s(v) {}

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

// Whether new entries are kept in the journal (on at start). While off, each
// new entry goes to the listener and is dropped after it: a driver that
// prints every call as it comes then uses the same memory for a frame of two
// million calls as for a frame of two. Entries already kept stay. Like the
// listener, the setting belongs to the driver and survives ResetWorld.
void SetJournalKeeping(bool keep);

}  // namespace sim
