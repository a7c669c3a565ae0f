#include "tools/scene_player/ApiCheck.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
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

enum class Kind { kName, kKeyword, kString, kNumber, kSymbol };

// The text of a symbol or keyword (at most eight bytes) packed into one
// integer, so that telling which one a token is compares two integers.
constexpr uint64_t Packed(std::string_view text) {
    uint64_t code = 0;
    for (size_t k = 0; k < text.size() && k < 8; ++k)
        code |= static_cast<uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return code;
}

// A symbol or keyword the checks look for, written as a literal and
// packed when this program is compiled.
struct Lexeme {
    consteval Lexeme(const char* text) : code(Packed(std::string_view(text))) {
        if (std::string_view(text).empty() || std::string_view(text).size() > 8) throw "too long";
    }
    uint64_t code;
};

struct Token {
    Kind kind;
    std::string_view text;
    int line;
    int column;
    uint64_t code = 0;  // Packed(text) of a symbol or keyword, else 0
};

bool IsKeyword(std::string_view word) {
    static constexpr std::string_view kKeywords[] = {
        "and", "break",    "do",     "else", "elseif", "end",   "false",
        "for", "function", "if",     "in",   "local",  "nil",   "not",
        "or",  "repeat",   "return", "then", "true",   "until", "while"};
    // A name holds no NUL byte, so its packed text tells it apart from
    // every keyword but its own.
    static constexpr auto kCodes = [] {
        std::array<uint64_t, std::size(kKeywords)> codes{};
        for (size_t k = 0; k < codes.size(); ++k)
            codes[k] = Packed(kKeywords[k]);
        return codes;
    }();
    if (word.size() < 2 || word.size() > 8 || word[0] < 'a' || word[0] > 'w') return false;
    const uint64_t code = Packed(word);
    return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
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

// Lua 5.1's lexer, reduced to what the checks need: the token stream with
// each token's line and column. Comments and whitespace are dropped. The
// source compiled, so malformed input only has to end the scan safely.
class Lexer {
public:
    explicit Lexer(std::string_view source) : src(source) {}

    std::vector<Token> Run() {
        std::vector<Token> tokens;
        tokens.reserve(src.size() / 4);
        // A first line starting with '#' is skipped, as the loader does.
        if (!src.empty() && src[0] == '#') {
            while (pos < src.size() && src[pos] != '\n' && src[pos] != '\r')
                ++pos;
        }
        while (pos < src.size()) {
            const char c = src[pos];
            const uint8_t type = ClassOf(c);
            if (type == kLineEnd) {
                NewLine();
            } else if (type == kBlank) {
                ++pos;
                while (pos < src.size() && ClassOf(src[pos]) == kBlank)
                    ++pos;
            } else if (type == kNameStart) {
                const size_t start = pos;
                ++pos;
                while (pos < src.size() && IsNameChar(src[pos]))
                    ++pos;
                const std::string_view word = src.substr(start, pos - start);
                const bool keyword = IsKeyword(word);
                tokens.push_back({keyword ? Kind::kKeyword : Kind::kName, word, lineNumber,
                                  Column(start), keyword ? Packed(word) : 0});
            } else if (c == '-' && At(1) == '-') {
                pos += 2;
                const int level = At(0) == '[' ? LongLevel(pos) : -1;
                if (level >= 0) {
                    SkipLong(level);
                } else {
                    while (pos < src.size() && src[pos] != '\n' && src[pos] != '\r')
                        ++pos;
                }
            } else if (c == '[' && LongLevel(pos) >= 0) {
                const size_t start = pos;
                const int line = lineNumber;
                const int column = Column(start);
                SkipLong(LongLevel(pos));
                tokens.push_back({Kind::kString, src.substr(start, pos - start), line, column});
            } else if (c == '"' || c == '\'') {
                const size_t start = pos;
                const int line = lineNumber;
                const int column = Column(start);
                SkipQuoted(c);
                tokens.push_back({Kind::kString, src.substr(start, pos - start), line, column});
            } else if (IsDigit(c) || (c == '.' && IsDigit(At(1)))) {
                const size_t start = pos;
                SkipNumber();
                tokens.push_back(
                    {Kind::kNumber, src.substr(start, pos - start), lineNumber, Column(start)});
            } else {
                const size_t start = pos;
                size_t length = 1;
                if (c == '.' && At(1) == '.') {
                    length = At(2) == '.' ? 3 : 2;
                } else if ((c == '=' || c == '~' || c == '<' || c == '>') && At(1) == '=') {
                    length = 2;
                }
                pos += length;
                const std::string_view symbol = src.substr(start, length);
                tokens.push_back(
                    {Kind::kSymbol, symbol, lineNumber, Column(start), Packed(symbol)});
            }
        }
        return tokens;
    }

private:
    char At(size_t ahead) const { return pos + ahead < src.size() ? src[pos + ahead] : '\0'; }

    int Column(size_t at) const { return static_cast<int>(at - lineStart) + 1; }

    // "\n", "\r", "\r\n" and "\n\r" each end one line, as in Lua.
    void NewLine() {
        const char first = src[pos++];
        if (pos < src.size() && (src[pos] == '\n' || src[pos] == '\r') && src[pos] != first) {
            ++pos;
        }
        ++lineNumber;
        lineStart = pos;
    }

    // The level of a long bracket "[==[" opening at `at`, or -1.
    int LongLevel(size_t at) const {
        size_t p = at + 1;
        int level = 0;
        while (p < src.size() && src[p] == '=') {
            ++level;
            ++p;
        }
        return p < src.size() && src[p] == '[' ? level : -1;
    }

    // From the opening bracket to just after the closing one of that level.
    void SkipLong(int level) {
        pos += static_cast<size_t>(level) + 2;
        while (pos < src.size()) {
            const char c = src[pos];
            if (c == '\n' || c == '\r') {
                NewLine();
            } else if (c == ']') {
                size_t p = pos + 1;
                int equals = 0;
                while (p < src.size() && src[p] == '=') {
                    ++equals;
                    ++p;
                }
                if (equals == level && p < src.size() && src[p] == ']') {
                    pos = p + 1;
                    return;
                }
                ++pos;
            } else {
                ++pos;
            }
        }
    }

    void SkipQuoted(char quote) {
        ++pos;
        while (pos < src.size()) {
            const char c = src[pos];
            if (c == quote) {
                ++pos;
                return;
            }
            if (c == '\n' || c == '\r') return;  // unfinished: not in a compiled file
            if (c == '\\') {
                ++pos;
                if (pos < src.size() && (src[pos] == '\n' || src[pos] == '\r')) {
                    NewLine();
                } else if (pos < src.size()) {
                    ++pos;
                }
            } else {
                ++pos;
            }
        }
    }

    // Lua 5.1's numeral: digits and dots, an exponent sign, then any letters
    // and digits (which covers hexadecimal).
    void SkipNumber() {
        while (pos < src.size() && (IsDigit(src[pos]) || src[pos] == '.')) {
            ++pos;
        }
        if (pos < src.size() && (src[pos] == 'e' || src[pos] == 'E')) {
            ++pos;
            if (pos < src.size() && (src[pos] == '+' || src[pos] == '-')) ++pos;
        }
        while (pos < src.size() && IsNameChar(src[pos]))
            ++pos;
    }

    std::string_view src;
    size_t pos = 0;
    size_t lineStart = 0;
    int lineNumber = 1;
};

// ---- token structure ------------------------------------------------------------

// The tokens of a script with what both passes need: the partner of every
// bracket, the innermost container of every token ('(', '[', '{', 'B' for a
// block, 0 at the top), and the tokens that name a function in a function
// statement (never calls).
struct Script {
    std::vector<Token> t;
    std::vector<int> partner;
    std::vector<char> container;
    std::vector<bool> definition;

    explicit Script(std::string_view source) : t(Lexer(source).Run()) {
        const size_t n = t.size();
        partner.assign(n, -1);
        container.assign(n, 0);
        definition.assign(n, false);
        std::vector<std::pair<char, int>> open;
        for (size_t i = 0; i < n; ++i) {
            const int at = static_cast<int>(i);
            container[i] = open.empty() ? 0 : open.back().first;
            const Token& token = t[i];
            if (token.kind == Kind::kSymbol) {
                switch (token.code) {
                    case Packed("("):
                    case Packed("["):
                    case Packed("{"):
                        open.emplace_back(token.text[0], at);
                        break;
                    case Packed(")"):
                    case Packed("]"):
                    case Packed("}"):
                        if (!open.empty() && open.back().first != 'B') {
                            partner[i] = open.back().second;
                            partner[static_cast<size_t>(open.back().second)] = at;
                            open.pop_back();
                        }
                        break;
                    default:
                        break;
                }
            } else if (token.kind == Kind::kKeyword) {
                switch (token.code) {
                    case Packed("function"):
                    case Packed("if"):
                    case Packed("do"):
                    case Packed("repeat"):
                        open.emplace_back('B', at);
                        break;
                    case Packed("end"):
                    case Packed("until"):
                        if (!open.empty() && open.back().first == 'B') open.pop_back();
                        break;
                    default:
                        break;
                }
            }
        }
        for (int i = 0; i < Size(); ++i) {
            if (!Key(i, "function") || !Name(i + 1)) continue;
            int j = i + 1;
            definition[static_cast<size_t>(j)] = true;
            while ((Sym(j + 1, ".") || Sym(j + 1, ":")) && Name(j + 2)) {
                definition[static_cast<size_t>(j + 1)] = true;
                definition[static_cast<size_t>(j + 2)] = true;
                j += 2;
            }
        }
    }

    int Size() const { return static_cast<int>(t.size()); }
    bool In(int i) const { return i >= 0 && i < Size(); }
    bool Sym(int i, Lexeme s) const {
        return In(i) && t[static_cast<size_t>(i)].kind == Kind::kSymbol &&
               t[static_cast<size_t>(i)].code == s.code;
    }
    bool Key(int i, Lexeme s) const {
        return In(i) && t[static_cast<size_t>(i)].kind == Kind::kKeyword &&
               t[static_cast<size_t>(i)].code == s.code;
    }
    bool Name(int i) const { return In(i) && t[static_cast<size_t>(i)].kind == Kind::kName; }
    bool Str(int i) const { return In(i) && t[static_cast<size_t>(i)].kind == Kind::kString; }
    std::string Text(int i) const { return std::string(View(i)); }
    std::string_view View(int i) const {
        return In(i) ? t[static_cast<size_t>(i)].text : std::string_view();
    }
    int Partner(int i) const { return In(i) ? partner[static_cast<size_t>(i)] : -1; }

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
    std::string IdentifierString(int i) const {
        if (!Str(i)) return "";
        const std::string_view text = t[static_cast<size_t>(i)].text;
        if (text.size() < 3 || (text[0] != '"' && text[0] != '\'')) return "";
        const std::string_view inner = text.substr(1, text.size() - 2);
        if (!IsNameStart(inner[0])) return "";
        for (char c : inner) {
            if (!IsNameChar(c)) return "";
        }
        return IsKeyword(inner) ? "" : std::string(inner);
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

constexpr std::string_view kDynamicGlobals[] = {"setfenv", "getfenv", "loadstring", "loadfile",
                                                "dofile",  "require", "load"};

// The targets of the assignment whose "=" is at `at` (statement level):
// their names, and whether the statement is a local or for declaration.
std::vector<std::string> AssignmentTargets(const Script& s, int at, bool& declared) {
    std::vector<std::string> names;
    int j = at - 1;
    while (j >= 0) {
        if (s.Name(j)) {
            names.push_back(s.Text(j));
        } else if (s.Sym(j, "]")) {
            if (s.Sym(j - 2, "[")) {
                const std::string key = s.IdentifierString(j - 1);
                if (!key.empty()) names.push_back(key);
            }
            j = s.Partner(j);
            if (j < 0) break;
        } else if (!s.Sym(j, ",") && !s.Sym(j, ".") && !s.Sym(j, ":")) {
            break;
        }
        --j;
    }
    declared = s.Key(j, "local") || s.Key(j, "for");
    return names;
}

}  // namespace

void ScriptDefinitions::Merge(const ScriptDefinitions& other) {
    globals.insert(other.globals.begin(), other.globals.end());
    fields.insert(other.fields.begin(), other.fields.end());
    dynamicGlobals = dynamicGlobals || other.dynamicGlobals;
}

namespace {

ScriptDefinitions DefinitionsOf(const Script& s) {
    ScriptDefinitions defs;
    for (int i = 0; i < s.Size(); ++i) {
        const bool afterDot = s.Sym(i - 1, ".") || s.Sym(i - 1, ":");
        if (s.Key(i, "function") && s.Name(i + 1)) {
            // function a.b:c(): a is read, b and c are fields; function f(): f
            // is a global unless the statement is local.
            int j = i + 1;
            if (!s.Sym(j + 1, ".") && !s.Sym(j + 1, ":") && !s.Key(i - 1, "local")) {
                defs.globals.insert(s.Text(j));
            }
            while ((s.Sym(j + 1, ".") || s.Sym(j + 1, ":")) && s.Name(j + 2)) {
                defs.fields.insert(s.Text(j + 2));
                j += 2;
            }
        } else if (s.Sym(i, "=")) {
            bool declared = false;
            const std::vector<std::string> names = AssignmentTargets(s, i, declared);
            if (s.container[static_cast<size_t>(i)] == '{') {
                // A table constructor's key: only the name right before "=".
                if (s.Name(i - 1)) defs.fields.insert(s.Text(i - 1));
                if (s.Sym(i - 1, "]") && s.Sym(i - 3, "[")) {
                    const std::string key = s.IdentifierString(i - 2);
                    if (!key.empty()) defs.fields.insert(key);
                }
            } else if (!declared) {
                // Over-generous on purpose: every name of the target list
                // counts as both (a.b, c = ... makes field b and global c).
                for (const std::string& name : names) {
                    defs.globals.insert(name);
                    defs.fields.insert(name);
                }
            }
        } else if (s.Name(i) && !afterDot && s.View(i) == "_G") {
            if (s.Sym(i + 1, ".") && s.Name(i + 2)) {
                defs.globals.insert(s.Text(i + 2));
            } else if (s.Sym(i + 1, "[")) {
                const std::string key = s.IdentifierString(i + 2);
                if (!key.empty() && s.Sym(i + 3, "]")) {
                    defs.globals.insert(key);
                } else {
                    defs.dynamicGlobals = true;
                }
            }
        } else if (s.Name(i) && !afterDot &&
                   (s.View(i) == "rawset" || s.View(i) == "setmetatable") && s.Sym(i + 1, "(") &&
                   s.Name(i + 2) && s.View(i + 2) == "_G") {
            const std::string key = s.IdentifierString(i + 4);
            if (s.View(i) == "rawset" && s.Sym(i + 3, ",") && !key.empty()) {
                defs.globals.insert(key);
            } else {
                defs.dynamicGlobals = true;
            }
        } else if (s.Name(i) && !afterDot) {
            // Those names have 4 to 10 letters, the first from d to s.
            const std::string_view name = s.View(i);
            if (name.size() >= 4 && name.size() <= 10 && name[0] >= 'd' && name[0] <= 's') {
                for (std::string_view dynamic : kDynamicGlobals) {
                    if (name == dynamic) defs.dynamicGlobals = true;
                }
            }
        }
    }
    return defs;
}

}  // namespace

ScriptDefinitions CollectDefinitions(std::string_view source) {
    return DefinitionsOf(Script(source));
}

// ---- the checks -------------------------------------------------------------------

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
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
};

// The checks of one file's calls as far as the file alone decides them: a
// call the checks flag unless some script of the folder defines its name
// becomes a pending call (ResolveCalls decides).
class CallChecker {
public:
    CallChecker(const Script& script, const std::string& file, const ApiModel& api)
        : s(script), file(file), api(api) {}

    std::vector<PendingCall> Run() {
        CollectLocals();
        // Twice, so that a name assigned from another client object later in
        // the file is known on the second pass (which finds nothing new when
        // the first found nothing).
        CollectClientObjects();
        if (!clientObjects.empty()) CollectClientObjects();
        for (int i = 0; i < s.Size(); ++i) {
            if (s.Sym(i, ":") && !s.definition[static_cast<size_t>(i)] && s.Name(i + 1) &&
                s.CallArgs(i + 2)) {
                CheckMethod(i);
            } else if (s.Name(i) && !s.definition[static_cast<size_t>(i)] && s.CallArgs(i + 1) &&
                       !s.Sym(i - 1, ".") && !s.Sym(i - 1, ":")) {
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
        locals.insert("self");  // the hidden parameter of every method
        for (int i = 0; i < s.Size(); ++i) {
            if (s.Key(i, "local") || s.Key(i, "for")) {
                int j = i + 1;
                if (s.Key(j, "function")) ++j;
                while (s.Name(j)) {
                    locals.insert(s.View(j));
                    if (!s.Sym(j + 1, ",")) break;
                    j += 2;
                }
            } else if (s.Key(i, "function")) {
                int j = i + 1;
                while (s.Name(j) || s.Sym(j, ".") || s.Sym(j, ":"))
                    ++j;
                const int close = s.Sym(j, "(") ? s.Partner(j) : -1;
                for (int k = j + 1; k < close; ++k) {
                    if (s.Name(k)) locals.insert(s.View(k));
                }
            }
        }
    }

    // Names assigned from an expression that reaches a client object (a
    // client hook's result, a global the client registers).
    void CollectClientObjects() {
        for (int i = 0; i < s.Size(); ++i) {
            if (!s.Sym(i, "=") || s.container[static_cast<size_t>(i)] == '{') continue;
            if (!ChainReachesClient(i + 1)) continue;
            bool declared = false;
            for (const std::string& name : AssignmentTargets(s, i, declared))
                clientObjects.insert(name);
        }
    }

    const NameInfo& Info(std::string_view name) {
        auto [it, fresh] = names.try_emplace(name);
        if (fresh) {
            const std::string key(name);
            NameInfo& info = it->second;
            info.bound = api.boundMethods.count(key) != 0;
            info.library = api.libraryMethods.count(key) != 0;
            info.method = api.methods.count(key) != 0;
            info.global = api.globals.count(key) != 0;
            info.clientGlobal = api.clientGlobals.count(key) != 0;
            info.clientResult = api.clientResults.count(key) != 0;
        }
        return it->second;
    }

    bool IsClientRoot(std::string_view name) {
        return Info(name).clientGlobal ||
               (!clientObjects.empty() && clientObjects.count(std::string(name)) != 0);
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
        const Token& token = s.t[static_cast<size_t>(at)];
        pending.push_back({{file, token.line, token.column, code, std::move(message)},
                           std::string(token.text),
                           method});
    }

    // A method the scripts define themselves is never flagged (ResolveCalls).
    void CheckMethod(int colon) {
        const int at = colon + 1;
        const std::string_view name = s.View(at);
        const NameInfo& info = Info(name);
        if (info.bound) {
            // A name strings or files also have might be called on either.
            if (info.library) return;
            const ArgCount args = CountArgs(s, colon + 2);
            if (args.open) return;
            auto found = api.methodCounts.find(std::string(name));
            if (found == api.methodCounts.end()) return;
            const std::vector<ArgCounts>& accepted = found->second;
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
        auto found = api.globalCounts.find(std::string(name));
        if (found == api.globalCounts.end()) return;
        const ArgCount args = CountArgs(s, at + 1);
        if (args.open || Accepts(found->second, args.count)) return;
        Pend(at, false, "W802",
             fmt::format("function '{}' takes {}; this call passes {}", name,
                         DescribeRange(found->second, true), args.count));
    }

    const Script& s;
    const std::string& file;
    const ApiModel& api;
    std::unordered_map<std::string_view, NameInfo> names;
    std::unordered_set<std::string_view> locals;
    std::set<std::string> clientObjects;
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

ScriptCheck CheckScript(std::string_view source, const std::string& file, const ApiModel& api,
                        bool checkCalls) {
    const Script s(source);
    ScriptCheck check;
    check.definitions = DefinitionsOf(s);
    if (checkCalls) check.calls = CallChecker(s, file, api).Run();
    return check;
}

std::vector<CheckFinding> ResolveCalls(const std::vector<PendingCall>& calls, const ApiModel& api,
                                       const ScriptDefinitions& folder) {
    std::vector<CheckFinding> findings;
    for (const PendingCall& call : calls) {
        const std::string& name = call.name;
        CheckFinding finding = call.finding;
        if (call.method) {
            if (folder.fields.count(name) != 0) continue;  // the scripts' own method
            if (finding.code == "W801") {
                const std::string closest = ClosestName(name, {&api.methods, &folder.fields});
                finding.message =
                    closest.empty()
                        ? fmt::format("unknown method '{}': no bound class has it", name)
                        : fmt::format("unknown method '{}'; did you mean {}?", name, closest);
            }
        } else {
            if (folder.globals.count(name) != 0) continue;  // the scripts' own function
            if (finding.code == "W113") {
                if (folder.dynamicGlobals) continue;
                const std::string closest =
                    ClosestName(name, {&api.globals, &folder.globals, &api.clientGlobals});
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
    const std::string lower = Lower(name);
    // Close enough: about one edit in four letters (none for a name of one
    // or two letters, where any other short name would do).
    const size_t limit = (name.size() + 1) / 4;
    std::string best;
    size_t bestDistance = limit + 1;
    size_t bestExact = 0;
    // The closest over all the sets, ties going to the first name in sorted
    // order, as if the sets were one.
    for (const std::set<std::string>* candidates : candidateSets) {
        for (const std::string& candidate : *candidates) {
            if (candidate == name) continue;
            // Lengths that differ by more than the limit are more edits apart.
            const size_t longer = std::max(candidate.size(), name.size());
            if (longer - std::min(candidate.size(), name.size()) > limit) continue;
            const size_t distance = EditDistance(lower, Lower(candidate));
            if (distance > limit) continue;
            const size_t exact = EditDistance(name, candidate);
            if (distance < bestDistance || (distance == bestDistance && exact < bestExact) ||
                (distance == bestDistance && exact == bestExact && candidate < best)) {
                best = candidate;
                bestDistance = distance;
                bestExact = exact;
            }
        }
    }
    return best;
}

}  // namespace player
