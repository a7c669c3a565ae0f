#include "tools/scene_player/WorldFile.h"

#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <set>

#include "engine/sim/WorldData.h"
#include "engine/sim/WorldMap.h"
#include "tools/scene_player/CappedState.h"
#include "tools/scene_player/GameFolder.h"

namespace player {

namespace {

// A world file is data: it gets this much memory and this many Lua
// instructions, far more than any description of a game needs.
constexpr size_t kMemoryLimit = 64u << 20;
// Tested only when the count hook fires, every kHookEvery instructions, not at each single
// instruction.
constexpr long kInstructionLimit = 50'000'000;

// The bounds are int64_t so that signed and unsigned 32-bit ranges can go through the same low and
// high parameters of Integer. A double holds each of them exactly, so the comparisons there are
// exact too.
constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMinI32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxU16 = std::numeric_limits<uint16_t>::max();

// The count hook of the state. luaL_error does not return: it unwinds to the lua_cpcall in
// ReadWorldText, which reports the message like any other Lua error.
void CountInstructions(lua_State* L, lua_Debug*) {
    if (CountedPastLimit(L)) {
        luaL_error(L, "the world file runs too long (an endless loop?)");
    }
}

// Restores the stack top when a reading step ends, however it ends.
class StackGuard {
public:
    // Whatever is pushed after this point is dropped when the guard goes out of scope. An index
    // obtained under a guard must not be used after that guard has ended.
    explicit StackGuard(lua_State* L) : L(L), top(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L, top); }
    // A copy would reset the stack a second time, at the end of its own life, when other code may
    // be relying on the values there.
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    lua_State* L;
    int top;
};

const char* TypeName(lua_State* L, int index) {
    return lua_typename(L, lua_type(L, index));
}

// Reads the table a world file returns into a WorldSpec. Only raw table
// access is used, so no metamethod of the file's can run (or fail) here.
class WorldReader {
public:
    // The state is borrowed. The methods take absolute stack indexes: they push values while they
    // work, and a negative index would then point at something else.
    explicit WorldReader(lua_State* L) : L(L) {}

    // Fills `out` section by section and stops at the first failure, so after false it may be
    // partly filled. ReadWorldText passes a scratch spec for that reason.
    bool Read(int index, WorldSpec& out);

    std::string error;  // "hero.cell: ..." (the file name is added by the caller)

private:
    // Returns false so that a check can end with `return Fail(...)`. The first message wins. A
    // false result has to leave a message here, because ReadWorldText recognises a reading error
    // only by its text not being empty.
    bool Fail(const std::string& path, const std::string& what) {
        if (error.empty()) error = path + ": " + what;
        return false;
    }

    bool ExpectTable(int index, const std::string& path) {
        if (lua_type(L, index) == LUA_TTABLE) return true;
        return Fail(path, std::string("expected a table, got ") + TypeName(L, index));
    }

    // Every key of the table is one of `known`.
    bool OnlyFields(int index, const std::string& path, std::initializer_list<const char*> known) {
        // Removes the key that is still on the stack when the loop is left early by a failure.
        StackGuard guard(L);
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            // Drops the value and keeps the key, which lua_next needs to find the following entry.
            lua_pop(L, 1);
            // Checked before lua_tostring, which would turn a number key into a string in place
            // and confuse the next lua_next. It also catches list entries: { 5 } has the number
            // key 1 and is refused.
            if (lua_type(L, -1) != LUA_TSTRING) {
                return Fail(
                    path, std::string("unexpected ") + TypeName(L, -1) + " key (fields are named)");
            }
            const std::string key = lua_tostring(L, -1);
            bool found = false;
            // Collects the accepted names for the message, so a misspelt field is reported
            // together with the choices.
            std::string list;
            for (const char* name : known) {
                if (key == name) found = true;
                list += list.empty() ? name : std::string(", ") + name;
            }
            if (!found) return Fail(path, "unknown field '" + key + "' (known: " + list + ")");
        }
        return true;
    }

