// The matcher follows Lua 5.1's pattern language item by item (its results,
// captures and error messages are the same), with two additions: a limit on
// its recursion and a step meter. Everything it keeps is plain data on the C
// stack, so a Lua error (a C++ exception in this build) raised in the middle
// of a match, by a malformed pattern, a charge or a replacement function,
// unwinds it without leaking anything.
#include "script_host/PatternMatcher.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>

namespace sandbox {
namespace {

constexpr int kMaxDepth = 200;  // nested match calls, as later Lua versions allow
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Results of string.rep longer than this are refused: Lua 5.1's string
// functions read counts and positions as int in places, and no script needs
// a string of 2 GiB.
constexpr size_t kMaxStringSize = std::numeric_limits<int>::max();
// Bytes copied, scanned or compared that count as one step.
constexpr uint64_t kBytesPerStep = 16;

int Byte(char c) {
    return static_cast<unsigned char>(c);
}

// Counts the steps of one call and hands them to the charge every
// kStepsPerCharge steps.
class StepMeter {
public:
    StepMeter(lua_State* L, const StepCharge* charge) : L(L), charge(charge) {}

    void Step() {
        if (++done >= kStepsPerCharge) Pay();
    }
    void Steps(uint64_t steps) {
        done += steps;
        if (done >= kStepsPerCharge) Pay();
    }
    void Bytes(size_t bytes) { Steps(bytes / kBytesPerStep); }

private:
    void Pay() {
        const uint64_t steps = done;
        done = 0;
        if (charge != nullptr) charge->charge(L, charge->data, steps);
    }

    lua_State* L;
    const StepCharge* charge;
    uint64_t done = 0;
};

const StepCharge* ChargeOf(lua_State* L, int upvalue) {
    return static_cast<const StepCharge*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
}

// ---- character classes ---------------------------------------------------------

bool MatchClass(int c, int cl) {
    bool res;
    switch (std::tolower(cl)) {
        case 'a':
            res = std::isalpha(c) != 0;
            break;
        case 'c':
            res = std::iscntrl(c) != 0;
            break;
        case 'd':
            res = std::isdigit(c) != 0;
            break;
        case 'l':
            res = std::islower(c) != 0;
            break;
        case 'p':
            res = std::ispunct(c) != 0;
            break;
        case 's':
            res = std::isspace(c) != 0;
            break;
        case 'u':
            res = std::isupper(c) != 0;
            break;
        case 'w':
            res = std::isalnum(c) != 0;
            break;
        case 'x':
            res = std::isxdigit(c) != 0;
            break;
        case 'z':
            res = c == 0;
            break;
        default:
            return cl == c;
    }
    return std::islower(cl) ? res : !res;
}

// p points at the set's '[', last at its closing ']'.
bool MatchSet(int c, const char* p, const char* last) {
    bool found = true;
    if (p[1] == '^') {
        found = false;
        ++p;
    }
    while (++p < last) {
        if (*p == kEscape) {
            ++p;
            if (MatchClass(c, Byte(*p))) return found;
        } else if (p[1] == '-' && p + 2 < last) {
            p += 2;
            if (Byte(p[-2]) <= c && c <= Byte(*p)) return found;
        } else if (Byte(*p) == c) {
            return found;
        }
    }
    return !found;
}

// Does the single-character item [p, ep) match c?
bool SingleMatch(int c, const char* p, const char* ep) {
    switch (*p) {
        case '.':
            return true;
        case kEscape:
            return MatchClass(c, Byte(p[1]));
        case '[':
            return MatchSet(c, p, ep - 1);
        default:
            return Byte(*p) == c;
    }
}

// The steps of testing one character against the item [p, ep): a set is
// read whole each time.
uint64_t ItemCost(const char* p, const char* ep) {
    return 1 + static_cast<uint64_t>(ep - p) / kBytesPerStep;
}

// ---- the matcher ---------------------------------------------------------------

struct Capture {
    const char* init;
    ptrdiff_t len;  // or kUnfinished, kPosition
};

class Matcher {
public:
    Matcher(lua_State* L, const char* subject, size_t length, const StepCharge* charge)
        : L(L), srcInit(subject), srcEnd(subject + length), meter(L, charge) {}

    // Before each start position.
    void Reset() {
        level = 0;
        depthLeft = kMaxDepth;
        meter.Step();
    }

