#include "tools/scene_player/ApiCheck.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "script_host/LuaScriptMgr.h"
#include "tools/scene_player/Annotations.h"
#include "tools/scene_player/ApiDescriptions.h"

namespace player {

namespace {

// ---- tokens -------------------------------------------------------------------------

enum class Kind : uint8_t { kName, kKeyword, kString, kNumber, kSymbol };

// The text of a symbol or keyword (at most eight bytes) packed into one
// integer, so that telling which one a token is compares two integers.
constexpr uint64_t Packed(std::string_view text) {
    uint64_t code = 0;
    for (size_t k = 0; k < text.size() && k < 8; ++k)
        code |= static_cast<uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return code;
}

// Packed() of the `length` (1 to 8) bytes at `text`, where at least eight
// bytes can be read: one load and a mask on a little-endian machine, where
// the first byte of a load is its lowest.
uint64_t PackedAt(const char* text, size_t length) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t code = 0;
        std::memcpy(&code, text, sizeof code);
        return length >= 8 ? code : code & ((uint64_t{1} << (8 * length)) - 1);
    } else {
        return Packed(std::string_view(text, length));
    }
}

// A symbol or keyword the checks look for, written as a literal and
// packed when this program is compiled.
struct Lexeme {
    consteval Lexeme(const char* text) : code(Packed(std::string_view(text))) {
        if (std::string_view(text).empty() || std::string_view(text).size() > 8) throw "too long";
    }
    uint64_t code;
};

// What a token is inside of: a bracket, or a block (which keywords open and
// close). Not a char, which the compiler must take for an alias of anything
// when it is stored: the lexer's loops would reload all they hold.
enum class Opener : uint8_t { kNone, kParen, kSquare, kBrace, kBlock };

// One token, with what the passes over a script's tokens note of it. A
// script has about one token for every four bytes of its text, so a token
// stays small: its text is an offset into the source, and its column is
// found again only for a flagged call.
struct Token {
    // Packed(text) of a symbol or keyword, else 0. A keyword's letters and a
    // symbol's punctuation never pack alike, so the code alone tells which
    // symbol or keyword a token is.
    uint64_t code = 0;
    size_t offset = 0;
    uint32_t length = 0;  // at most UINT32_MAX: a longer token's text is cut there
    int line = 0;
    int partner = -1;  // of a bracket: the one that matches it, else -1
    Kind kind = Kind::kName;
    Opener container = Opener::kNone;  // of "=": the innermost bracket or block
    bool definition = false;           // names a function in a function statement (never a call)
};

// Lua 5.1's keywords, each found by its packed code in a table of 32 slots
// that a multiplication picks: one product, one load and one comparison
// tell a name from a keyword. The multiplier was chosen so that no two
// keywords share a slot, which building the table checks.
constexpr std::array<std::string_view, 21> kKeywords = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if",   "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while"};

constexpr uint64_t kKeywordMultiplier = 0x2a3d9f0d57a92bdfULL;

constexpr size_t KeywordSlot(uint64_t code) {
    return static_cast<size_t>((code * kKeywordMultiplier) >> 59);
}

constexpr std::array<uint64_t, 32> kKeywordSlots = [] {
    std::array<uint64_t, 32> slots{};
    for (const std::string_view word : kKeywords) {
        const uint64_t code = Packed(word);
        if (slots[KeywordSlot(code)] != 0) throw "two keywords share a slot";
        slots[KeywordSlot(code)] = code;
    }
    return slots;
}();

// Whether the packed code of a name of at most eight letters is a keyword's.
constexpr bool IsKeywordCode(uint64_t code) {
    return code != 0 && kKeywordSlots[KeywordSlot(code)] == code;
}

bool IsKeyword(std::string_view word) {
    return word.size() >= 2 && word.size() <= 8 && IsKeywordCode(Packed(word));
}

// Character classes as in the C locale, which is the one Lua's lexer and
// this program run in, without a library call per character.
// A table holds them, read once per character.
enum CharClass : uint8_t { kDigit = 1, kNameStart = 2, kBlank = 4, kLineEnd = 8 };

constexpr std::array<uint8_t, 256> kCharClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (int c = '0'; c <= '9'; ++c)
        classes[static_cast<size_t>(c)] = kDigit;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[static_cast<size_t>(c)] = kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[static_cast<size_t>(c)] = kNameStart;
    classes['_'] = kNameStart;
    for (char c : {' ', '\t', '\v', '\f'})
        classes[static_cast<size_t>(c)] = kBlank;
    classes['\n'] = kLineEnd;
    classes['\r'] = kLineEnd;
    return classes;
}();

constexpr uint8_t ClassOf(char c) {
    return kCharClasses[static_cast<unsigned char>(c)];
}

constexpr bool IsDigit(char c) {
    return ClassOf(c) == kDigit;
}

constexpr bool IsNameStart(char c) {
    return ClassOf(c) == kNameStart;
}

constexpr bool IsNameChar(char c) {
    return (ClassOf(c) & (kDigit | kNameStart)) != 0;
}

// The names the definitions pass looks at by their spelling: those that
// reach the globals' table (_G, rawset, setmetatable), and the functions
// that make globals at run time. By length first: most names have none of
// those lengths.
bool IsSpecialName(std::string_view name) {
    switch (name.size()) {
        case 2:
            return name == "_G";
        case 4:
            return name == "load";
        case 6:
            return name == "rawset" || name == "dofile";
        case 7:
            return name == "setfenv" || name == "getfenv" || name == "require";
        case 8:
            return name == "loadfile";
        case 10:
            return name == "loadstring";
        case 12:
            return name == "setmetatable";
        default:
            return false;
    }
}

