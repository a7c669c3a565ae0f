#include "tools/scene_player/CaseFile.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <system_error>

#include "tools/scene_player/CappedState.h"
#include "tools/scene_player/GameFolder.h"

namespace player {

namespace fs = std::filesystem;

namespace {

// A case file is a few lines of data: this much memory and this many Lua
// instructions are far more than it needs.
constexpr size_t kMemoryLimit = 16u << 20;
constexpr long kInstructionLimit = 10'000'000;

// Options the test verb sets itself for every run.
constexpr const char* kOwnedOptions[] = {"--game", "--trace", "--storyboard", "--every"};

// The budget is checked in steps of kHookEvery: the 1000th call reaches 10'000'000, which is still
// allowed, and the 1001st counts 10'010'000 and raises the error. If the file does not catch it,
// the error unwinds to lua_cpcall in ReadCaseFile, which puts the file's name in front.
void CountInstructions(lua_State* L, lua_Debug*) {
    if (CountedPastLimit(L)) {
        luaL_error(L, "the case file runs too long (an endless loop?)");
    }
}

const char* TypeName(lua_State* L, int index) {
    return lua_typename(L, lua_type(L, index));
}

// Reads the returned table with raw access only, so no metamethod of the
// file's runs here.
class CaseReader {
public:
    explicit CaseReader(lua_State* L) : L(L) {}

    // Checks all keys first, so a misspelt field is reported before a missing or mistyped one,
    // then reads field by field and stops at the first failure. A failure can leave `out` partly
    // filled and values on the Lua stack, so the caller has to discard both. `index` must be an
    // absolute stack index, because values are pushed while it is in use.
    bool Read(int index, TestCase& out) {
        if (lua_type(L, index) != LUA_TTABLE) {
            return Fail(
                std::string("the file must return a table {scene = ..., ...}, it returned ") +
                TypeName(L, index));
        }
        static const std::initializer_list<const char*> known = {
            "scene",  "game",   "world",    "key_file", "args",
            "golden", "status", "contains", "excludes", "ignore"};
        lua_pushnil(L);  // Stack: table, ..., key
        while (lua_next(L, index) != 0) {
            lua_pop(L, 1);  // Stack: table, ..., key
            // The type is tested before lua_tostring is used: on a number key that call would
            // change the key to a string in place, and lua_next could no longer find its position
            // in the table.
            if (lua_type(L, -1) != LUA_TSTRING) {
                return Fail(std::string("unexpected ") + TypeName(L, -1) +
                            " key (the fields are named)");
            }
            const std::string key = lua_tostring(L, -1);
            if (std::none_of(known.begin(), known.end(),
                             [&](const char* name) { return key == name; })) {
                std::string list;
                for (const char* name : known)
                    list += list.empty() ? name : std::string(", ") + name;
                return Fail("unknown field '" + key + "' (known: " + list + ")");
            }
        }
        bool present = false;
        if (!Text(index, "scene", out.scene, present)) return false;
        if (!present || out.scene.empty())
            return Fail("scene: required (the scene script, as the client names it)");
        // Kept as text, because the folder is relative to the case file and only ReadCaseFile
        // knows where that is. Without the field the default "." stands, which is the case file's
        // own folder.
        std::string game;
        if (!Text(index, "game", game, present)) return false;
        if (present) gameText = game;
        if (!Text(index, "world", out.world, present)) return false;
        if (!Text(index, "key_file", out.keyFile, present)) return false;
        if (!Texts(index, "args", out.args)) return false;
        // Both spellings of an owned option are refused, "--game" as a word of its own and
        // "--game=x". The '=' in the prefix test lets a longer name that merely starts the same
        // way, such as "--games", pass.
        for (const std::string& arg : out.args) {
            for (const char* owned : kOwnedOptions) {
                if (arg == owned || arg.rfind(std::string(owned) + "=", 0) == 0) {
                    return Fail(std::string("args: ") + owned +
                                " is set by the test verb (use the case's fields)");
                }
            }
        }
        if (!Golden(index, out.golden)) return false;
        if (!Status(index, out.status)) return false;
        if (!Texts(index, "contains", out.contains)) return false;
        if (!Texts(index, "excludes", out.excludes)) return false;
        if (!Texts(index, "ignore", out.ignore)) return false;
        return true;
    }

    std::string error;
    std::string gameText = ".";

private:
    bool Fail(const std::string& what) {
        if (error.empty()) error = what;
        return false;
    }

    // Pushes t[name]; true when it is not nil (else nothing stays pushed).
    bool PushField(int table, const char* name) {
        // The raw lookup comes after a push, so `table` must be an absolute index; a negative one
        // would now point at a different value.
        lua_pushstring(L, name);
        lua_rawget(L, table);  // Stack: ..., value
        if (!lua_isnil(L, -1)) return true;
        lua_pop(L, 1);
        return false;
    }