    const char* Match(const char* s, const char* p) {
        if (--depthLeft == 0) luaL_error(L, "pattern too complex");
        s = MatchHere(s, p);
        ++depthLeft;
        return s;
    }

    void PushCapture(int i, const char* s, const char* e);
    int PushCaptures(const char* s, const char* e);

    lua_State* const L;
    const char* const srcInit;
    const char* const srcEnd;
    StepMeter meter;

private:
    const char* MatchHere(const char* s, const char* p);
    const char* ItemEnd(const char* p);
    const char* MatchBalance(const char* s, const char* p);
    const char* MatchFrontier(const char* s, const char* p, const char** next);
    const char* MaxExpand(const char* s, const char* p, const char* ep);
    const char* MinExpand(const char* s, const char* p, const char* ep);
    const char* StartCapture(const char* s, const char* p, ptrdiff_t what);
    const char* EndCapture(const char* s, const char* p);
    const char* MatchBackReference(const char* s, int digit);
    int CaptureToClose();

    int level = 0;  // captures opened, finished or not
    int depthLeft = kMaxDepth;
    Capture capture[LUA_MAXCAPTURES];
};

// The end of the single-character item at p (a character, a %-class or a set).
const char* Matcher::ItemEnd(const char* p) {
    const char* start = p;
    switch (*p++) {
        case kEscape:
            if (*p == '\0') luaL_error(L, "malformed pattern (ends with '%%')");
            return p + 1;
        case '[':
            if (*p == '^') ++p;
            do {  // up to the closing ']'; an escaped ']' does not close
                if (*p == '\0') luaL_error(L, "malformed pattern (missing ']')");
                if (*(p++) == kEscape && *p != '\0') ++p;
            } while (*p != ']');
            meter.Bytes(static_cast<size_t>(p - start));  // a set costs by its length
            return p + 1;
        default:
            return p;
    }
}

const char* Matcher::MatchBalance(const char* s, const char* p) {
    if (p[0] == '\0' || p[1] == '\0') luaL_error(L, "unbalanced pattern");
    if (s >= srcEnd || *s != *p) return nullptr;
    const char open = p[0];
    const char close = p[1];
    int depth = 1;
    while (++s < srcEnd) {
        meter.Step();
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

// p points past "%f"; sets *next past the set on success.
const char* Matcher::MatchFrontier(const char* s, const char* p, const char** next) {
    if (*p != '[') luaL_error(L, "missing '[' after '%%f' in pattern");
    const char* ep = ItemEnd(p);
    const int previous = s == srcInit ? 0 : Byte(s[-1]);
    // At the subject's end the byte read is Lua's terminating zero.
    if (MatchSet(previous, p, ep - 1) || !MatchSet(Byte(*s), p, ep - 1)) return nullptr;
    *next = ep;
    return s;
}

const char* Matcher::MaxExpand(const char* s, const char* p, const char* ep) {
    const uint64_t cost = ItemCost(p, ep);
    ptrdiff_t i = 0;
    while (s + i < srcEnd && SingleMatch(Byte(s[i]), p, ep)) {
        ++i;
        meter.Steps(cost);
    }
    for (; i >= 0; --i) {  // the longest run first, then one shorter each time
        const char* res = Match(s + i, ep + 1);
        if (res != nullptr) return res;
    }
    return nullptr;
}

const char* Matcher::MinExpand(const char* s, const char* p, const char* ep) {
    const uint64_t cost = ItemCost(p, ep);
    for (;;) {
        const char* res = Match(s, ep + 1);
        if (res != nullptr) return res;
        if (s < srcEnd && SingleMatch(Byte(*s), p, ep)) {
            meter.Steps(cost);
            ++s;
        } else {
            return nullptr;
        }
    }
}

const char* Matcher::StartCapture(const char* s, const char* p, ptrdiff_t what) {
    if (level >= LUA_MAXCAPTURES) luaL_error(L, "too many captures");
    capture[level].init = s;
    capture[level].len = what;
    ++level;
    const char* res = Match(s, p);
    if (res == nullptr) --level;
    return res;
}

int Matcher::CaptureToClose() {
    for (int l = level - 1; l >= 0; --l) {
        if (capture[l].len == kUnfinished) return l;
    }
    return luaL_error(L, "invalid pattern capture");
}

const char* Matcher::EndCapture(const char* s, const char* p) {
    const int l = CaptureToClose();
    capture[l].len = s - capture[l].init;
    const char* res = Match(s, p);
    if (res == nullptr) capture[l].len = kUnfinished;
    return res;
}

const char* Matcher::MatchBackReference(const char* s, int digit) {
    const int l = digit - '1';
    if (l < 0 || l >= level || capture[l].len == kUnfinished) {
        luaL_error(L, "invalid capture index");
    }
    // A position capture's length is negative: as an unsigned size it never
    // fits, as in Lua 5.1.
    const auto len = static_cast<size_t>(capture[l].len);
    if (static_cast<size_t>(srcEnd - s) < len) return nullptr;
    meter.Bytes(len);
    return std::memcmp(capture[l].init, s, len) == 0 ? s + len : nullptr;
}

// One match attempt of the pattern at p against the subject at s: the end of
// the match, or null. Items that need no backtracking loop here instead of
// recursing; each turn is a step.
const char* Matcher::MatchHere(const char* s, const char* p) {
    for (;;) {
        meter.Step();
        switch (*p) {
            case '(':
                if (p[1] == ')') return StartCapture(s, p + 2, kPosition);
                return StartCapture(s, p + 1, kUnfinished);
            case ')':
                return EndCapture(s, p + 1);
            case '\0':
                return s;
            case '$':
                if (p[1] == '\0') return s == srcEnd ? s : nullptr;
                break;
            case kEscape:
                if (p[1] == 'b') {
                    s = MatchBalance(s, p + 2);
                    if (s == nullptr) return nullptr;
                    p += 4;
                    continue;
                }
                if (p[1] == 'f') {
                    s = MatchFrontier(s, p + 2, &p);
                    if (s == nullptr) return nullptr;
                    continue;
                }
                if (std::isdigit(Byte(p[1]))) {
                    s = MatchBackReference(s, Byte(p[1]));
                    if (s == nullptr) return nullptr;
                    p += 2;
                    continue;
                }
                break;
            default:
                break;
        }
        const char* ep = ItemEnd(p);
        const bool m = s < srcEnd && SingleMatch(Byte(*s), p, ep);
        switch (*ep) {
            case '?':
                if (m) {
                    const char* res = Match(s + 1, ep + 1);
                    if (res != nullptr) return res;
                }
                p = ep + 1;
                continue;
            case '*':
                return MaxExpand(s, p, ep);
            case '+':
                return m ? MaxExpand(s + 1, p, ep) : nullptr;
            case '-':
                return MinExpand(s, p, ep);
            default:
                if (!m) return nullptr;
                ++s;
                p = ep;
                continue;
        }
    }
}

void Matcher::PushCapture(int i, const char* s, const char* e) {
    if (i >= level) {
        if (i != 0) luaL_error(L, "invalid capture index");
        lua_pushlstring(L, s, static_cast<size_t>(e - s));  // Stack: ..., whole match
        return;
    }
    const ptrdiff_t len = capture[i].len;
    if (len == kUnfinished) luaL_error(L, "unfinished capture");
    if (len == kPosition) {
        lua_pushinteger(L, capture[i].init - srcInit + 1);  // Stack: ..., position
    } else {
        lua_pushlstring(L, capture[i].init, static_cast<size_t>(len));  // Stack: ..., capture
    }
}

// Pushes the captures, or the whole match [s, e) when there are none and s
// is given; returns how many.
int Matcher::PushCaptures(const char* s, const char* e) {
    const int count = (level == 0 && s != nullptr) ? 1 : level;
    luaL_checkstack(L, count, "too many captures");
    for (int i = 0; i < count; ++i)
        PushCapture(i, s, e);
    return count;
}

// ---- start positions -----------------------------------------------------------

// When a pattern starts with a plain character that must match once (no '?',
// '*' or '-' after it), no start position holding another byte can match,
// and a match attempt there fails at its first item without reading the rest
// of the pattern. The searches jump over such positions with memchr.
struct FirstByte {
    bool known = false;
    char byte = 0;
};

FirstByte FirstByteOf(const char* p) {
    const char* next = p + 1;
    char byte = p[0];
    switch (p[0]) {
        case '\0':
        case '(':
        case ')':
        case '[':
        case '.':
            return {};
        case '$':
            if (p[1] == '\0') return {};
            break;
        case kEscape:
            if (p[1] == '\0' || std::isalnum(Byte(p[1]))) return {};
            byte = p[1];
            next = p + 2;
            break;
        default:
            break;
    }
    if (*next == '?' || *next == '*' || *next == '-') return {};
    return {true, byte};
}

// The first position from s that can start a match, or null when none can.
const char* NextStart(Matcher& ms, const FirstByte& first, const char* s) {
    if (!first.known || s >= ms.srcEnd) return first.known ? nullptr : s;
    const auto left = static_cast<size_t>(ms.srcEnd - s);
    const auto* found = static_cast<const char*>(std::memchr(s, first.byte, left));
    ms.meter.Bytes(static_cast<size_t>((found != nullptr ? found : ms.srcEnd) - s));
    return found;
}

// ---- find, match, gmatch -------------------------------------------------------

ptrdiff_t StartIndex(lua_Integer pos, size_t len) {
    if (pos < 0) pos += static_cast<lua_Integer>(len) + 1;
    ptrdiff_t init = (pos >= 0 ? pos : 0) - 1;
    if (init < 0) return 0;
    if (static_cast<size_t>(init) > len) return static_cast<ptrdiff_t>(len);
    return init;
}

// The first occurrence of needle in haystack, as Lua 5.1's plain find.
const char* PlainFind(StepMeter& meter, const char* haystack, size_t haystackLen,
                      const char* needle, size_t needleLen) {
    if (needleLen == 0) return haystack;
    if (needleLen > haystackLen) return nullptr;
    const size_t rest = needleLen - 1;  // memchr finds the first byte
    size_t left = haystackLen - rest;
    while (left > 0) {
        const auto* hit = static_cast<const char*>(std::memchr(haystack, needle[0], left));
        if (hit == nullptr) break;
        meter.Steps(1 + (static_cast<size_t>(hit - haystack) + rest) / kBytesPerStep);
        if (std::memcmp(hit + 1, needle + 1, rest) == 0) return hit;
        left -= static_cast<size_t>(hit + 1 - haystack);
        haystack = hit + 1;
    }
    return nullptr;
}

int FindPlain(lua_State* L, const char* s, size_t sLen, ptrdiff_t init, const char* p,
              size_t pLen) {
    StepMeter meter(L, ChargeOf(L, 1));
    const char* found = PlainFind(meter, s + init, sLen - static_cast<size_t>(init), p, pLen);
    if (found == nullptr) {
        lua_pushnil(L);  // Stack: ..., nil
        return 1;
    }
    lua_pushinteger(L, found - s + 1);                             // Stack: ..., start
    lua_pushinteger(L, found - s + static_cast<ptrdiff_t>(pLen));  // Stack: ..., start, end
    return 2;
}

int FindOrMatch(lua_State* L, bool find) {
    size_t sLen = 0;
    size_t pLen = 0;
    const char* s = luaL_checklstring(L, 1, &sLen);
    const char* p = luaL_checklstring(L, 2, &pLen);
    const ptrdiff_t init = StartIndex(luaL_optinteger(L, 3, 1), sLen);
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        return FindPlain(L, s, sLen, init, p, pLen);
    }
    const bool anchor = *p == '^';
    if (anchor) ++p;
    const FirstByte first = anchor ? FirstByte{} : FirstByteOf(p);
    Matcher ms(L, s, sLen, ChargeOf(L, 1));
    const char* start = s + init;
    do {
        start = NextStart(ms, first, start);
        if (start == nullptr) break;
        ms.Reset();
        const char* end = ms.Match(start, p);
        if (end == nullptr) continue;
        if (!find) return ms.PushCaptures(start, end);
        lua_pushinteger(L, start - s + 1);  // Stack: ..., start
        lua_pushinteger(L, end - s);        // Stack: ..., start, end
        return ms.PushCaptures(nullptr, nullptr) + 2;
    } while (start++ < ms.srcEnd && !anchor);
    lua_pushnil(L);  // Stack: ..., nil
    return 1;
}

int Find(lua_State* L) {
    return FindOrMatch(L, true);
}

int MatchFunction(lua_State* L) {
    return FindOrMatch(L, false);
}

// The iterator gmatch returns; upvalues: subject, pattern, next position,
// charge.
int GmatchStep(lua_State* L) {
    size_t sLen = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &sLen);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    Matcher ms(L, s, sLen, ChargeOf(L, 4));
    const FirstByte first = FirstByteOf(p);
    for (const char* start = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
         start <= ms.srcEnd; ++start) {
        start = NextStart(ms, first, start);
        if (start == nullptr) break;
        ms.Reset();
        const char* end = ms.Match(start, p);
        if (end == nullptr) continue;
        lua_Integer next = end - s;
        if (end == start) ++next;             // an empty match moves on by one
        lua_pushinteger(L, next);             // Stack: next
        lua_replace(L, lua_upvalueindex(3));  // Stack: (empty)
        return ms.PushCaptures(start, end);
    }
    return 0;
}

int Gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);                  // Stack: s, p, 0
    lua_pushvalue(L, lua_upvalueindex(1));  // Stack: s, p, 0, charge
    lua_pushcclosure(L, GmatchStep, 4);     // Stack: iterator
    return 1;
}