// The tokens each pass over a script starts from, noted while lexing, in
// source order: a pass visits those alone instead of every token.
struct Marks {
    std::vector<int> functions;     // "function" keywords
    std::vector<int> declarations;  // "local" and "for" keywords
    std::vector<int> assignments;   // "=" symbols
    std::vector<int> calls;         // a name called, or the ":" of a method called
    std::vector<int> specials;      // names IsSpecialName picks
};

// Lua 5.1's lexer, reduced to what the checks need: the token stream with
// each token's line, brackets matched as they come and the containers of
// "=" noted. Comments and whitespace are dropped. The source compiled, so
// malformed input only has to end the scan safely. The position and the
// line live in Run's own variables, which the compiler keeps in registers
// through the loops over characters.
class Lexer {
public:
    explicit Lexer(std::string_view source) : text(source.data()), size(source.size()) {}

    // Writes the tokens to the start of `tokens`, which grows when it has no
    // room left (what it holds beyond them is left over), and returns how
    // many there are; `marks` gets the tokens the passes start from.
    // A token is written in place, field by field, which costs a few stores
    // where a push_back cost several times as much.
    size_t Run(std::vector<Token>& tokens, Marks& marks) {
        // The tokens are written through a pointer held here, not through
        // the vector, which the calls in the loop could change as far as the
        // compiler knows; the line is kept here too, and lent to the helpers
        // that count lines as a copy, so that it stays in a register.
        Token* out = tokens.data();
        size_t room = tokens.size();
        size_t count = 0;
        size_t pos = 0;
        int line = 1;
        // A first line starting with '#' is skipped, as the loader does.
        if (size > 0 && text[0] == '#') pos = LineEnd(0);
        open.reserve(64);
        while (pos < size) {
            const char c = text[pos];
            const uint8_t type = ClassOf(c);
            if (type == kLineEnd) {
                pos = NewLine(pos, line);
                // The next line's indentation, without a turn of the loop.
                while (pos < size && ClassOf(text[pos]) == kBlank)
                    ++pos;
                continue;
            }
            if (type == kBlank) {
                ++pos;
                while (pos < size && ClassOf(text[pos]) == kBlank)
                    ++pos;
                continue;
            }
            const size_t start = pos;
            const int startLine = line;
            const int at = static_cast<int>(count);
            Kind kind = Kind::kSymbol;
            uint64_t code = 0;
            int partner = -1;
            Opener container = Opener::kNone;
            if (type == kNameStart) {
                ++pos;
                while (pos < size && IsNameChar(text[pos]))
                    ++pos;
                const size_t length = pos - start;
                // Every keyword has 2 to 8 letters, the first from a to w.
                if (length >= 2 && length <= 8 && c >= 'a' && c <= 'w') {
                    code = start + 8 <= size ? PackedAt(text + start, length)
                                             : Packed(std::string_view(text + start, length));
                    if (!IsKeywordCode(code)) code = 0;
                }
                kind = code != 0 ? Kind::kKeyword : Kind::kName;
                if (code != 0) {
                    Block(code, at, marks);
                } else if (IsSpecialName(std::string_view(text + start, length))) {
                    marks.specials.push_back(at);
                }
            } else if (c == '-' && At(pos + 1) == '-') {
                pos += 2;
                const int level = At(pos) == '[' ? LongLevel(pos) : -1;
                int lines = line;
                pos = level >= 0 ? SkipLong(pos, level, lines) : LineEnd(pos);
                line = lines;
                continue;
            } else if (c == '[' && LongLevel(pos) >= 0) {
                int lines = line;
                pos = SkipLong(pos, LongLevel(pos), lines);
                line = lines;
                kind = Kind::kString;
                CallHead(out, at, marks);
            } else if (c == '"' || c == '\'') {
                int lines = line;
                pos = SkipQuoted(pos, lines);
                line = lines;
                kind = Kind::kString;
                CallHead(out, at, marks);
            } else if (type == kDigit || (c == '.' && IsDigit(At(pos + 1)))) {
                pos = SkipNumber(pos);
                kind = Kind::kNumber;
            } else {
                // A symbol: one character, or one of the six of two or
                // three (.. ... == ~= <= >=). Its code is its characters
                // (Packed).
                code = static_cast<unsigned char>(c);
                ++pos;
                switch (c) {
                    case '(':
                    case '{':
                        CallHead(out, at, marks);
                        open.emplace_back(c == '(' ? Opener::kParen : Opener::kBrace, at);
                        break;
                    case '[':
                        open.emplace_back(Opener::kSquare, at);
                        break;
                    case ')':
                    case ']':
                    case '}':
                        if (!open.empty() && open.back().first != Opener::kBlock) {
                            partner = open.back().second;
                            out[static_cast<size_t>(partner)].partner = at;
                            open.pop_back();
                        }
                        break;
                    case '.':
                        if (At(pos) == '.') {
                            const size_t length = At(pos + 1) == '.' ? 3 : 2;
                            code = Packed(std::string_view(text + start, length));
                            pos = start + length;
                        }
                        break;
                    case '=':
                    case '~':
                    case '<':
                    case '>':
                        if (At(pos) == '=') {
                            code = Packed(std::string_view(text + start, 2));
                            ++pos;
                        } else if (c == '=') {
                            container = open.empty() ? Opener::kNone : open.back().first;
                            marks.assignments.push_back(at);
                        }
                        break;
                    default:
                        break;
                }
            }
            if (count == room) {
                tokens.resize(std::max<size_t>(room * 2, size / 4 + 64));
                out = tokens.data();
                room = tokens.size();
            }
            Token& token = out[count++];
            token.code = code;
            token.offset = start;
            token.length = static_cast<uint32_t>(std::min<size_t>(pos - start, UINT32_MAX));
            token.line = startLine;
            token.partner = partner;
            token.kind = kind;
            token.container = container;
            token.definition = false;
            // Most tokens are followed by one space: skipped here, it costs
            // no turn of the loop.
            if (pos < size && text[pos] == ' ') ++pos;
        }
        return count;
    }

private:
    // Blocks open and close with keywords; a bracket never matches across them.
    void Block(uint64_t code, int at, Marks& marks) {
        switch (code) {
            case Packed("local"):
            case Packed("for"):
                marks.declarations.push_back(at);
                break;
            case Packed("function"):
                marks.functions.push_back(at);
                open.emplace_back(Opener::kBlock, at);
                break;
            case Packed("if"):
            case Packed("do"):
            case Packed("repeat"):
                open.emplace_back(Opener::kBlock, at);
                break;
            case Packed("end"):
            case Packed("until"):
                if (!open.empty() && open.back().first == Opener::kBlock) open.pop_back();
                break;
            default:
                break;
        }
    }