    // Pushes t[name] and returns its absolute index, or 0 (nothing pushed)
    // when the field is nil.
    int PushField(int table, const char* name) {
        lua_pushstring(L, name);
        lua_rawget(L, table);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return 0;
        }
        // Real stack indexes start at 1, so 0 is free to mean "absent" and callers can test the
        // result directly in an if.
        return lua_gettop(L);
    }

    // Number of entries of a sequence {v1, v2, ...}; its keys are 1..n.
    bool SequenceLength(int index, const std::string& path, size_t& n) {
        if (!ExpectTable(index, path)) return false;
        StackGuard guard(L);
        // Counts by walking over all the keys instead of asking Lua for the length, which is not
        // well defined for a table with holes.
        size_t count = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            lua_pop(L, 1);
            ++count;
            if (lua_type(L, -1) != LUA_TNUMBER) {
                return Fail(path, "expected a list {...}, found a named field");
            }
        }
        // With `count` number keys in the table and each of 1 to count present, there is no room
        // for any other key. {[1] = a, [3] = b} counts 2, finds nothing at 2 and fails; a key such
        // as 1.5 is caught in the same way. An empty table passes with length 0.
        for (size_t i = 1; i <= count; ++i) {
            lua_rawgeti(L, index, static_cast<int>(i));
            const bool present = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!present) return Fail(path, "expected a list {...} without holes");
        }
        n = count;
        return true;
    }

    // Accepts a Lua number only when it is whole and within low to high, both included. `out` is
    // written on success alone.
    bool Integer(int index, const std::string& path, int64_t low, int64_t high, int64_t& out) {
        // Tests the type itself because lua_isnumber would also accept a string such as "12".
        if (lua_type(L, index) != LUA_TNUMBER) {
            return Fail(path, std::string("expected an integer, got ") + TypeName(L, index));
        }
        const double value = lua_tonumber(L, index);
        // Infinity equals its own floor, so it needs the separate finiteness test.
        if (!std::isfinite(value) || std::floor(value) != value) {
            return Fail(path, "expected a whole number");
        }
        // Has to come before the cast below, since converting a double that does not fit an
        // int64_t is undefined. A hero.hair of 65536 fails here with "out of range (0 to 65535)".
        if (value < static_cast<double>(low) || value > static_cast<double>(high)) {
            return Fail(
                path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
        }
        out = static_cast<int64_t>(value);
        return true;
    }

    bool Text(int index, const std::string& path, std::string& out) {
        // A number is refused although Lua would convert it: lua_tolstring changes the value on
        // the stack in place.
        if (lua_type(L, index) != LUA_TSTRING) {
            return Fail(path, std::string("expected a string, got ") + TypeName(L, index));
        }
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        // Copies by length, so zero bytes inside the string are kept, and the copy outlives the
        // Lua state.
        out.assign(text, length);
        return true;
    }

    bool Boolean(int index, const std::string& path, bool& out) {
        // lua_toboolean counts everything but nil and false as true, even 0, so only a real
        // boolean gets through to it.
        if (lua_type(L, index) != LUA_TBOOLEAN) {
            return Fail(path, std::string("expected true or false, got ") + TypeName(L, index));
        }
        out = lua_toboolean(L, index) != 0;
        return true;
    }

    // {x, y} with two 32-bit integers.
    bool Point(int index, const std::string& path, C3_POS& out) {
        size_t n = 0;
        if (!SequenceLength(index, path, n)) return false;
        if (n != 2) return Fail(path, "expected {x, y} with two integers");
        StackGuard guard(L);
        int64_t x = 0, y = 0;
        // Both coordinates stay on the stack until the guard ends. The path gets the position
        // added, so a bad first value of hero.cell is reported as "hero.cell[1]".
        lua_rawgeti(L, index, 1);
        if (!Integer(lua_gettop(L), path + "[1]", kMinI32, kMaxI32, x)) return false;
        lua_rawgeti(L, index, 2);
        if (!Integer(lua_gettop(L), path + "[2]", kMinI32, kMaxI32, y)) return false;
        // Assigned only after both values have passed, so a failure leaves `out` unchanged.
        out.x = static_cast<int32_t>(x);
        out.y = static_cast<int32_t>(y);
        return true;
    }

    // A pair of unsigned 32-bit values {a, b}.
    bool Pair(int index, const std::string& path, uint32_t out[2]) {
        size_t n = 0;
        if (!SequenceLength(index, path, n)) return false;
        if (n != 2) return Fail(path, "expected {a, b} with two unsigned integers");
        StackGuard guard(L);
        // Stores each value as soon as it is read, so a bad second value leaves the first already
        // changed. The callers give up on the whole record in that case.
        for (int i = 0; i < 2; ++i) {
            int64_t v = 0;
            lua_rawgeti(L, index, i + 1);
            if (!Integer(lua_gettop(L), path + "[" + std::to_string(i + 1) + "]", 0, kMaxU32, v)) {
                return false;
            }
            out[i] = static_cast<uint32_t>(v);
        }
        return true;
    }

    // A list of frame sizes {{w, h}, ...}.
    bool Frames(int index, const std::string& path, std::vector<C3_POS>& out) {
        size_t n = 0;
        if (!SequenceLength(index, path, n)) return false;
        StackGuard guard(L);
        // Sizes are appended to `out`, which is not cleared first.
        for (size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L, index, static_cast<int>(i));
            C3_POS size;
            if (!Point(lua_gettop(L), path + "[" + std::to_string(i) + "]", size)) return false;
            // Point accepts negative numbers because it also reads positions, so sizes need this
            // extra check. Zero is allowed.
            if (size.x < 0 || size.y < 0) {
                return Fail(path + "[" + std::to_string(i) + "]", "a frame size is not negative");
            }
            out.push_back(size);
            // Pops each element at once, so the stack does not grow with the length of the list.
            // Point has already removed what it pushed itself.
            lua_pop(L, 1);
        }
        return true;
    }

    // Optional fields of a record: read when present, left alone otherwise.
    template <class T>
    bool OptInteger(int table, const char* name, const std::string& path, int64_t low, int64_t high,
                    T& out) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        // An absent field is a success and leaves `out` alone, so the value it had before the call
        // serves as the default. The other Opt readers treat absence in the same way.
        if (at == 0) return true;
        int64_t value = 0;
        if (!Integer(at, path + "." + name, low, high, value)) return false;
        // Does not lose anything only as long as the caller's low and high fit into T; a new field
        // needs bounds that match the type of its member.
        out = static_cast<T>(value);
        return true;
    }

    bool OptText(int table, const char* name, const std::string& path, std::string& out) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        return at == 0 || Text(at, path + "." + name, out);
    }

    bool OptBoolean(int table, const char* name, const std::string& path, bool& out) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        return at == 0 || Boolean(at, path + "." + name, out);
    }

    bool OptPoint(int table, const char* name, const std::string& path, C3_POS& out) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        return at == 0 || Point(at, path + "." + name, out);
    }

    bool OptPair(int table, const char* name, const std::string& path, uint32_t out[2]) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        return at == 0 || Pair(at, path + "." + name, out);
    }

    // For fields without a usable default: absence is an error that names the field, such as
    // "roles[2].id: missing". The result stays 64 bits wide and the caller narrows it after the
    // range check.
    bool RequiredInteger(int table, const char* name, const std::string& path, int64_t low,
                         int64_t high, int64_t& out) {
        StackGuard guard(L);
        const int at = PushField(table, name);
        if (at == 0) return Fail(path + "." + name, "missing");
        return Integer(at, path + "." + name, low, high, out);
    }

    // A table {[id] = "text", ...} with integer keys in [low, high].
    template <class K>
    bool TextTable(int index, const std::string& path, int64_t low, int64_t high,
                   std::map<K, std::string>& out) {
        if (!ExpectTable(index, path)) return false;
        StackGuard guard(L);
        // The ids may have gaps, so this walks over the keys and does not ask for a sequence.
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            // lua_next leaves the value on top and its key just below it.
            const int value = lua_gettop(L);
            const int key = value - 1;
            if (lua_type(L, key) != LUA_TNUMBER) {
                return Fail(path, "keys are numbers: write [id] = \"text\"");
            }
            lua_pushvalue(L, key);  // a copy: converting the key itself would upset lua_next
            // The key's text is needed only for the message, where a bad key has no id to show
            // yet: [1.5] in texts is reported as "texts key 1.5: expected a whole number".
            const std::string keyText = lua_tostring(L, -1);
            lua_pop(L, 1);
            int64_t id = 0;
            if (!Integer(key, path + " key " + keyText, low, high, id)) return false;
            std::string text;
            if (!Text(value, path + "[" + std::to_string(id) + "]", text)) return false;
            out[static_cast<K>(id)] = std::move(text);
            // Leaves the key behind for the next lua_next.
            lua_pop(L, 1);
        }
        return true;
    }

    // Calls read(index, path) for each element of the sequence at `index`.
    template <class F>
    bool EachElement(int index, const std::string& path, F read) {
        size_t n = 0;
        if (!SequenceLength(index, path, n)) return false;
        for (size_t i = 1; i <= n; ++i) {
            // One guard for each element: whatever `read` leaves on the stack is gone before the
            // next element is fetched.
            StackGuard guard(L);
            lua_rawgeti(L, index, static_cast<int>(i));
            // The first element that fails ends the walk. `read` must have set the message, as
            // this adds none of its own.
            if (!read(lua_gettop(L), path + "[" + std::to_string(i) + "]")) return false;
        }
        return true;
    }

    bool ReadScreen(int index, sim::ScreenInfo& screen);
    bool ReadMap(int index, WorldSpec& out);
    bool ReadHero(int index, sim::HeroSetup& hero);
    bool ReadRole(int index, const std::string& path, WorldRole& role);
    bool ReadMapObjects(int index, WorldSpec& out);
    bool ReadAnimation(int index, const std::string& path, WorldAnimation& animation);

    lua_State* L;
};