// ---- gsub ----------------------------------------------------------------------

// Adds the replacement string (argument 3) for the match [s, e).
void AddReplacementString(Matcher& ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t len = 0;
    const char* text = lua_tolstring(ms.L, 3, &len);
    const char* end = text + len;
    ms.meter.Bytes(len);
    while (text < end) {
        const auto* escape =
            static_cast<const char*>(std::memchr(text, kEscape, static_cast<size_t>(end - text)));
        if (escape == nullptr) escape = end;
        luaL_addlstring(b, text, static_cast<size_t>(escape - text));
        if (escape == end) return;
        // Lua's strings end in a zero byte, which a final '%' reads.
        const char c = escape[1];
        text = escape + 2;
        if (!std::isdigit(Byte(c))) {
            luaL_addchar(b, c);
        } else if (c == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            ms.PushCapture(c - '1', s, e);  // Stack: ..., buffer, capture
            luaL_addvalue(b);
        }
    }
}

void AddReplacement(Matcher& ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms.L;
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING:
            AddReplacementString(ms, b, s, e);
            return;
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);                  // Stack: ..., buffer, f
            const int n = ms.PushCaptures(s, e);  // Stack: ..., buffer, f, captures
            lua_call(L, n, 1);                    // Stack: ..., buffer, value
            break;
        }
        default:                      // a table
            ms.PushCapture(0, s, e);  // Stack: ..., buffer, key
            lua_gettable(L, 3);       // Stack: ..., buffer, value
            break;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);                                      // Stack: ..., buffer
        lua_pushlstring(L, s, static_cast<size_t>(e - s));  // Stack: ..., buffer, match
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);  // Stack: ..., buffer
}