    // Call arguments ("(", "{" or a string) start at `at`: after a name they
    // call it, after ":" and a name a method.
    static void CallHead(const Token* tokens, int at, Marks& marks) {
        if (at < 1 || tokens[at - 1].kind != Kind::kName) return;
        const uint64_t before = at >= 2 ? tokens[at - 2].code : 0;
        if (before == Packed(":")) {
            marks.calls.push_back(at - 2);
        } else if (before != Packed(".")) {
            marks.calls.push_back(at - 1);
        }
    }

    char At(size_t at) const { return at < size ? text[at] : '\0'; }

    // The end of the line `at` is on (its "\n" or "\r", or the end of the text).
    size_t LineEnd(size_t at) const {
        while (at < size && text[at] != '\n' && text[at] != '\r')
            ++at;
        return at;
    }

    // Past the line end at `at`: "\n", "\r", "\r\n" and "\n\r" each end one
    // line, as in Lua.
    size_t NewLine(size_t at, int& line) const {
        const char first = text[at++];
        if (at < size && (text[at] == '\n' || text[at] == '\r') && text[at] != first) ++at;
        ++line;
        return at;
    }

    // The level of a long bracket "[==[" opening at `at`, or -1.
    int LongLevel(size_t at) const {
        size_t p = at + 1;
        int level = 0;
        while (p < size && text[p] == '=') {
            ++level;
            ++p;
        }
        return p < size && text[p] == '[' ? level : -1;
    }

    // From the opening bracket at `at` to just after the closing one of that
    // level.
    size_t SkipLong(size_t at, int level, int& line) const {
        size_t pos = at + static_cast<size_t>(level) + 2;
        while (pos < size) {
            const char c = text[pos];
            if (c == '\n' || c == '\r') {
                pos = NewLine(pos, line);
            } else if (c == ']') {
                size_t p = pos + 1;
                int equals = 0;
                while (p < size && text[p] == '=') {
                    ++equals;
                    ++p;
                }
                if (equals == level && p < size && text[p] == ']') return p + 1;
                ++pos;
            } else {
                ++pos;
            }
        }
        return pos;
    }

    // From the opening quote at `at` to just after the closing one.
    size_t SkipQuoted(size_t at, int& line) const {
        const char quote = text[at];
        size_t pos = at + 1;
        while (pos < size) {
            const char c = text[pos];
            if (c == quote) return pos + 1;
            if (c == '\n' || c == '\r') return pos;  // unfinished: not in a compiled file
            if (c == '\\') {
                ++pos;
                if (pos < size && (text[pos] == '\n' || text[pos] == '\r')) {
                    pos = NewLine(pos, line);
                } else if (pos < size) {
                    ++pos;
                }
            } else {
                ++pos;
            }
        }
        return pos;
    }

    // Lua 5.1's numeral: digits and dots, an exponent sign, then any letters
    // and digits (which covers hexadecimal).
    size_t SkipNumber(size_t pos) const {
        while (pos < size && (IsDigit(text[pos]) || text[pos] == '.'))
            ++pos;
        if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
            ++pos;
            if (pos < size && (text[pos] == '+' || text[pos] == '-')) ++pos;
        }
        while (pos < size && IsNameChar(text[pos]))
            ++pos;
        return pos;
    }

    const char* text;
    size_t size;
    std::vector<std::pair<Opener, int>> open;  // the brackets and blocks open, innermost last
};

// ---- token structure ------------------------------------------------------------

// The tokens of a script with what both passes need: the partner of every
// bracket, the container of every "=", and the tokens that name a function
// in a function statement (never calls). The token buffer can come from an
// earlier script, so that one thread reuses its room from file to file.
struct Script {
    std::string_view src;
    std::vector<Token> t;  // the tokens, then room left over
    int count = 0;         // of the tokens in t
    Marks marks;

    explicit Script(std::string_view source, std::vector<Token> buffer = {})
        : src(source), t(std::move(buffer)) {
        count = static_cast<int>(Lexer(source).Run(t, marks));
        // The name of a function statement and its fields.
        for (const int at : marks.functions) {
            for (int j = at + 1; Name(j); j += 2) {
                t[static_cast<size_t>(j)].definition = true;
                if (!(Sym(j + 1, ".") || Sym(j + 1, ":")) || !Name(j + 2)) break;
                t[static_cast<size_t>(j + 1)].definition = true;
            }
        }
    }

    int Size() const { return count; }
    bool In(int i) const { return i >= 0 && i < Size(); }
    const Token& At(int i) const { return t[static_cast<size_t>(i)]; }
    // Codes tell symbols and keywords apart (Token::code).
    bool Sym(int i, Lexeme s) const { return In(i) && At(i).code == s.code; }
    bool Key(int i, Lexeme s) const { return In(i) && At(i).code == s.code; }
    bool Name(int i) const { return In(i) && At(i).kind == Kind::kName; }
    bool Str(int i) const { return In(i) && At(i).kind == Kind::kString; }
    std::string Text(int i) const { return std::string(View(i)); }
    std::string_view View(int i) const {
        return In(i) ? std::string_view(src.data() + At(i).offset, At(i).length)
                     : std::string_view();
    }
    int Partner(int i) const { return In(i) ? At(i).partner : -1; }
    Opener Container(int i) const { return At(i).container; }
    bool Definition(int i) const { return At(i).definition; }