bool WorldReader::ReadScreen(int index, sim::ScreenInfo& screen) {
    const std::string path = "screen";
    // The chain stops at the first failure. Sizes that are not given keep the values already in
    // `screen`; a width of 0 is an error, not a request for the default.
    return ExpectTable(index, path) && OnlyFields(index, path, {"width", "height", "font_size"}) &&
           OptInteger(index, "width", path, 1, 16384, screen.width) &&
           OptInteger(index, "height", path, 1, 16384, screen.height) &&
           OptInteger(index, "font_size", path, 1, 512, screen.fontSize);
}

bool WorldReader::ReadMap(int index, WorldSpec& out) {
    const std::string path = "map";
    if (!ExpectTable(index, path) ||
        !OnlyFields(index, path, {"doc_id", "cell_width", "cell_height"})) {
        return false;
    }
    StackGuard guard(L);
    // Looked up here just to learn whether the field is there: the spec must distinguish a doc_id
    // of 0 from no doc_id at all, which OptInteger alone cannot tell.
    if (PushField(index, "doc_id") != 0) {
        uint32_t docId = 0;
        if (!OptInteger(index, "doc_id", path, 0, kMaxU32, docId)) return false;
        out.mapDocId = docId;
    }
    const bool hasWidth = PushField(index, "cell_width") != 0;
    const bool hasHeight = PushField(index, "cell_height") != 0;
    // The spec holds the cell size as one optional pair, so a single dimension would leave the
    // other without a value.
    if (hasWidth != hasHeight) return Fail(path, "give cell_width and cell_height together");
    if (hasWidth) {
        C3_POS cell;
        if (!OptInteger(index, "cell_width", path, 1, 65536, cell.x) ||
            !OptInteger(index, "cell_height", path, 1, 65536, cell.y)) {
            return false;
        }
        // Set only after both dimensions have passed their checks.
        out.cellSize = cell;
    }
    return true;
}

