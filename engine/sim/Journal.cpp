// The journal of engine calls: storage, queries and readable forms.
#include "engine/sim/Journal.h"

#include <fmt/format.h>

#include <utility>

#include "engine/sim/Sim.h"

namespace sim {

namespace {

// Stores engine calls in order and answers questions about them. Record stamps a call with the
// clock and the driver's frame number, then keeps it, passes it to the listener, or both. The
// search functions scan the kept entries from one end and return pointers into the vector, so
// results must be used before another entry is kept or the journal is cleared. Value and Entry
// turn themselves into text, with Entry relying on Value for its arguments.
struct JournalState {
    std::vector<Entry> entries;
    uint64_t frame = 0;
    std::function<void(const Entry&)> listener;
    bool keep = true;
};

JournalState& State() {
    static JournalState& state = *new JournalState;  // outlives static destruction
    return state;
}

// One shared null that operator[] can return by reference, so chained lookups such as v["a"]["b"]
// work even when "a" is absent.
const Value& NullValue() {
    static const Value null;
    return null;
}

}  // namespace

// --- Value ---------------------------------------------------------------

Value Value::Record(std::vector<Field> fields) {
    Value v;
    v.kind = kRecord;
    v.fields = std::move(fields);
    return v;
}

int64_t Value::AsInt() const {
    switch (kind) {
        case kBool:
        case kInt:
            return i;
        case kUInt:
            // Values above the int64_t maximum come out negative.
            return static_cast<int64_t>(u);
        case kDouble:
            // Drops the fraction: 2.9 gives 2 and -2.9 gives -2. The number must fit in int64_t,
            // or the cast is undefined.
            return static_cast<int64_t>(d);
        default:
            return 0;
    }
}

double Value::AsDouble() const {
    switch (kind) {
        case kBool:
        case kInt:
            return static_cast<double>(i);
        case kUInt:
            // Integers beyond 2^53 may be rounded, as a double cannot hold them all exactly.
            return static_cast<double>(u);
        case kDouble:
            return d;
        default:
            return 0.0;
    }
}

const Value& Value::operator[](std::string_view name) const {
    // The first match wins when a name occurs twice. Values other than records normally have no
    // fields and fall through to the null value.
    for (const Field& f : fields) {
        if (f.name == name) return f.value;
    }
    return NullValue();
}

std::string Value::ToString() const {
    switch (kind) {
        case kNull:
            return "nil";
        case kBool:
            return i ? "true" : "false";
        case kInt:
            return fmt::format("{}", i);
        case kUInt:
            return fmt::format("{}", u);
        case kDouble:
            return fmt::format("{}", d);
        case kText:
            return fmt::format("\"{}\"", s);
        case kRecord: {
            std::string out = "{";
            for (size_t n = 0; n < fields.size(); ++n) {
                if (n) out += ", ";
                out += fields[n].name;
                out += '=';
                // Recurses, so a record inside a record prints with nested braces.
                out += fields[n].value.ToString();
            }
            out += '}';
            return out;
        }
    }
    return "?";
}

// --- Entry ---------------------------------------------------------------

std::string Entry::ToString() const {
    // Gives for example "@16 PostCmd(5, 0)", or with a target "@16
    // CScreen3DEffect::Clear[screeneffect#1]()".
    std::string out = fmt::format("@{} {}", tick, op);
    if (!target.empty()) out += fmt::format("[{}]", target);
    out += '(';
    for (size_t n = 0; n < args.size(); ++n) {
        if (n) out += ", ";
        out += args[n].ToString();
    }
    out += ')';
    return out;
}

// --- the journal ---------------------------------------------------------

void Record(std::string op, std::string target, std::vector<Value> args, bool drawing) {
    JournalState& st = State();
    Entry e;
    e.tick = NowMs();
    e.frame = st.frame;
    e.op = std::move(op);
    e.target = std::move(target);
    e.args = std::move(args);
    e.drawing = drawing;
    if (!st.keep) {
        // The listener sees a local entry that is gone after this call, so it must copy whatever
        // it wants to keep.
        if (st.listener) st.listener(e);
        return;
    }
    st.entries.push_back(std::move(e));
    // Passes the stored entry, since e has been moved from. A listener that itself records may
    // make the vector grow, which invalidates the reference it was given.
    if (st.listener) st.listener(st.entries.back());
}

const std::vector<Entry>& JournalEntries() {
    return State().entries;
}

std::vector<const Entry*> FindEntries(std::string_view op) {
    std::vector<const Entry*> found;
    for (const Entry& e : State().entries) {
        if (e.op == op) found.push_back(&e);
    }
    return found;
}

size_t CountEntries(std::string_view op) {
    size_t n = 0;
    for (const Entry& e : State().entries) {
        if (e.op == op) ++n;
    }
    return n;
}

const Entry* LastEntry(std::string_view op) {
    const std::vector<Entry>& entries = State().entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Dereferencing the reverse iterator and taking the address yields a plain pointer to the
        // stored entry.
        if (it->op == op) return &*it;
    }
    return nullptr;
}

void ClearJournal() {
    // Leaves the frame counter alone, unlike ResetJournal, so later entries go on with the current
    // frame number.
    State().entries.clear();
}

void SetFrame(uint64_t frame) {
    State().frame = frame;
}
uint64_t GetFrame() {
    return State().frame;
}

void SetJournalListener(std::function<void(const Entry&)> listener) {
    State().listener = std::move(listener);
}

void SetJournalKeeping(bool keep) {
    State().keep = keep;
}

namespace detail {
// The journal's part of ResetWorld: entries and frame counter; the listener
// and the keeping switch belong to the driver and stay.
void ResetJournal() {
    State().entries.clear();
    State().frame = 0;
}
}  // namespace detail

}  // namespace sim