    // Where the line of a token starts (columns count bytes from there): after
    // the last line end before it ("\r\n" and "\n\r" end with their second
    // byte, as the lexer counts them).
    size_t LineStart(int i) const {
        size_t start = At(i).offset;
        while (start > 0 && src[start - 1] != '\n' && src[start - 1] != '\r')
            --start;
        return start;
    }

    // A value a call's arguments may follow: a name, a closing bracket, a
    // string (f"x""y"), all in a compiled file.
    bool EndsValue(int i) const {
        return Name(i) || Str(i) || Sym(i, ")") || Sym(i, "]") || Sym(i, "}");
    }

    // Call arguments start here: "(", a string or a table after a value.
    bool CallArgs(int i) const {
        return (Sym(i, "(") || Str(i) || Sym(i, "{")) && EndsValue(i - 1);
    }

    // The name a short string holds when it is an identifier ("Name"), else "".
    std::string_view IdentifierString(int i) const {
        if (!Str(i)) return {};
        const std::string_view text = View(i);
        if (text.size() < 3 || (text[0] != '"' && text[0] != '\'')) return {};
        const std::string_view inner = text.substr(1, text.size() - 2);
        if (!IsNameStart(inner[0])) return {};
        for (char c : inner) {
            if (!IsNameChar(c)) return {};
        }
        return IsKeyword(inner) ? std::string_view() : inner;
    }
};

// How many arguments the call whose arguments start at `at` passes; open when
// the last one is a call or "..." (it may give any number of values).
struct ArgCount {
    int count = 0;
    bool open = false;
};

ArgCount CountArgs(const Script& s, int at) {
    if (!s.Sym(at, "(")) return {1, false};  // f"text" or f{table}
    const int close = s.Partner(at);
    if (close < 0) return {0, true};
    if (close == at + 1) return {0, false};
    ArgCount args{1, false};
    int lastStart = at + 1;
    for (int j = at + 1; j < close; ++j) {
        if (s.Sym(j, "(") || s.Sym(j, "[") || s.Sym(j, "{")) {
            const int p = s.Partner(j);
            if (p < 0) return {0, true};
            j = p;
        } else if (s.Sym(j, ",")) {
            ++args.count;
            lastStart = j + 1;
        }
    }
    const int last = close - 1;
    if (last == lastStart && s.Sym(last, "...")) {
        args.open = true;
    } else if (s.Sym(last, ")") || s.Sym(last, "}")) {
        args.open = s.EndsValue(s.Partner(last) - 1);  // a call, not (expression) or {table}
    } else if (s.Str(last)) {
        args.open = s.EndsValue(last - 1);
    }
    return args;
}

// ---- definitions ----------------------------------------------------------------

// The targets of the assignment whose "=" is at `at` (statement level): their
// names go to `names` (cleared first); true when the statement is a local or
// for declaration.
bool AssignmentTargets(const Script& s, int at, std::vector<std::string_view>& names) {
    names.clear();
    int j = at - 1;
    while (j >= 0) {
        if (s.Name(j)) {
            names.push_back(s.View(j));
        } else if (s.Sym(j, "]")) {
            if (s.Sym(j - 2, "[")) {
                const std::string_view key = s.IdentifierString(j - 1);
                if (!key.empty()) names.push_back(key);
            }
            j = s.Partner(j);
            if (j < 0) break;
        } else if (!s.Sym(j, ",") && !s.Sym(j, ".") && !s.Sym(j, ":")) {
            break;
        }
        --j;
    }
    return s.Key(j, "local") || s.Key(j, "for");
}

// Names found in a script (views into its text), each kept once, then put
// into a set of strings: a script names the same few again and again (total
// = total + 1 in every function), and sorted names go in at the set's end at
// no search.
class NameList {
public:
    void Add(std::string_view name) {
        if (seen.insert(name).second) names.push_back(name);
    }

    void MoveInto(std::set<std::string>& into) {
        std::sort(names.begin(), names.end());
        for (std::string_view name : names)
            into.emplace_hint(into.end(), name);
    }

private:
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> names;
};

}  // namespace

namespace {

// Adds the names of `from` to `into`. The names come in order, and those of
// one script mostly follow one another in `into` too (a file's functions
// share their prefix): the place after the name added last is tried first,
// which costs no search when it is right.
void MergeNames(std::set<std::string>& into, const std::set<std::string>& from) {
    auto hint = into.begin();
    for (const std::string& name : from)
        hint = std::next(into.insert(hint, name));
}

}  // namespace

void ScriptDefinitions::Merge(const ScriptDefinitions& other) {
    MergeNames(globals, other.globals);
    MergeNames(fields, other.fields);
    dynamicGlobals = dynamicGlobals || other.dynamicGlobals;
}