    // An absent field succeeds with `present` false and leaves `out` as it was, which is how
    // defaults survive. A number is refused rather than converted.
    bool Text(int table, const char* name, std::string& out, bool& present) {
        present = PushField(table, name);
        if (!present) return true;
        if (lua_type(L, -1) != LUA_TSTRING) {
            // Copied before the pop, since afterwards index -1 no longer refers to the offending
            // value.
            const std::string type = TypeName(L, -1);
            lua_pop(L, 1);
            return Fail(std::string(name) + ": expected a string, got " + type);
        }
        size_t length = 0;
        // The length is taken along so that a zero byte inside the string does not cut it, and the
        // copy is made while the value is still on the stack, where Lua keeps it alive.
        const char* text = lua_tolstring(L, -1, &length);
        out.assign(text, length);
        lua_pop(L, 1);
        return true;
    }

    // A list of strings, or one string standing for a list of one.
    bool Texts(int table, const char* name, std::vector<std::string>& out) {
        if (!PushField(table, name)) return true;
        const int list = lua_gettop(L);  // Stack: ..., value
        bool ok = true;
        if (lua_type(L, list) == LUA_TSTRING) {
            out.emplace_back(lua_tostring(L, list));
        } else if (lua_type(L, list) != LUA_TTABLE) {
            ok = Fail(std::string(name) + ": expected a list of strings {\"...\", ...}, got " +
                      TypeName(L, list));
        } else {
            // The first pass only counts entries and rejects keys that are not numbers; the second
            // reads 1 to count, which gives list order and exposes gaps. With {[1] = "a", [3] =
            // "c"} the count is 2, item 2 is nil, and the error names "[2]".
            size_t count = 0;
            lua_pushnil(L);
            // `ok` has to be tested first: after a failure the key has been popped, and lua_next
            // would take the list itself for the key.
            while (ok && lua_next(L, list) != 0) {
                lua_pop(L, 1);
                ++count;
                if (lua_type(L, -1) != LUA_TNUMBER) {
                    lua_pop(L, 1);
                    ok = Fail(std::string(name) +
                              ": expected a list {\"...\", ...}, found a named field");
                }
            }
            for (size_t i = 1; ok && i <= count; ++i) {
                lua_rawgeti(L, list, static_cast<int>(i));  // Stack: ..., list, item
                if (lua_type(L, -1) != LUA_TSTRING) {
                    ok = Fail(std::string(name) + "[" + std::to_string(i) +
                              "]: expected a string, got " + TypeName(L, -1));
                } else {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    out.emplace_back(text, length);
                }
                lua_pop(L, 1);
            }
        }
        // Drops the list and whatever is above it, so the stack is back to its height before
        // PushField on success and failure alike.
        lua_settop(L, list - 1);
        return ok;
    }

    // Without the field the TestCase default, kTimeline, stays. Of the booleans only false is
    // accepted; true is an error, because it does not say which kind is meant.
    bool Golden(int table, GoldenKind& out) {
        if (!PushField(table, "golden")) return true;
        bool ok = true;
        if (lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1)) {
            out = GoldenKind::kNone;
        } else if (lua_type(L, -1) == LUA_TSTRING &&
                   std::string(lua_tostring(L, -1)) == "timeline") {
            out = GoldenKind::kTimeline;
        } else if (lua_type(L, -1) == LUA_TSTRING && std::string(lua_tostring(L, -1)) == "trace") {
            out = GoldenKind::kTrace;
        } else {
            ok = Fail("golden: expected \"timeline\", \"trace\" or false");
        }
        lua_pop(L, 1);
        return ok;
    }

    bool Status(int table, int& out) {
        if (!PushField(table, "status")) return true;
        bool ok = true;
        // The type decides, not lua_tonumber alone, which would also accept a string such as "3".
        // The range and whole-number tests run before the cast to int, so 1.5, 256, infinity and
        // NaN are all refused.
        const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : -1;
        if (lua_type(L, -1) != LUA_TNUMBER || !std::isfinite(value) || std::floor(value) != value ||
            value < 0 || value > 255) {
            ok = Fail("status: expected the run's exit status, a whole number from 0 to 255");
        } else {
            out = static_cast<int>(value);
        }
        lua_pop(L, 1);
        return ok;
    }