bool WorldReader::ReadHero(int index, sim::HeroSetup& hero) {
    const std::string path = "hero";
    // Fields left out keep the defaults of HeroSetup. The team and the wedding are not accepted
    // inside hero; Read fills those members from sections of their own. An id that is given must
    // be at least 1, so an id of 0 can only be a default.
    return ExpectTable(index, path) &&
           OnlyFields(index, path,
                      {"id", "name", "look", "face", "model_face", "hair", "armor", "weapon",
                       "misc", "sex", "cell", "dir", "mate"}) &&
           OptInteger(index, "id", path, 1, kMaxU32, hero.id) &&
           OptText(index, "name", path, hero.name) &&
           OptInteger(index, "look", path, kMinI32, kMaxI32, hero.look) &&
           OptInteger(index, "face", path, 0, kMaxU16, hero.face) &&
           OptInteger(index, "model_face", path, 0, kMaxU16, hero.modelFace) &&
           OptInteger(index, "hair", path, 0, kMaxU16, hero.hair) &&
           OptInteger(index, "armor", path, 0, kMaxU32, hero.armor) &&
           OptInteger(index, "weapon", path, 0, kMaxU32, hero.weapon) &&
           OptInteger(index, "misc", path, 0, kMaxU32, hero.misc) &&
           OptInteger(index, "sex", path, kMinI32, kMaxI32, hero.sex) &&
           OptPoint(index, "cell", path, hero.cell) &&
           OptInteger(index, "dir", path, kMinI32, kMaxI32, hero.dir) &&
           OptText(index, "mate", path, hero.mateName);
}

// The id is required because it is what team and wedding refer to. Whether it is unique is checked
// in Read, which sees all the roles.
bool WorldReader::ReadRole(int index, const std::string& path, WorldRole& role) {
    int64_t id = 0;
    if (!ExpectTable(index, path) ||
        !OnlyFields(index, path, {"id", "name", "look", "cell", "kind"}) ||
        !RequiredInteger(index, "id", path, 1, kMaxU32, id)) {
        return false;
    }
    role.id = static_cast<uint32_t>(id);
    return OptText(index, "name", path, role.name) &&
           OptInteger(index, "look", path, kMinI32, kMaxI32, role.look) &&
           OptPoint(index, "cell", path, role.cell) &&
           OptInteger(index, "kind", path, kMinI32, kMaxI32, role.kind);
}

bool WorldReader::ReadAnimation(int index, const std::string& path, WorldAnimation& animation) {
    if (!ExpectTable(index, path) || !OnlyFields(index, path, {"file", "section", "frames"})) {
        return false;
    }
    StackGuard guard(L);
    // file and section must be present but may be empty strings. Without frames the list stays as
    // it is.
    int at = PushField(index, "file");
    if (at == 0) return Fail(path + ".file", "missing");
    if (!Text(at, path + ".file", animation.file)) return false;
    at = PushField(index, "section");
    if (at == 0) return Fail(path + ".section", "missing");
    if (!Text(at, path + ".section", animation.section)) return false;
    // The last result is returned directly: an absent list succeeds, and a bad one fails with the
    // message Frames has set.
    at = PushField(index, "frames");
    return at == 0 || Frames(at, path + ".frames", animation.frames);
}