namespace {

ScriptDefinitions DefinitionsOf(const Script& s) {
    ScriptDefinitions defs;
    NameList globals;
    NameList fields;
    for (const int i : s.marks.functions) {
        if (!s.Name(i + 1)) continue;
        // function a.b:c(): a is read, b and c are fields; function f(): f
        // is a global unless the statement is local.
        int j = i + 1;
        if (!s.Sym(j + 1, ".") && !s.Sym(j + 1, ":") && !s.Key(i - 1, "local")) {
            globals.Add(s.View(j));
        }
        while ((s.Sym(j + 1, ".") || s.Sym(j + 1, ":")) && s.Name(j + 2)) {
            fields.Add(s.View(j + 2));
            j += 2;
        }
    }
    std::vector<std::string_view> targets;
    for (const int i : s.marks.assignments) {
        if (s.Container(i) == Opener::kBrace) {
            // A table constructor's key: only the name right before "=".
            if (s.Name(i - 1)) fields.Add(s.View(i - 1));
            if (s.Sym(i - 1, "]") && s.Sym(i - 3, "[")) {
                const std::string_view key = s.IdentifierString(i - 2);
                if (!key.empty()) fields.Add(key);
            }
        } else if (!AssignmentTargets(s, i, targets)) {
            // Over-generous on purpose: every name of the target list
            // counts as both (a.b, c = ... makes field b and global c).
            for (std::string_view name : targets) {
                globals.Add(name);
                fields.Add(name);
            }
        }
    }
    for (const int i : s.marks.specials) {
        if (s.Sym(i - 1, ".") || s.Sym(i - 1, ":")) continue;
        const std::string_view name = s.View(i);
        if (name == "_G") {
            if (s.Sym(i + 1, ".") && s.Name(i + 2)) {
                globals.Add(s.View(i + 2));
            } else if (s.Sym(i + 1, "[")) {
                const std::string_view key = s.IdentifierString(i + 2);
                if (!key.empty() && s.Sym(i + 3, "]")) {
                    globals.Add(key);
                } else {
                    defs.dynamicGlobals = true;
                }
            }
        } else if (name == "rawset" || name == "setmetatable") {
            if (s.Sym(i + 1, "(") && s.Name(i + 2) && s.View(i + 2) == "_G") {
                const std::string_view key = s.IdentifierString(i + 4);
                if (name == "rawset" && s.Sym(i + 3, ",") && !key.empty()) {
                    globals.Add(key);
                } else {
                    defs.dynamicGlobals = true;
                }
            }
        } else {
            defs.dynamicGlobals = true;  // a function that makes globals at run time
        }
    }
    globals.MoveInto(defs.globals);
    fields.MoveInto(defs.fields);
    return defs;
}

}  // namespace

ScriptDefinitions CollectDefinitions(std::string_view source) {
    return DefinitionsOf(Script(source));
}

// ---- the checks -------------------------------------------------------------------

namespace {

// Letters compared as in the C locale, the one this program runs in.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct SameLetter {
    bool operator()(char x, char y) const { return AsciiLower(x) == AsciiLower(y); }
};

// The edit distance (insertions, deletions, substitutions) of a and b, the
// characters compared by `same`; once it is sure to exceed `bound`, bound + 1
// instead. A prefix or suffix the two share never changes the distance, so
// only what lies between is compared: names that share long prefixes, as
// generated ones do, cost little. Only the entries at most `bound` away
// from the diagonal can stay within the bound, so each row computes those
// alone (any other counts as bound + 1), and the scan stops at the first
// row whose every entry exceeds the bound, since no later one can be less.
template <typename Same>
size_t EditDistance(std::string_view a, std::string_view b, size_t bound, Same same,
                    std::vector<size_t>& row) {
    while (!a.empty() && !b.empty() && same(a.front(), b.front())) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && same(a.back(), b.back())) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    if (a.size() < b.size()) std::swap(a, b);  // b the shorter: one row of its length
    if (a.size() - b.size() > bound) return bound + 1;
    if (b.empty()) return a.size();
    const size_t beyond = bound + 1;
    row.resize(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = std::min(j, beyond);
    for (size_t i = 1; i <= a.size(); ++i) {
        const size_t first = i > bound ? i - bound : 1;
        const size_t last = std::min(b.size(), i + bound);
        if (first > last) return beyond;
        size_t diagonal = row[first - 1];  // the entry above and to the left
        row[first - 1] = first == 1 ? std::min(i, beyond) : beyond;
        size_t least = row[first - 1];
        for (size_t j = first; j <= last; ++j) {
            const size_t above = row[j];
            const size_t substitute = diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitute, beyond});
            least = std::min(least, row[j]);
            diagonal = above;
        }
        if (least > bound) return beyond;
    }
    return row[b.size()];
}

std::string PluralArguments(int n) {
    return n == 1 ? "argument" : "arguments";
}

std::string DescribeRange(const ArgCounts& counts, bool withWord) {
    std::string text;
    if (counts.max < 0) {
        text = fmt::format("{} or more", counts.min);
    } else if (counts.min == counts.max) {
        text = fmt::format("{}", counts.min);
    } else {
        text = fmt::format("{} to {}", counts.min, counts.max);
    }
    if (withWord) text += " " + PluralArguments(counts.max < 0 ? 2 : counts.max);
    return text;
}

bool Accepts(const ArgCounts& counts, int n) {
    return n >= counts.min && (counts.max < 0 || n <= counts.max);
}

// What the host knows of a name, looked up once per file.
struct NameInfo {
    bool bound = false;
    bool library = false;
    bool method = false;
    bool global = false;
    bool clientGlobal = false;
    bool clientResult = false;
    // The counts the API gives a bound method and a known global function
    // of that name (null when it gives none).
    const std::vector<ArgCounts>* methodCounts = nullptr;
    const ArgCounts* globalCounts = nullptr;
    // Some count the method takes is any number: no call of it is flagged.
    bool anyCount = false;
};

// What the API model says of every name a thread's checks have met, kept
// from one file to the next (most files call the same few dozen methods).
// It holds for one model: a room handed another model starts afresh.
struct NameInfoCache {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    const ApiModel* api = nullptr;
    std::unordered_map<std::string, NameInfo, Hash, std::equal_to<>> names;
};

// The checks of one file's calls as far as the file alone decides them: a
// call the checks flag unless some script of the folder defines its name
// becomes a pending call (ResolveCalls decides), unless this file defines
// the name itself: the folder's scripts then do, and the call stands.
class CallChecker {
public:
    CallChecker(const Script& script, const std::string& file, const ApiModel& api,
                const ScriptDefinitions& own, NameInfoCache& infos)
        : s(script), file(file), api(api), own(own), infos(infos) {
        if (infos.api != &api) {
            infos.names.clear();
            infos.api = &api;
        }
    }