int Gsub(lua_State* L) {
    size_t sLen = 0;
    const char* src = luaL_checklstring(L, 1, &sLen);
    const char* p = luaL_checkstring(L, 2);
    const int replacementType = lua_type(L, 3);
    const int maxCount = luaL_optint(L, 4, static_cast<lua_Integer>(sLen + 1));
    const bool anchor = *p == '^';
    if (anchor) ++p;
    luaL_argcheck(L,
                  replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                      replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    const FirstByte first = anchor ? FirstByte{} : FirstByteOf(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    Matcher ms(L, src, sLen, ChargeOf(L, 1));
    const char* kept = src;  // the subject from here to src is copied as it is
    int count = 0;
    while (count < maxCount) {
        const char* start = NextStart(ms, first, src);
        if (start == nullptr) break;
        src = start;
        ms.Reset();
        const char* e = ms.Match(src, p);
        if (e != nullptr) {
            ++count;
            luaL_addlstring(&b, kept, static_cast<size_t>(src - kept));
            AddReplacement(ms, &b, src, e);
            kept = src;
        }
        if (e != nullptr && e > src) {
            src = kept = e;
        } else if (src < ms.srcEnd) {
            ++src;
        } else {
            break;
        }
        if (anchor) break;
    }
    luaL_addlstring(&b, kept, static_cast<size_t>(ms.srcEnd - kept));
    luaL_pushresult(&b);        // Stack: ..., result
    lua_pushinteger(L, count);  // Stack: ..., result, count
    return 2;
}

// ---- rep -----------------------------------------------------------------------

// Fills out[0, total) with copies of the len bytes at s, doubling what is
// already there.
void FillRepeated(char* out, size_t total, const char* s, size_t len) {
    std::memcpy(out, s, len);
    size_t filled = len;
    while (filled < total) {
        const size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(out + filled, out, chunk);
        filled += chunk;
    }
}

int Rep(lua_State* L) {
    size_t len = 0;
    const char* s = luaL_checklstring(L, 1, &len);
    const int n = luaL_checkint(L, 2);
    if (n <= 0 || len == 0) {
        lua_pushliteral(L, "");  // Stack: ..., ""
        return 1;
    }
    const auto count = static_cast<size_t>(n);
    if (len > kMaxStringSize / count) luaL_error(L, "resulting string too large");
    const size_t total = len * count;
    // Charged before the work, so a budget refuses a huge result before its
    // allocation.
    StepMeter meter(L, ChargeOf(L, 1));
    meter.Bytes(total);
    char local[LUAL_BUFFERSIZE];
    char* out = local;
    if (total > sizeof local) {
        // Scratch space from Lua's allocator, so a memory limit sees it.
        out = static_cast<char*>(lua_newuserdata(L, total));  // Stack: ..., scratch
    }
    FillRepeated(out, total, s, len);
    lua_pushlstring(L, out, total);  // Stack: ..., [scratch], result
    return 1;
}

// ---- table.insert, table.remove ------------------------------------------------

int TableLength(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, 1));
}