bool WorldReader::ReadMapObjects(int index, WorldSpec& out) {
    const std::string path = "map_objects";
    if (!ExpectTable(index, path) || !OnlyFields(index, path, {"merge", "merge_dir", "single"})) {
        return false;
    }
    StackGuard guard(L);
    // The three lists are independent and each may be missing. Every item is built in a local
    // record and appended only when all its fields have passed.
    if (const int at = PushField(index, "merge")) {
        const bool ok = EachElement(at, path + ".merge", [&](int item, const std::string& p) {
            MergeObjData data;
            int64_t id = 0;
            // Stands for both values when the item does not give the pair.
            uint32_t values[2] = {0, 0};
            if (!ExpectTable(item, p) || !OnlyFields(item, p, {"id", "values", "file"}) ||
                !RequiredInteger(item, "id", p, 0, kMaxU32, id) ||
                !OptPair(item, "values", p, values) || !OptText(item, "file", p, data.fileName)) {
                return false;
            }
            data.id = static_cast<uint32_t>(id);
            data.valueA = values[0];
            data.valueB = values[1];
            out.mergeRecords.push_back(data);
            return true;
        });
        if (!ok) return false;
    }
    // key and dir are required, while id falls back to 0. Two items with the same key and dir are
    // not an error: both are kept, in the order of the file.
    if (const int at = PushField(index, "merge_dir")) {
        const bool ok = EachElement(at, path + ".merge_dir", [&](int item, const std::string& p) {
            WorldMergeDirRecord record;
            int64_t key = 0, dir = 0, id = 0;
            if (!ExpectTable(item, p) ||
                !OnlyFields(item, p, {"key", "dir", "id", "pair", "file"}) ||
                !RequiredInteger(item, "key", p, 0, kMaxU32, key) ||
                !RequiredInteger(item, "dir", p, 0, kMaxU32, dir) ||
                !OptInteger(item, "id", p, 0, kMaxU32, id) ||
                !OptPair(item, "pair", p, record.data.pair) ||
                !OptText(item, "file", p, record.data.fileName)) {
                return false;
            }
            record.key = static_cast<uint32_t>(key);
            record.direction = static_cast<uint32_t>(dir);
            record.data.id = static_cast<uint32_t>(id);
            out.mergeDirRecords.push_back(record);
            return true;
        });
        if (!ok) return false;
    }
    if (const int at = PushField(index, "single")) {
        const bool ok = EachElement(at, path + ".single", [&](int item, const std::string& p) {
            WorldSingleRecord record;
            int64_t key = 0, dir = 0, id = 0;
            C3_POS baseSize, baseInfo;
            if (!ExpectTable(item, p) ||
                !OnlyFields(item, p,
                            {"key", "dir", "id", "base_size", "base_info", "second", "section"}) ||
                !RequiredInteger(item, "key", p, 0, kMaxU32, key) ||
                !RequiredInteger(item, "dir", p, 0, kMaxU32, dir) ||
                !OptInteger(item, "id", p, 0, kMaxU32, id) ||
                !OptPoint(item, "base_size", p, baseSize) ||
                !OptPoint(item, "base_info", p, baseInfo) ||
                !OptPair(item, "second", p, record.data.second) ||
                !OptText(item, "section", p, record.data.section)) {
                return false;
            }
            record.key = static_cast<uint32_t>(key);
            record.direction = static_cast<uint32_t>(dir);
            record.data.id = static_cast<uint32_t>(id);
            // The points are spread into plain arrays, x first. Reading them as C3_POS beforehand
            // lets OptPoint do the checks.
            record.data.baseSize[0] = baseSize.x;
            record.data.baseSize[1] = baseSize.y;
            record.data.baseInfo[0] = baseInfo.x;
            record.data.baseInfo[1] = baseInfo.y;
            out.singleRecords.push_back(record);
            return true;
        });
        if (!ok) return false;
    }
    return true;
}

