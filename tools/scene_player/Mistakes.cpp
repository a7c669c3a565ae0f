/*
 * Helpers for judging what a scene script did: where a call came from, whether something was drawn
 * off the screen, whether a global function may exist and whether the main line has finished.
 * ScreenCheck::Check reads recorded entries and remembers the warnings it gave, so a repeated draw
 * is reported once. The Lua queries only inspect a thread's call stack or globals and leave its
 * value stack as they found it. When the scene or its thread is absent, each falls back to a fixed
 * answer.
 */
#include "tools/scene_player/Mistakes.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "scene/LuaSceneScript.h"

namespace player {

namespace {

// A missing argument reads as 0, so a short entry is judged at coordinate 0 instead of reading
// past the arguments.
int IntArg(const sim::Entry& entry, size_t index) {
    return index < entry.args.size() ? static_cast<int>(entry.args[index].AsInt()) : 0;
}

std::string TextArg(const sim::Entry& entry, size_t index) {
    return index < entry.args.size() && entry.args[index].kind == sim::Value::kText
               ? entry.args[index].s
               : std::string();
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The animation section of an engine target "ani:FILE#SECTION".
std::string SectionOf(const std::string& target) {
    // A target without '#' gives an empty section, which matches no section name compared against.
    const size_t hash = target.rfind('#');
    return hash == std::string::npos ? std::string() : target.substr(hash + 1);
}

// The right and bottom edges are exclusive: on an 800 wide screen x = 799 is inside and x = 800 is
// not.
bool PointInside(int x, int y, int width, int height) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

// A text as the warning quotes it: short, on one line.
std::string Quoted(const std::string& text) {
    // Text over 40 characters becomes 37 plus "...", so the result is at most 40 before the quotes
    // are added.
    std::string shown = text.size() > 40 ? text.substr(0, 37) + "..." : text;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    return fmt::format("\"{}\"", shown);
}

}  // namespace

// Leaves `method` or `where` empty when Lua can't supply it, so callers must cope with either
// missing.
CallSite CallSiteOf(lua_State* thread) {
    CallSite site;
    if (thread == nullptr) return site;
    lua_Debug ar;
    int level = 0;
    // When level 0 is a C function, it is the call being made: its name is kept and the search for
    // a script line starts at its caller.
    if (lua_getstack(thread, 0, &ar) != 0 && lua_getinfo(thread, "nS", &ar) != 0 &&
        ar.what != nullptr && std::string(ar.what) == "C") {
        if (ar.name != nullptr) site.method = ar.name;
        level = 1;
    }
    for (; lua_getstack(thread, level, &ar) != 0; ++level) {
        if (lua_getinfo(thread, "Sl", &ar) == 0) break;
        // Frames without line information, such as C functions, report -1 here and are passed over
        // until a Lua frame gives a line.
        if (ar.currentline > 0) {
            site.where = fmt::format("{}:{}", ar.short_src, ar.currentline);
            break;
        }
    }
    return site;
}

bool SameDestination(std::FILE* a, std::FILE* b) {
#ifdef _WIN32
    // The C run time's fstat tells no pipe from another: the handles are
    // compared (two handles of one pipe, as 2>&1 makes, are one object).
    const HANDLE first = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
    const HANDLE second = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
    if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) return false;
    if (first == second) return true;
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    // CompareObjectHandles is looked up at run time because not every Windows version exports it;
    // without it, differing handles count as different destinations.
    const HMODULE kernel = GetModuleHandleA("kernelbase.dll");
    const auto compare = kernel ? reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                      GetProcAddress(kernel, "CompareObjectHandles")))
                                : nullptr;
    return compare != nullptr && compare(first, second) != FALSE;
#else
    struct stat first {};
    struct stat second {};
    if (fstat(fileno(a), &first) != 0 || fstat(fileno(b), &second) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

// Keeps the first occurrence of each path in order and drops empty ones: "a", "", "b", "a" gives
// "a, b".
std::string JoinPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> once;
    for (const std::string& path : paths) {
        if (!path.empty() && std::find(once.begin(), once.end(), path) == once.end()) {
            once.push_back(path);
        }
    }
    std::string joined;
    for (const std::string& path : once)
        joined += (joined.empty() ? "" : ", ") + path;
    return joined;
}