    std::vector<PendingCall> Run() {
        CollectLocals();
        // Twice, so that a name assigned from another client object later in
        // the file is known on the second pass (which finds nothing new when
        // the first found nothing).
        CollectClientObjects();
        if (!clientObjects.empty()) CollectClientObjects();
        for (const int i : s.marks.calls) {
            if (s.Definition(i)) continue;
            if (s.Sym(i, ":")) {
                CheckMethod(i);
            } else {
                CheckGlobal(i);
            }
        }
        return std::move(pending);
    }

private:
    // Every name the file declares local anywhere (local statements, local
    // functions, parameters, loop variables) counts as local everywhere in
    // it: a call of such a name is never taken for a global one.
    void CollectLocals() {
        locals.insert("self");                      // the hidden parameter of every method
        for (const int i : s.marks.declarations) {  // local and for
            int j = i + 1;
            if (s.Key(j, "function")) ++j;
            while (s.Name(j)) {
                locals.insert(s.View(j));
                if (!s.Sym(j + 1, ",")) break;
                j += 2;
            }
        }
        for (const int i : s.marks.functions) {
            int j = i + 1;
            while (s.Name(j) || s.Sym(j, ".") || s.Sym(j, ":"))
                ++j;
            const int close = s.Sym(j, "(") ? s.Partner(j) : -1;
            for (int k = j + 1; k < close; ++k) {
                if (s.Name(k)) locals.insert(s.View(k));
            }
        }
    }

    // Names assigned from an expression that reaches a client object (a
    // client hook's result, a global the client registers).
    void CollectClientObjects() {
        // Only client hooks and client globals make client objects.
        if (api.clientResults.empty() && api.clientGlobals.empty()) return;
        for (const int i : s.marks.assignments) {
            if (s.Container(i) == Opener::kBrace) continue;
            if (!ChainReachesClient(i + 1)) continue;
            AssignmentTargets(s, i, targets);
            clientObjects.insert(targets.begin(), targets.end());
        }
    }

    const NameInfo& Info(std::string_view name) {
        if (auto known = infos.names.find(name); known != infos.names.end()) return known->second;
        const std::string key(name);
        NameInfo info;
        info.bound = api.boundMethods.count(key) != 0;
        info.library = api.libraryMethods.count(key) != 0;
        info.method = api.methods.count(key) != 0;
        info.global = api.globals.count(key) != 0;
        info.clientGlobal = api.clientGlobals.count(key) != 0;
        info.clientResult = api.clientResults.count(key) != 0;
        if (info.bound) {
            auto found = api.methodCounts.find(key);
            if (found != api.methodCounts.end()) {
                info.methodCounts = &found->second;
                for (const ArgCounts& counts : found->second)
                    info.anyCount = info.anyCount || (counts.min <= 0 && counts.max < 0);
            }
        }
        if (info.global || info.clientGlobal) {
            auto found = api.globalCounts.find(key);
            if (found != api.globalCounts.end()) info.globalCounts = &found->second;
        }
        return infos.names.emplace(key, info).first->second;
    }

    // With no client globals known nor assigned yet, no name is one: the
    // lookup is skipped.
    bool IsClientRoot(std::string_view name) {
        if (api.clientGlobals.empty() && clientObjects.empty()) return false;
        return Info(name).clientGlobal ||
               (!clientObjects.empty() && clientObjects.count(name) != 0);
    }

    // The expression starting at `at` read forwards: a name, then fields,
    // indexes and calls.
    bool ChainReachesClient(int at) {
        if (!s.Name(at)) return false;
        if (IsClientRoot(s.View(at))) return true;
        int j = at + 1;
        while (s.In(j)) {
            if (s.Sym(j, ".") && s.Name(j + 1)) {
                j += 2;
            } else if (s.Sym(j, ":") && s.Name(j + 1)) {
                if (Info(s.View(j + 1)).clientResult) return true;
                j += 2;
            } else if (s.Sym(j, "[") || s.Sym(j, "(") || s.Sym(j, "{")) {
                const int p = s.Partner(j);
                if (p < 0) return false;
                j = p + 1;
            } else if (s.Str(j)) {
                ++j;
            } else {
                break;
            }
        }
        return false;
    }

    // The receiver of the method call at the ':' at `colon`, read backwards:
    // true when it is (or comes from) an object of the game client.
    bool ReceiverIsClient(int colon) {
        int j = colon - 1;
        while (s.In(j)) {
            if (s.Name(j)) {
                if (s.Sym(j - 1, ":")) {
                    if (Info(s.View(j)).clientResult) return true;
                    j -= 2;
                } else if (s.Sym(j - 1, ".")) {
                    j -= 2;
                } else {
                    return IsClientRoot(s.View(j));
                }
            } else if (s.Sym(j, ")") || s.Sym(j, "]") || s.Sym(j, "}")) {
                const int open = s.Partner(j);
                if (open < 0) return false;
                if (s.Sym(j, "]") || s.EndsValue(open - 1)) {
                    j = open - 1;  // an index or a call's arguments
                } else {
                    return false;  // (expression)
                }
            } else if (s.Str(j) && s.EndsValue(j - 1)) {
                j -= 1;
            } else {
                return false;
            }
        }
        return false;
    }

    // A finding unless the folder's scripts define the name (as a field for
    // a method, as a global for a function). An unknown name's message names
    // the closest known one, which the folder's names decide: it is made then.
    void Pend(int at, bool method, const char* code, std::string message) {
        std::string name = s.Text(at);
        if ((method ? own.fields : own.globals).count(name) != 0) return;
        const int line = s.At(at).line;
        if (line != columnsLine) {  // tokens of one line share its start
            columnsLine = line;
            columnsStart = s.LineStart(at);
        }
        const int column = static_cast<int>(s.At(at).offset - columnsStart) + 1;
        pending.push_back(
            {{file, line, column, code, std::move(message)}, std::move(name), method});
    }