bool WorldReader::Read(int index, WorldSpec& out) {
    // Sets the message directly because there is no field path to put in front. A file that
    // forgets its return statement ends up here with "nil".
    if (lua_type(L, index) != LUA_TTABLE) {
        error = std::string(
                    "the file must return a table (return { hero = ..., ... }), it "
                    "returned ") +
                TypeName(L, index);
        return false;
    }
    // Checked before any section is read, so a misspelt section name is an error and not a section
    // silently ignored.
    if (!OnlyFields(index, "world",
                    {"screen", "server_time", "map", "hero", "roles", "team", "wedding", "texts",
                     "strings", "plots", "map_objects", "animations", "portraits",
                     "portrait_animations", "face_animation", "marry_lines", "marry_lines_alt"})) {
        return false;
    }
    // The sections stay on the stack until Read ends, which keeps the indexes of team and wedding
    // valid while the roles are read in between.
    StackGuard guard(L);
    if (const int at = PushField(index, "screen"); at && !ReadScreen(at, out.screen)) return false;
    if (const int at = PushField(index, "server_time")) {
        int64_t seconds = 0;
        // Whole seconds that a double holds exactly.
        if (!Integer(at, "server_time", -(int64_t{1} << 53), int64_t{1} << 53, seconds)) {
            return false;
        }
        out.serverTime = seconds;
    }
    if (const int at = PushField(index, "map"); at && !ReadMap(at, out)) return false;

    // All three are looked up before anything is read, because a team or a wedding needs a hero to
    // hold it even when the file describes none.
    const int heroAt = PushField(index, "hero");
    const int teamAt = PushField(index, "team");
    const int weddingAt = PushField(index, "wedding");
    if (heroAt || teamAt || weddingAt) {
        // Starts from the defaults, so a file with only a team still gets a hero. The later uses
        // of out.hero for the team and the wedding depend on this block having set it.
        sim::HeroSetup hero;
        if (heroAt && !ReadHero(heroAt, hero)) return false;
        out.hero = hero;
    }

    if (const int at = PushField(index, "roles")) {
        std::set<uint32_t> ids;
        // Puts the hero's id in first, so a role cannot take it: with hero 1001, a first role 1001
        // fails at "roles[1].id". Must run after the hero has been read.
        if (out.hero && out.hero->id != 0) ids.insert(out.hero->id);
        const bool ok = EachElement(at, "roles", [&](int item, const std::string& p) {
            WorldRole role;
            if (!ReadRole(item, p, role)) return false;
            // insert reports false in `second` when the id was already in the set.
            if (!ids.insert(role.id).second) {
                return Fail(p + ".id", "role id " + std::to_string(role.id) +
                                           " is taken (by the hero or another role)");
            }
            out.roles.push_back(role);
            return true;
        });
        if (!ok) return false;
    }

    // The team and the couple refer to the hero and the roles by id.
    auto nameOf = [&](uint32_t id) -> std::string {
        // Works only once the hero and the roles are in `out`, which is why both are read first.
        // An id that belongs to nobody gives an empty name and no error.
        if (out.hero && out.hero->id == id) return out.hero->name;
        for (const WorldRole& role : out.roles) {
            if (role.id == id) return role.name;
        }
        return "";
    };
    if (teamAt) {
        // Team entries are plain ids, not tables, and the order of the file is kept. For the
        // built-in world, { 1001, 1004 } becomes Hero and Friend.
        const bool ok = EachElement(teamAt, "team", [&](int item, const std::string& p) {
            int64_t id = 0;
            if (!Integer(item, p, 1, kMaxU32, id)) return false;
            out.hero->team.push_back(
                sim::TeamMember(nameOf(static_cast<uint32_t>(id)), static_cast<uint32_t>(id)));
            return true;
        });
        if (!ok) return false;
    }
    if (weddingAt) {
        const std::string path = "wedding";
        // 0 means that this side of the couple was not given. The ids are not checked against the
        // roles.
        int64_t groom = 0, bride = 0;
        if (!ExpectTable(weddingAt, path) || !OnlyFields(weddingAt, path, {"groom", "bride"}) ||
            !OptInteger(weddingAt, "groom", path, 0, kMaxU32, groom) ||
            !OptInteger(weddingAt, "bride", path, 0, kMaxU32, bride)) {
            return false;
        }
        sim::HeroSetup& hero = *out.hero;
        hero.groomId = static_cast<uint32_t>(groom);
        hero.brideId = static_cast<uint32_t>(bride);
        // Without the test for 0, a hero with no id would match a groom who was left out, as both
        // are 0. With hero 1001 and { groom = 1001, bride = 1002 }, groom becomes true and bride
        // false.
        hero.groom = hero.id != 0 && hero.groomId == hero.id;
        hero.bride = hero.id != 0 && hero.brideId == hero.id;
    }

    if (const int at = PushField(index, "texts");
        at && !TextTable(at, "texts", 0, kMaxU32, out.texts)) {
        return false;
    }
    // String ids may be negative, unlike those of texts, hence the signed range.
    if (const int at = PushField(index, "strings");
        at && !TextTable(at, "strings", kMinI32, kMaxI32, out.strings)) {
        return false;
    }
    // Kinds start at 2, so [1] = "x" fails with "plots key 1: out of range (2 to 4294967295)".
    if (const int at = PushField(index, "plots");
        at && !TextTable(at, "plots", 2, kMaxU32, out.plots)) {
        return false;
    }
    if (const int at = PushField(index, "map_objects"); at && !ReadMapObjects(at, out)) {
        return false;
    }
    if (const int at = PushField(index, "animations")) {
        const bool ok = EachElement(at, "animations", [&](int item, const std::string& p) {
            WorldAnimation animation;
            if (!ReadAnimation(item, p, animation)) return false;
            out.animations.push_back(std::move(animation));
            return true;
        });
        if (!ok) return false;
    }
    // The entries are bare keys, so no record is built and repeated keys are kept.
    if (const int at = PushField(index, "portraits")) {
        const bool ok = EachElement(at, "portraits", [&](int item, const std::string& p) {
            int64_t key = 0;
            if (!Integer(item, p, 0, kMaxU32, key)) return false;
            out.portraits.push_back(static_cast<unsigned>(key));
            return true;
        });
        if (!ok) return false;
    }
    if (const int at = PushField(index, "portrait_animations")) {
        const bool ok = EachElement(at, "portrait_animations", [&](int item, const std::string& p) {
            WorldPortraitAnimation animation;
            int64_t face = 0, style = 0;
            if (!ExpectTable(item, p) || !OnlyFields(item, p, {"face", "style", "frames"}) ||
                !RequiredInteger(item, "face", p, 0, kMaxU32, face) ||
                !RequiredInteger(item, "style", p, 0, kMaxU32, style)) {
                return false;
            }
            animation.face = static_cast<unsigned>(face);
            animation.style = static_cast<unsigned>(style);
            StackGuard frames(L);
            // Without frames the entry is still added, with the frame list as constructed.
            if (const int f = PushField(item, "frames");
                f && !Frames(f, p + ".frames", animation.frames)) {
                return false;
            }
            out.portraitAnimations.push_back(std::move(animation));
            return true;
        });
        if (!ok) return false;
    }
    if (const int at = PushField(index, "face_animation")) {
        // Read into a local first, so the optional is set only when the whole list is good. An
        // empty list counts as given and differs from leaving the section out.
        std::vector<C3_POS> frames;
        if (!Frames(at, "face_animation", frames)) return false;
        out.faceAnimation = std::move(frames);
    }
    if (const int at = PushField(index, "marry_lines");
        at && !TextTable(at, "marry_lines", kMinI32, kMaxI32, out.marryLines)) {
        return false;
    }
    if (const int at = PushField(index, "marry_lines_alt");
        at && !TextTable(at, "marry_lines_alt", kMinI32, kMaxI32, out.marryLinesAlt)) {
        return false;
    }
    return true;
}

