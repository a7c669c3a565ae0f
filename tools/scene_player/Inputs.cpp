/*
 * Turns one command-line option value into a typed scripted input and puts the parsed inputs in
 * time order. ParseInput cuts the value at its last '@', reads the time behind it, then reads the
 * part before it by kind, with ParseInteger for numbers and IsIdentifier for function names. A
 * failure at any step goes through one lambda that builds the message from the option name, the
 * given text and the expected form. SortInputs runs separately, on the inputs already collected.
 */
#include "tools/scene_player/Inputs.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace player {

namespace {

// A whole decimal integer (optional sign) or a 0x hexadecimal one, in range.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    // `out` is written only on success, so a caller's value survives a failed parse. The bounds
    // are inclusive.
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    // The sign is taken off here because from_chars into an unsigned type accepts none; this also
    // lets "-0x10" parse as -16, while "+-5" fails.
    if (*begin == '-' || *begin == '+') {
        negative = *begin == '-';
        ++begin;
    }
    int base = 10;
    // At least one digit must follow the prefix: a bare "0x" stays decimal, where parsing stops at
    // the 'x' and the text is rejected.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    if (begin == end) return false;
    uint64_t magnitude = 0;
    auto [next, ec] = std::from_chars(begin, end, magnitude, base);
    // Stopping before the end means trailing characters, as in "12ms" or "5 ", so the whole text
    // is refused rather than its leading digits used.
    if (ec != std::errc() || next != end) return false;
    // Keeps the cast and the negation below from overflowing. The most negative int64_t is refused
    // as well, which no caller here needs, as their ranges span 32 bits at most.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < low || value > high) return false;
    out = value;
    return true;
}

// Compares against ASCII ranges rather than using isalpha, so the locale has no say. Lua keywords
// such as "end" pass too, since only the characters are checked.
bool IsIdentifier(const std::string& name) {
    if (name.empty()) return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!alpha(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || digit(c); });
}

// The switch has no default, so a compiler can warn when a new kind lacks a form; the empty return
// covers values outside the enumeration.
const char* FormOf(InputKind kind) {
    switch (kind) {
        case InputKind::kClick:
            return "SLOT@MS";
        case InputKind::kKey:
            return "CODE@MS";
        case InputKind::kAction:
            return "TYPE@MS";
        case InputKind::kPlot:
            return "KIND:TEXT@MS";
        case InputKind::kCall:
            return "FUNC:TEXT@MS";
        case InputKind::kAllWait:
            return "VALUE:REF@MS";
    }
    return "";
}

}  // namespace

const char* InputOptionName(InputKind kind) {
    switch (kind) {
        case InputKind::kClick:
            return "--click";
        case InputKind::kKey:
            return "--key";
        case InputKind::kAction:
            return "--action";
        case InputKind::kPlot:
            return "--plot";
        case InputKind::kCall:
            return "--call";
        case InputKind::kAllWait:
            return "--all-wait";
    }
    return "";
}

// `out` is replaced only once everything has parsed, and `error` is set only on failure.
bool ParseInput(InputKind kind, const std::string& optionText, ScriptedInput& out,
                std::string& error) {
    auto fail = [&](const std::string& what) {
        error = std::string(InputOptionName(kind)) + " " + optionText + ": " + what +
                " (expected " + FormOf(kind) + ")";
        return false;
    };
    // Searching from the right leaves earlier '@' signs to the text: "3:a@b@1500" splits into
    // "3:a@b" and the time 1500.
    const size_t at = optionText.rfind('@');
    if (at == std::string::npos) return fail("no '@' before the time");
    int64_t ms = 0;
    // An empty time, as in "3@", fails in ParseInteger; the upper bound makes the cast to uint32_t
    // below lossless.
    if (!ParseInteger(optionText.substr(at + 1), 0, std::numeric_limits<uint32_t>::max(), ms)) {
        return fail("the time must be a whole number of milliseconds");
    }
    ScriptedInput input;
    input.kind = kind;
    input.atMs = static_cast<uint32_t>(ms);
    input.optionText = optionText;
    const std::string head = optionText.substr(0, at);

    switch (kind) {
        case InputKind::kClick:
        case InputKind::kAction:
            // The full signed range is allowed here, so negative slots and action types parse; key
            // codes and plot kinds below start at 0.
            if (!ParseInteger(head, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), input.number)) {
                return fail("'" + head + "' is not a 32-bit integer");
            }
            break;
        case InputKind::kKey:
            if (!ParseInteger(head, 0, std::numeric_limits<uint32_t>::max(), input.number)) {
                return fail("'" + head + "' is not an unsigned 32-bit key code");
            }
            break;
        case InputKind::kPlot: {
            // The first ':' ends the number, so any later one belongs to the text: "2:a:b" gives
            // kind 2 and text "a:b". The text may be empty.
            const size_t colon = head.find(':');
            if (colon == std::string::npos) return fail("no ':' after the plot kind");
            const std::string kindText = head.substr(0, colon);
            if (!ParseInteger(kindText, 0, std::numeric_limits<uint32_t>::max(), input.number)) {
                return fail("'" + kindText + "' is not an unsigned 32-bit plot kind");
            }
            input.text = head.substr(colon + 1);
            break;
        }
        case InputKind::kCall: {
            const size_t colon = head.find(':');
            // Without a colon, substr(0, npos) takes the whole head, so "Greet@500" calls Greet
            // with an empty text.
            input.name = head.substr(0, colon);
            if (colon != std::string::npos) input.text = head.substr(colon + 1);
            if (!IsIdentifier(input.name)) {
                return fail("'" + input.name + "' is not a Lua function name");
            }
            break;
        }
        case InputKind::kAllWait: {
            const size_t colon = head.find(':');
            if (colon == std::string::npos)
                return fail("no ':' between the value and the reference");
            const std::string valueText = head.substr(0, colon);
            const std::string referenceText = head.substr(colon + 1);
            // Parsed into a 64-bit local first because ParseInteger writes an int64_t and the
            // field is 32 bits wide. For example, "-5:0x10@2000" gives number -5, reference 16 and
            // time 2000.
            int64_t reference = 0;
            if (!ParseInteger(valueText, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), input.number)) {
                return fail("'" + valueText + "' is not a 32-bit value");
            }
            if (!ParseInteger(referenceText, 0, std::numeric_limits<uint32_t>::max(), reference)) {
                return fail("'" + referenceText + "' is not an unsigned 32-bit reference");
            }
            input.reference = static_cast<uint32_t>(reference);
            break;
        }
    }
    out = std::move(input);
    return true;
}

// Compares times alone; equal times keep their order only because the sort is stable, so std::sort
// would not do here.
void SortInputs(std::vector<ScriptedInput>& inputs) {
    std::stable_sort(
        inputs.begin(), inputs.end(),
        [](const ScriptedInput& a, const ScriptedInput& b) { return a.atMs < b.atMs; });
}

}  // namespace player