    // A method the scripts define themselves is never flagged (ResolveCalls).
    void CheckMethod(int colon) {
        const int at = colon + 1;
        const std::string_view name = s.View(at);
        const NameInfo& info = Info(name);
        if (info.bound) {
            // A name strings or files also have might be called on either.
            if (info.library || info.methodCounts == nullptr || info.anyCount) return;
            const ArgCount args = CountArgs(s, colon + 2);
            if (args.open) return;
            const std::vector<ArgCounts>& accepted = *info.methodCounts;
            for (const ArgCounts& counts : accepted) {
                if (Accepts(counts, args.count)) return;
            }
            std::string takes;
            for (size_t k = 0; k < accepted.size(); ++k) {
                if (k > 0) takes += k + 1 == accepted.size() ? " or " : ", ";
                takes += DescribeRange(accepted[k], k == 0);
                if (accepted.size() > 1) takes += " (" + accepted[k].owner + ")";
            }
            Pend(at, true, "W802",
                 fmt::format("method '{}' takes {}; this call passes {}", name, takes, args.count));
            return;
        }
        if (info.method) return;
        if (ReceiverIsClient(colon)) return;
        Pend(at, true, "W801", "");
    }

    // A global the scripts define themselves is never flagged, nor any
    // unknown one when some script makes globals at run time (ResolveCalls).
    void CheckGlobal(int at) {
        const std::string_view name = s.View(at);
        if (locals.count(name) != 0) return;
        const NameInfo& info = Info(name);
        if (!info.global && !info.clientGlobal) {
            Pend(at, false, "W113", "");
            return;
        }
        if (info.globalCounts == nullptr) return;
        const ArgCount args = CountArgs(s, at + 1);
        if (args.open || Accepts(*info.globalCounts, args.count)) return;
        Pend(at, false, "W802",
             fmt::format("function '{}' takes {}; this call passes {}", name,
                         DescribeRange(*info.globalCounts, true), args.count));
    }

    const Script& s;
    const std::string& file;
    const ApiModel& api;
    const ScriptDefinitions& own;  // what this file defines
    NameInfoCache& infos;
    std::unordered_set<std::string_view> locals;
    std::unordered_set<std::string_view> clientObjects;
    std::vector<std::string_view> targets;  // AssignmentTargets' room
    int columnsLine = 0;                    // the line of columnsStart
    size_t columnsStart = 0;
    std::vector<PendingCall> pending;
};

// ---- the host ---------------------------------------------------------------------

void GlobalNamesOf(lua_State* L, std::set<std::string>& names) {
    lua_pushnil(L);                               // Stack: nil
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {  // Stack: key, value
        if (lua_type(L, -2) == LUA_TSTRING) names.insert(lua_tostring(L, -2));
        lua_pop(L, 1);  // Stack: key
    }
}

// The function keys of the table on top, "__" names left out.
void FunctionKeysOf(lua_State* L, std::set<std::string>& names) {
    if (!lua_istable(L, -1)) return;
    lua_pushnil(L);                 // Stack: table, nil
    while (lua_next(L, -2) != 0) {  // Stack: table, key, value
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
            const char* key = lua_tostring(L, -2);
            if (std::strncmp(key, "__", 2) != 0) names.insert(key);
        }
        lua_pop(L, 1);  // Stack: table, key
    }
}

int OpenStandardLibraries(lua_State* L) {
    luaL_openlibs(L);
    return 0;
}

}  // namespace

ArgCounts CountsOfParams(std::string_view params) {
    ArgCounts counts{"", 0, 0};
    if (params.empty()) {
        counts.max = -1;
        return counts;
    }
    bool open = false;
    while (!params.empty()) {
        const size_t comma = params.find(", ");
        const std::string_view item = params.substr(0, comma);
        params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 2);
        const std::string_view name = item.substr(0, item.find(": "));
        if (name == "...") {
            open = true;
        } else if (!name.empty() && name.back() == '?') {
            ++counts.max;
        } else {
            ++counts.min;
            ++counts.max;
        }
    }
    if (open) counts.max = -1;
    return counts;
}

ApiModel LoadApiModel(const std::vector<std::string>& clientGlobals) {
    ApiModel api;
    for (const ClassRows& table : BoundClassTables()) {
        std::set<std::string> seen;
        for (const std::string& row : table.rows) {
            if (!seen.insert(row).second) continue;  // a row bound twice
            api.boundMethods.insert(row);
            const MethodDoc* doc = FindMethodDoc(table.name, row);
            ArgCounts counts = doc ? CountsOfParams(doc->params) : ArgCounts{"", 0, -1};
            counts.owner = table.name;
            api.methodCounts[row].push_back(counts);
            if (doc != nullptr && std::strncmp(doc->results, "...", 3) == 0) {
                api.clientResults.insert(row);
            }
        }
    }

    const HostGlobals host = ReadHostGlobals();
    if (!host.error.empty()) api.error = host.error;
    for (const ClassRows& table : host.classes) {
        api.boundMethods.insert(table.rows.begin(), table.rows.end());
    }
    for (const std::string& name : host.functions) {
        api.globals.insert(name);
        if (const MethodDoc* doc = FindMethodDoc("", name)) {
            ArgCounts counts = CountsOfParams(doc->params);
            api.globalCounts[name] = counts;
        }
    }
    if (lua_State* L = LuaScriptMgr::GetInstance()->GetLuaState()) GlobalNamesOf(L, api.globals);

    // Lua 5.1's standard library, and the methods of strings and files.
    if (lua_State* L = luaL_newstate()) {
        if (lua_cpcall(L, OpenStandardLibraries, nullptr) == 0) {
            GlobalNamesOf(L, api.globals);
            lua_getglobal(L, "string");  // Stack: string
            FunctionKeysOf(L, api.libraryMethods);
            lua_pop(L, 1);                         // Stack: (empty)
            luaL_getmetatable(L, LUA_FILEHANDLE);  // Stack: file metatable
            FunctionKeysOf(L, api.libraryMethods);
            lua_pop(L, 1);  // Stack: (empty)
        }
        lua_close(L);
    }

    api.methods = api.boundMethods;
    api.methods.insert(api.libraryMethods.begin(), api.libraryMethods.end());
    api.clientGlobals.insert(clientGlobals.begin(), clientGlobals.end());
    return api;
}