    lua_State* L;
};

// lua_cpcall hands its function a single pointer, so input and results travel together here.
// `text` and `out` belong to ReadCaseFile; the two strings are copies that remain valid after the
// state is closed.
struct ReadJob {
    const std::string* text = nullptr;
    TestCase* out = nullptr;
    std::string readError;
    std::string gameText;
};

int ReadInState(lua_State* L) {
    // Fetched before OpenInputLibraries, which empties the stack and the argument with it. The
    // emptied stack is also why the chunk's result later sits at index 1, where the reader expects
    // it.
    auto* job = static_cast<ReadJob*>(lua_touserdata(L, 1));
    OpenInputLibraries(L);
    // Lua takes a chunk for bytecode by its first byte, so testing that byte is enough to keep
    // luaL_loadbuffer to source text.
    if (!job->text->empty() && (*job->text)[0] == LUA_SIGNATURE[0]) {
        lua_pushliteral(L, "precompiled chunks are refused");
        return lua_error(L);
    }
    // Named "?" so that messages start with "?:line:", which then gets the
    // full name (Lua would cut a long path short).
    if (luaL_loadbuffer(L, job->text->data(), job->text->size(), "=?") != 0) {
        return lua_error(L);
    }
    lua_call(L, 0, 1);  // Stack: result
    CaseReader reader(L);
    if (!reader.Read(1, *job->out)) job->readError = reader.error;
    job->gameText = reader.gameText;
    return 0;
}

bool IsCaseFile(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string suffix = kCaseSuffix;
    // The name must be longer than the suffix, so a file called just ".case.lua" does not count.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

namespace {

// The golden file of a kind beside a case file: "x.case.lua" has
// "x.case.timeline" and "x.case.trace".
fs::path GoldenFileOf(const fs::path& caseFile, GoldenKind kind) {
    std::string name = caseFile.filename().string();
    if (name.size() > 4) name.erase(name.size() - 4);  // ".lua"
    return caseFile.parent_path() / (name + (kind == GoldenKind::kTrace ? ".trace" : ".timeline"));
}

}  // namespace

fs::path TestCase::GoldenFile() const {
    // Handled here because GoldenFileOf would give any kind other than kTrace the ".timeline"
    // name.
    if (golden == GoldenKind::kNone) return {};
    return GoldenFileOf(file, golden);
}

bool ReadCaseFile(const fs::path& file, const std::string& shown, TestCase& out,
                  std::string& error) {
    std::string text;
    if (!ReadRegularFile(file.string(), text)) {
        error = shown + ": cannot be read";
        return false;
    }

    TestCase parsed;
    StateLimits limits(kMemoryLimit, kInstructionLimit);
    limits.SetDeadlineFromNow(kReadingTimeLimit);
    lua_State* L = lua_newstate(CappedAlloc, &limits);
    if (L == nullptr) {
        error = shown + ": not enough memory for a Lua state";
        return false;
    }
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookEvery);
    ReadJob job;
    job.text = &text;
    job.out = &parsed;
    const int status = lua_cpcall(L, ReadInState, &job);
    bool ok = true;
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        const std::string what = message ? message : "error object is not a string";
        error = what.rfind("?:", 0) == 0 ? shown + what.substr(1) : shown + ": " + what;
        ok = false;
    } else if (!job.readError.empty()) {
        error = shown + ": " + job.readError;
        ok = false;
    }
    lua_close(L);
    if (!ok) return false;

    parsed.file = file;
    parsed.shown = shown;
    std::error_code ec;
    const fs::path game = fs::absolute(file.parent_path() / job.gameText, ec).lexically_normal();
    if (ec || !fs::is_directory(game, ec)) {
        error = shown + ": game: no folder " + job.gameText + " beside the case file";
        return false;
    }
    parsed.game = game.has_filename() ? game : game.parent_path();  // no trailing '/'

    for (auto [name, path] : {std::pair<const char*, std::string*>{"world", &parsed.world},
                              std::pair<const char*, std::string*>{"key_file", &parsed.keyFile}}) {
        if (path->empty()) continue;
        if (!fs::is_regular_file(parsed.game / *path, ec)) {
            error = shown + ": " + name + ": no file " + *path + " in the game folder";
            return false;
        }
        // A file outside the game folder is given to the run by its full
        // path: the run's own folder holds only what is in the game folder.
        const fs::path relative = fs::path(*path).lexically_normal();
        if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) {
            *path = fs::absolute(parsed.game / *path, ec).lexically_normal().string();
        }
    }
    out = std::move(parsed);
    return true;
}