// Returns true only for a new off-screen draw; unrelated entries, draws inside the screen and
// repeats all return false and leave `out` untouched.
bool ScreenCheck::Check(const sim::Entry& entry, int width, int height, OffScreen& out) {
    const std::string& op = entry.op;
    std::string target;
    std::string what;
    int x = 0;
    int y = 0;
    bool inside = true;
    if (op == "MySendMessage" && IntArg(entry, 0) == 3253 && entry.args.size() > 1 &&
        entry.args[1].kind == sim::Value::kRecord) {
        const sim::Value& desc = entry.args[1];
        x = static_cast<int>(desc["x"].AsInt());
        y = static_cast<int>(desc["y"].AsInt());
        target = fmt::format("button:{}", desc["slot"].AsInt());
        what = fmt::format("button {} {}", desc["slot"].AsInt(), Quoted(desc["text"].s));
        inside = PointInside(x, y, width, height);
    } else if (op == "ui::ShowText" && entry.drawing) {
        x = IntArg(entry, 0);
        y = IntArg(entry, 1);
        target = "text";
        what = fmt::format("text {}", Quoted(TextArg(entry, 2)));
        inside = PointInside(x, y, width, height);
    } else if (op == "CAni::ShowEx" && entry.drawing &&
               Lower(SectionOf(entry.target)) == "dialognormsg") {
        x = IntArg(entry, 1);
        y = IntArg(entry, 2);
        const int w = IntArg(entry, 4);
        const int h = IntArg(entry, 5);
        target = "talk-window";
        what = fmt::format("talk window frame {}x{}", w, h);
        // The whole frame must fit, unlike the other cases, which test only the position. On an
        // 800 wide screen, x = 700 with w = 120 ends at 820 and is outside. The sums are 64-bit so
        // that large arguments can't overflow.
        inside = x >= 0 && y >= 0 && w >= 0 && h >= 0 && int64_t{x} + w <= width &&
                 int64_t{y} + h <= height;
    } else if (op == "ui::ShowGuiPic" && entry.drawing &&
               TextArg(entry, 0) == "Tasksystem_PlayerPic") {
        x = IntArg(entry, 1);
        y = IntArg(entry, 2);
        target = "talk-window";
        what = "talk window panel";
        inside = PointInside(x, y, width, height);
    } else {
        return false;
    }
    if (inside) return false;
    // The key holds the position and the description, so the same item drawn off-screen elsewhere
    // warns again. The screen size is not part of it.
    const std::string key = fmt::format("{}|{}|{}|{}", target, what, x, y);
    if (!warned.insert(key).second) return false;
    out.target = target;
    out.text =
        fmt::format("{} drawn at {}, {}: outside the {}x{} screen", what, x, y, width, height);
    return true;
}

// Answers true whenever absence can't be proved, so only a false result is firm.
bool SceneMayHaveFunction(LuaSceneScript* scene, const std::string& name) {
    lua_State* thread = scene != nullptr ? scene->GetMainThread() : nullptr;
    if (thread == nullptr) return true;
    if (lua_checkstack(thread, 2) == 0) return true;
    // The values go on the thread's stack and come off again at once, so a
    // suspended thread resumes with the stack it had.
    lua_pushlstring(thread, name.data(), name.size());  // Stack: ..., name
    // A raw read runs no __index metamethod, so asking the question can't execute script code.
    lua_rawget(thread, LUA_GLOBALSINDEX);               // Stack: ..., value
    const bool function = lua_isfunction(thread, -1) != 0;
    lua_pop(thread, 1);  // Stack: ...
    if (function) return true;
    // A metatable on the globals table might supply the name on lookup, so its presence alone
    // turns the answer into "maybe".
    const bool hasMeta = lua_getmetatable(thread, LUA_GLOBALSINDEX) != 0;  // Stack: ..., mt?
    if (hasMeta) lua_pop(thread, 1);
    return hasMeta;
}

bool MainLineRanToEnd(LuaSceneScript* scene) {
    lua_State* thread = scene != nullptr ? scene->GetMainThread() : nullptr;
    // A non-zero status means the thread is suspended in a yield or stopped by an error, so it has
    // not run to its end.
    if (thread == nullptr || lua_status(thread) != 0) return false;
    lua_Debug ar;
    // With status 0, a frame at level 0 means a call is still active; no frame means nothing is
    // left to run.
    return lua_getstack(thread, 0, &ar) == 0;
}

}  // namespace player