struct TokenRoom::Tokens {
    std::vector<Token> room;
    NameInfoCache infos;
};

TokenRoom::TokenRoom() : tokens(std::make_unique<Tokens>()) {}
TokenRoom::~TokenRoom() = default;

ScriptCheck CheckScript(std::string_view source, const std::string& file, const ApiModel& api,
                        bool checkCalls, TokenRoom* room) {
    // The room of the caller's last script's tokens serves this one. Not a
    // thread_local: where threads' own objects are destroyed as the thread
    // ends (MinGW's threads), that raced with the end of the process.
    std::vector<Token> none;
    std::vector<Token>& spare = room != nullptr ? room->Get().room : none;
    NameInfoCache ownInfos;
    NameInfoCache& infos = room != nullptr ? room->Get().infos : ownInfos;
    Script s(source, std::move(spare));
    ScriptCheck check;
    check.definitions = DefinitionsOf(s);
    if (checkCalls) check.calls = CallChecker(s, file, api, check.definitions, infos).Run();
    spare = std::move(s.t);
    return check;
}

std::vector<CheckFinding> ResolveCalls(const std::vector<PendingCall>& calls, const ApiModel& api,
                                       const ScriptDefinitions& folder) {
    std::vector<CheckFinding> findings;
    // Made on the first unknown name of each kind.
    std::optional<ClosestNames> methods;
    std::optional<ClosestNames> globals;
    for (const PendingCall& call : calls) {
        const std::string& name = call.name;
        CheckFinding finding = call.finding;
        if (call.method) {
            if (folder.fields.count(name) != 0) continue;  // the scripts' own method
            if (finding.code == "W801") {
                if (!methods) methods.emplace({&api.methods, &folder.fields});
                const std::string& closest = methods->Find(name);
                finding.message =
                    closest.empty()
                        ? fmt::format("unknown method '{}': no bound class has it", name)
                        : fmt::format("unknown method '{}'; did you mean {}?", name, closest);
            }
        } else {
            if (folder.globals.count(name) != 0) continue;  // the scripts' own function
            if (finding.code == "W113") {
                if (folder.dynamicGlobals) continue;
                if (!globals) globals.emplace({&api.globals, &folder.globals, &api.clientGlobals});
                const std::string& closest = globals->Find(name);
                finding.message =
                    closest.empty() ? fmt::format("call of undefined global '{}'", name)
                                    : fmt::format("call of undefined global '{}'; did you mean {}?",
                                                  name, closest);
            }
        }
        findings.push_back(std::move(finding));
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) {
                         return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                     });
    return findings;
}

std::vector<CheckFinding> CheckApiCalls(std::string_view source, const std::string& file,
                                        const ApiModel& api, const ScriptDefinitions& folder) {
    return ResolveCalls(CheckScript(source, file, api, true).calls, api, folder);
}

std::string ClosestName(const std::string& name, const std::set<std::string>& candidates) {
    return ClosestName(name, {&candidates});
}

std::string ClosestName(const std::string& name,
                        std::initializer_list<const std::set<std::string>*> candidateSets) {
    return ClosestNames(candidateSets).Find(name);
}

ClosestNames::ClosestNames(std::initializer_list<const std::set<std::string>*> candidateSets) {
    for (const std::set<std::string>* candidates : candidateSets) {
        for (const std::string& candidate : *candidates) {
            if (candidate.size() >= byLength.size()) byLength.resize(candidate.size() + 1);
            byLength[candidate.size()].push_back(candidate);
        }
    }
}

const std::string& ClosestNames::Find(const std::string& name) {
    auto known = found.find(name);
    if (known != found.end()) return known->second;
    // Close enough: about one edit in four letters (none for a name of one
    // or two letters, where any other short name would do).
    const size_t limit = (name.size() + 1) / 4;
    std::string_view best;
    size_t bestDistance = limit + 1;
    size_t bestExact = 0;
    // The closest over all the sets by distance, then by the distance with
    // letter case counted, then the first in sorted order: an order of the
    // names alone, so the lengths can be visited nearest first, where a
    // close name lowers the bound for the rest soonest.
    for (size_t step = 0; step <= 2 * limit; ++step) {
        const size_t apart = (step + 1) / 2;
        if (step % 2 == 1 && apart > name.size()) continue;
        const size_t length = step % 2 == 0 ? name.size() + apart : name.size() - apart;
        if (length >= byLength.size()) continue;
        for (const std::string_view candidate : byLength[length]) {
            // A name further than the best so far can never win (one as far
            // may, on the ties), so the distance need only be known up to it;
            // lengths that differ by more are more edits apart.
            const size_t bound = std::min(limit, bestDistance);
            if (apart > bound) break;
            if (candidate == name) continue;
            const size_t distance = EditDistance(name, candidate, bound, SameLetter{}, row);
            if (distance > bound) continue;
            const size_t exact = EditDistance(name, candidate, name.size() + candidate.size(),
                                              std::equal_to<>{}, row);
            if (distance < bestDistance || (distance == bestDistance && exact < bestExact) ||
                (distance == bestDistance && exact == bestExact && candidate < best)) {
                best = candidate;
                bestDistance = distance;
                bestExact = exact;
            }
        }
    }
    return found.emplace(name, std::string(best)).first->second;
}

}  // namespace player