// Everything that touches the world's Lua state runs inside one protected
// call, so that even a memory error while opening the libraries or reading
// the table comes back as a message.
struct ReadJob {
    // Borrowed from ReadWorldText, whose argument and local spec outlive the protected call.
    const std::string* text = nullptr;
    std::string chunkName;
    WorldSpec* out = nullptr;
    // Empty when reading succeeded. Kept apart from Lua errors because its messages start with a
    // field path and not with a line number.
    std::string readError;  // a reading error (not a Lua error)
};

// The body of the protected call. Its results travel through the job; nothing is returned on the
// Lua stack.
int ReadInState(lua_State* L) {
    auto* job = static_cast<ReadJob*>(lua_touserdata(L, 1));
    OpenInputLibraries(L);
    // luaL_loadbuffer takes precompiled chunks as well as source and tells them apart by this
    // first byte. The test for empty text keeps the indexing in range; an empty file is valid Lua
    // that returns nothing.
    if (!job->text->empty() && (*job->text)[0] == LUA_SIGNATURE[0]) {
        lua_pushliteral(L, "precompiled chunks are refused");
        return lua_error(L);
    }
    // On a syntax error the message is already on top of the stack, and lua_error passes it on to
    // lua_cpcall unchanged.
    if (luaL_loadbuffer(L, job->text->data(), job->text->size(), job->chunkName.c_str()) != 0) {
        return lua_error(L);
    }
    lua_call(L, 0, 1);  // Stack: result
    WorldReader reader(L);
    // Copies the message out, since the reader ends with this function.
    if (!reader.Read(1, *job->out)) job->readError = reader.error;
    return 0;
}

}  // namespace

bool ReadWorldText(const std::string& text, const std::string& chunkName, WorldSpec& out,
                   std::string& error) {
    StateLimits limits(kMemoryLimit, kInstructionLimit);
    limits.SetDeadlineFromNow(kReadingTimeLimit);
    lua_State* L = lua_newstate(CappedAlloc, &limits);
    if (L == nullptr) {
        error = chunkName + ": not enough memory for a Lua state";
        return false;
    }
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookEvery);
    WorldSpec world;
    ReadJob job;
    job.text = &text;
    // Named "?" so that Lua's messages start with "?:line:", which then gets
    // the full name (Lua would cut a long path short).
    job.chunkName = "=?";
    job.out = &world;
    const int status = lua_cpcall(L, ReadInState, &job);
    bool ok = true;
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        std::string text = message ? message : "error object is not a string";
        error = text.rfind("?:", 0) == 0 ? chunkName + text.substr(1) : chunkName + ": " + text;
        ok = false;
    } else if (!job.readError.empty()) {
        error = chunkName + ": " + job.readError;
        ok = false;
    }
    lua_close(L);
    if (ok) out = std::move(world);
    return ok;
}