namespace {

void PutText(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

void PutTexts(std::string& out, const std::vector<std::string>& texts) {
    PutText(out, std::to_string(texts.size()));
    for (const std::string& text : texts)
        PutText(out, text);
}

// Reads the serialised texts in order; false once one is malformed.
class CaseText {
public:
    explicit CaseText(const std::string& text) : text(text) {}

    bool Text(std::string& out) {
        const size_t colon = text.find(':', at);
        if (colon == std::string::npos || colon == at || colon - at > 10) return false;
        size_t length = 0;
        for (size_t i = at; i < colon; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            length = length * 10 + static_cast<size_t>(text[i] - '0');
        }
        if (length > text.size() - colon - 1) return false;
        out.assign(text, colon + 1, length);
        at = colon + 1 + length;
        return true;
    }
    bool Number(long long& out, long long low, long long high) {
        std::string digits;
        if (!Text(digits) || digits.empty() || digits.size() > 18) return false;
        char* end = nullptr;
        out = std::strtoll(digits.c_str(), &end, 10);
        return *end == '\0' && out >= low && out <= high;
    }
    bool Texts(std::vector<std::string>& out) {
        long long count = 0;
        if (!Number(count, 0, static_cast<long long>(text.size()))) return false;
        out.assign(static_cast<size_t>(count), std::string());
        for (std::string& item : out) {
            if (!Text(item)) return false;
        }
        return true;
    }
    bool AtEnd() const { return at == text.size(); }

private:
    const std::string& text;
    size_t at = 0;
};

}  // namespace

std::string SerializedCase(const TestCase& testCase) {
    std::string out;
    PutText(out, testCase.file.string());
    PutText(out, testCase.shown);
    PutText(out, testCase.scene);
    PutText(out, testCase.game.string());
    PutText(out, testCase.world);
    PutText(out, testCase.keyFile);
    PutTexts(out, testCase.args);
    PutText(out, std::to_string(static_cast<int>(testCase.golden)));
    PutText(out, std::to_string(testCase.status));
    PutTexts(out, testCase.contains);
    PutTexts(out, testCase.excludes);
    PutTexts(out, testCase.ignore);
    return out;
}

bool ParseSerializedCase(const std::string& text, TestCase& out) {
    CaseText in(text);
    TestCase parsed;
    std::string file;
    std::string game;
    long long golden = 0;
    long long status = 0;
    if (!in.Text(file) || !in.Text(parsed.shown) || !in.Text(parsed.scene) || !in.Text(game) ||
        !in.Text(parsed.world) || !in.Text(parsed.keyFile) || !in.Texts(parsed.args) ||
        !in.Number(golden, 0, 2) || !in.Number(status, -2147483648LL, 2147483647LL) ||
        !in.Texts(parsed.contains) || !in.Texts(parsed.excludes) || !in.Texts(parsed.ignore) ||
        !in.AtEnd()) {
        return false;
    }
    parsed.file = file;
    parsed.game = game;
    parsed.golden = static_cast<GoldenKind>(golden);
    parsed.status = static_cast<int>(status);
    out = std::move(parsed);
    return true;
}

bool FindCaseFiles(const std::vector<std::string>& roots, std::vector<fs::path>& out,
                   std::string& error) {
    std::set<fs::path> seen;  // a case below two roots runs once
    for (const std::string& root : roots) {
        std::error_code ec;
        const fs::path base = fs::absolute(root, ec).lexically_normal();
        if (ec || !fs::exists(base, ec)) {
            error = "no such folder or case file: " + root;
            return false;
        }
        auto add = [&](const fs::path& file) {
            // Duplicates are recognised by the path with links resolved, but the path as found is
            // what gets listed. If resolving fails, the found path itself serves as the key.
            const fs::path canonical = fs::weakly_canonical(file, ec);
            if (seen.insert(ec ? file : canonical).second) out.push_back(file);
        };
        if (fs::is_regular_file(base, ec)) {
            if (!IsCaseFile(base)) {
                error = root + ": not a case file (*" + std::string(kCaseSuffix) + ")";
                return false;
            }
            add(base);
            continue;
        }
        fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
        if (ec) {
            error = root + ": " + ec.message();
            return false;
        }
        // Each increment sets `ec` afresh, so errors left by the tests in the body do not end the
        // walk. A failed increment does end it, and its error is reported after the loop.
        for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            // Only entries are tested for a leading '.', so a root with such a name is still
            // searched. A link to a folder falls through to the file test and is dropped there, as
            // it is not a regular file.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                if (!name.empty() && name[0] == '.') it.disable_recursion_pending();
                continue;
            }
            if (IsCaseFile(path) && it->is_regular_file(ec)) add(path);
        }
        if (ec) {
            error = root + ": " + ec.message();
            return false;
        }
    }
    return true;
}

std::vector<size_t> CaseStartOrder(const std::vector<fs::path>& caseFiles) {
    std::vector<uintmax_t> sizes(caseFiles.size(), 0);
    for (size_t i = 0; i < caseFiles.size(); ++i) {
        for (GoldenKind kind : {GoldenKind::kTimeline, GoldenKind::kTrace}) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(GoldenFileOf(caseFiles[i], kind), ec);
            // On an error file_size returns the largest value of its type, so it is added only on
            // success and a missing file counts as 0.
            if (!ec) sizes[i] += size;
        }
    }
    std::vector<size_t> order(caseFiles.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort has to be stable for ties to keep their input order: sizes 0, 500, 200, 500 give
    // the order 1, 3, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

}  // namespace player