int Insert(lua_State* L) {
    int end = TableLength(L) + 1;  // the first empty slot
    int pos = end;
    switch (lua_gettop(L)) {
        case 2:
            break;
        case 3: {
            pos = luaL_checkint(L, 2);
            luaL_argcheck(L, pos >= 1, 2, "position out of bounds");
            if (pos > end) end = pos;  // past the end: only t[pos] is set, as in Lua 5.1
            StepMeter meter(L, ChargeOf(L, 1));
            for (int i = end; i > pos; --i) {
                meter.Step();
                lua_rawgeti(L, 1, i - 1);  // Stack: t, pos, v, t[i-1]
                lua_rawseti(L, 1, i);      // Stack: t, pos, v
            }
            break;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);  // Stack: t, [pos]
    return 0;
}

int Remove(lua_State* L) {
    const int end = TableLength(L);
    int pos = luaL_optint(L, 2, end);
    if (pos < 1 || pos > end) return 0;  // nothing there to remove, as in Lua 5.1
    lua_rawgeti(L, 1, pos);              // Stack: t, [pos], t[pos]
    StepMeter meter(L, ChargeOf(L, 1));
    for (; pos < end; ++pos) {
        meter.Step();
        lua_rawgeti(L, 1, pos + 1);  // Stack: t, [pos], removed, t[pos+1]
        lua_rawseti(L, 1, pos);      // Stack: t, [pos], removed
    }
    lua_pushnil(L);          // Stack: t, [pos], removed, nil
    lua_rawseti(L, 1, end);  // Stack: t, [pos], removed
    return 1;
}

// ---- installing ----------------------------------------------------------------

int AbsoluteIndex(lua_State* L, int index) {
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

void SetCharged(lua_State* L, int lib, const char* name, lua_CFunction f,
                const StepCharge* charge) {
    lua_pushlightuserdata(L, const_cast<StepCharge*>(charge));  // Stack: ..., charge
    lua_pushcclosure(L, f, 1);                                  // Stack: ..., f
    lua_setfield(L, lib, name);                                 // Stack: ...
}

}  // namespace

void InstallSafeStringFunctions(lua_State* L, int stringLib, const StepCharge* charge) {
    stringLib = AbsoluteIndex(L, stringLib);
    // Lua 5.1 keeps gfind as another name of gmatch (or as a function that
    // says it was renamed, which is left alone).
    lua_getfield(L, stringLib, "gmatch");  // Stack: ..., gmatch
    lua_getfield(L, stringLib, "gfind");   // Stack: ..., gmatch, gfind
    const bool gfindIsGmatch = !lua_isnil(L, -1) && lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);  // Stack: ...
    SetCharged(L, stringLib, "find", Find, charge);
    SetCharged(L, stringLib, "match", MatchFunction, charge);
    SetCharged(L, stringLib, "gmatch", Gmatch, charge);
    SetCharged(L, stringLib, "gsub", Gsub, charge);
    SetCharged(L, stringLib, "rep", Rep, charge);
    if (gfindIsGmatch) {
        lua_getfield(L, stringLib, "gmatch");  // Stack: ..., gmatch
        lua_setfield(L, stringLib, "gfind");   // Stack: ...
    }
}

void InstallSafeTableFunctions(lua_State* L, int tableLib, const StepCharge* charge) {
    tableLib = AbsoluteIndex(L, tableLib);
    SetCharged(L, tableLib, "insert", Insert, charge);
    SetCharged(L, tableLib, "remove", Remove, charge);
}

}  // namespace sandbox