// `path` is used only to open the file and `shownName` only in messages, so users can be shown a
// different name from the one opened.
bool ReadWorldFile(const std::string& path, const std::string& shownName, WorldSpec& out,
                   std::string& error) {
    std::string text;
    if (!ReadRegularFile(path, text)) {
        error = "world file " + shownName + ": cannot be read";
        return false;
    }
    return ReadWorldText(text, shownName, out, error);
}

const std::string& BuiltInWorldText() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The text has the format of a world file, so a field added to it must also be known to
    // WorldReader.
    static const std::string text = R"lua(
-- The world a scene runs in when the game has no world.lua.
return {
    screen = { width = 1024, height = 768, font_size = 12 },
    server_time = 1700000000,
    map = { doc_id = 1000, cell_width = 64, cell_height = 32 },
    hero = { id = 1001, name = "Hero", look = 1, cell = { 100, 100 }, mate = "Bride" },
    roles = {
        { id = 1002, name = "Bride", look = 2, cell = { 101, 100 } },
        { id = 1003, name = "Guest", look = 3, cell = { 98, 102 } },
        { id = 1004, name = "Friend", look = 4, cell = { 103, 102 } },
    },
    team = { 1001, 1004 },
    wedding = { groom = 1001, bride = 1002 },
    texts = {
        [100705] = "10 10", [705920] = "Esc skips the scene",
        [705921] = "Esc in {} s", [506678] = "120 10",
        [506679] = "300 40", [506681] = "280 60",
        [705922] = "{}:{:02} / {}:{:02}",
        [100430] = "10 10", [100431] = "20 90", [100531] = "%s",
    },
    plots = { [5] = "plot5" },
    -- The animations the talk window and the wait bar draw with: the frame of
    -- an NPC-style window, the wait bar, and the face shown for any NPC face.
    animations = {
        { file = "ani/Control.Ani", section = "DialogNorMsg", frames = { { 500, 128 } } },
        { file = "ani/Control.Ani", section = "PlotFunction_ProgrBarPic", frames = { { 200, 16 } } },
    },
    face_animation = { { 96, 96 } },
}
)lua";
    return text;
}

// Expects a spec that was read successfully, as it checks no values itself. Optional parts that
// are not set are skipped, which leaves the simulation's own setting in place; the screen is
// assigned in any case.
void ApplyWorld(const WorldSpec& world) {
    sim::Screen() = world.screen;
    if (world.serverTime) sim::SetServerTimeBase(*world.serverTime);
    // The map first: positions of the hero and the roles depend on the cells.
    if (world.cellSize) sim::SetCellSize(world.cellSize->x, world.cellSize->y);
    // Tested for presence and not for being nonzero, so a doc_id of 0 is applied too.
    if (world.mapDocId) sim::SetMapDocId(*world.mapDocId);
    if (world.hero) sim::SetupHero(*world.hero);
    for (const WorldRole& role : world.roles) {
        // Mind the argument order, kind before cell and look, which differs from the order in
        // which ReadRole reads the fields.
        sim::AddWorldRole(role.id, role.name, role.kind, role.cell, role.look);
    }
    // Texts, strings and plot names are sent one by one in ascending order of id, as the maps hold
    // them. There is no clearing call here, so applying a second world is not written as a full
    // reset.
    for (const auto& [id, text] : world.texts)
        sim::SetGameText(id, text);
    for (const auto& [id, text] : world.strings)
        sim::SetStringTableText(id, text);
    for (const auto& [kind, name] : world.plots)
        sim::SetPlotName(kind, name);
    // The record lists go over in file order, so entries that share a key arrive in the order they
    // were written.
    for (const MergeObjData& data : world.mergeRecords)
        sim::AddMergeObjData(data);
    for (const WorldMergeDirRecord& record : world.mergeDirRecords) {
        sim::AddMergeObjDirData(record.key, record.direction, record.data);
    }
    for (const WorldSingleRecord& record : world.singleRecords) {
        sim::AddSingleObjData(record.key, record.direction, record.data);
    }
    for (const WorldAnimation& animation : world.animations) {
        sim::AddAnimation(animation.file, animation.section, animation.frames);
    }
    for (unsigned key : world.portraits)
        sim::AddPortrait(key);
    for (const WorldPortraitAnimation& animation : world.portraitAnimations) {
        sim::AddPortraitAni(animation.face, animation.style, animation.frames);
    }
    // A list given as empty is passed on as well; only a missing section skips the call.
    if (world.faceAnimation) sim::SetDefaultFaceAni(*world.faceAnimation);
    for (const auto& [index, text] : world.marryLines)
        sim::SetMarryLine(index, text);
    for (const auto& [index, text] : world.marryLinesAlt)
        sim::SetMarryLineAlt(index, text);
}

}  // namespace player
