#include "tools/scene_player/CheckCommand.h"

#include <unistd.h>
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"
#include "tools/scene_player/ApiCheck.h"
#include "tools/scene_player/Conventions.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/WorkQueue.h"

namespace player {

namespace fs = std::filesystem;

namespace {

bool IsScript(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".lua" || extension == ".dat";
}

// Script files below a folder, in the order of their paths. The paths are
// sorted by their generic names: comparing fs::path objects splits both
// into their parts at every comparison, which cost more than reading a
// folder of thousands of scripts.
std::vector<fs::path> ScriptsBelow(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsScript(it->path()))
            found.emplace_back(it->path().generic_string(), it->path());
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return PathOrderLess(a.first, b.first); });
    std::vector<fs::path> files;
    files.reserve(found.size());
    for (auto& [name, path] : found)
        files.push_back(std::move(path));
    return files;
}

// Memory for compiling one script. Compiling frees little before it ends,
// so blocks are cut from large chunks in order and never given back one by
// one; a grown block that is the last one cut grows in place. Reset() drops
// them all at once (the first chunk is kept for the next script).
class CompileArena {
public:
    static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
        return static_cast<CompileArena*>(self)->Reallocate(block, oldSize, newSize);
    }

    void Reset() {
        if (chunks.size() > 1) chunks.resize(1);
        if (chunks.size() == 1 && chunks[0].size > kChunkSize) chunks.clear();
        used = 0;
        last = nullptr;
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kChunkSize = size_t{1} << 20;

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t size;
    };

    static size_t Rounded(size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

    void* Reallocate(void* block, size_t oldSize, size_t newSize) {
        char* old = static_cast<char*>(block);
        if (newSize == 0) {  // a free: only the last block gives its room back
            if (old != nullptr && old == last) {
                used = static_cast<size_t>(old - chunks.back().bytes.get());
                last = nullptr;
            }
            return nullptr;
        }
        if (old != nullptr && newSize <= oldSize) return old;
        if (old != nullptr && old == last) {
            const size_t start = static_cast<size_t>(old - chunks.back().bytes.get());
            if (start + Rounded(newSize) <= chunks.back().size) {
                used = start + Rounded(newSize);
                return old;
            }
        }
        char* fresh = Cut(newSize);
        if (fresh != nullptr && old != nullptr) std::memcpy(fresh, old, oldSize);
        return fresh;
    }

    char* Cut(size_t size) {
        const size_t rounded = Rounded(size);
        if (chunks.empty() || used + rounded > chunks.back().size) {
            const size_t chunkSize = std::max(kChunkSize, rounded);
            Chunk chunk{std::unique_ptr<char[]>(new (std::nothrow) char[chunkSize]), chunkSize};
            if (!chunk.bytes) return nullptr;  // Lua reports it as out of memory
            try {
                chunks.push_back(std::move(chunk));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            used = 0;
        }
        last = chunks.back().bytes.get() + used;
        used += rounded;
        return last;
    }

    std::vector<Chunk> chunks;
    size_t used = 0;
    char* last = nullptr;  // the block cut last, while it is the chunk's end
};

// Compiles scripts' texts (nothing runs) as the game's loader does, each in
// a fresh Lua state whose memory comes from an arena, and returns "" or the
// failure as "file:line: message". A first line starting with '#' is
// skipped (its newline kept, so line numbers stay right), and a precompiled
// chunk is refused: Lua 5.1 does not verify bytecode, and a crafted one
// corrupts memory even when only loaded. The chunk is named "?" so that
// Lua's message starts with "?:line:", which then gets the file's full name
// (Lua would cut a long path short). The collector stays off: what the
// compiler makes lives until its end anyway, and the arena drops it all.
class Compiler {
public:
    std::string Compile(const std::string& source, const std::string& shownName) {
        size_t start = 0;
        size_t body = 0;
        if (!source.empty() && source[0] == '#') {
            start = std::min(source.find('\n'), source.size());
            body = start + 1;
        }
        if (body < source.size() && source[body] == LUA_SIGNATURE[0]) {
            return shownName + ": precompiled chunks are refused";
        }
        lua_State* L = lua_newstate(CompileArena::Allocate, &arena);
        if (L == nullptr) {
            arena.Reset();
            return shownName + ": not enough memory to compile";
        }
        lua_gc(L, LUA_GCSTOP, 0);
        const int status = luaL_loadbuffer(L, source.data() + start, source.size() - start, "=?");
        std::string failure;
        if (status != 0) {
            const char* message = lua_tostring(L, -1);
            std::string text = message ? message : "unknown error";
            if (text.rfind("?:", 0) == 0) {
                failure = shownName + text.substr(1);
            } else {
                failure = shownName + ": " + text;
            }
        }
        // The state goes with the arena instead of lua_close, which would
        // free its objects one by one into an arena that drops them all at
        // once anyway: all of the state's memory is the arena's, no library
        // is open and nothing ran, so nothing else is held.
        arena.Reset();
        return failure;
    }

private:
    CompileArena arena;
};

// A compile or read failure ("file:line: message" or "file: message") as a
// finding; the text printed stays the failure itself.
CheckFinding FailureFinding(const std::string& failure, const std::string& name, bool compiling) {
    CheckFinding finding{name, 0, 0, "E001", failure.substr(std::min(failure.size(), name.size()))};
    std::string_view rest = finding.message;
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0)
        ++digits;
    if (compiling && digits > 0 && digits < 10 && digits < rest.size() && rest[digits] == ':') {
        finding.line = std::stoi(std::string(rest.substr(0, digits)));
        finding.code = "E011";
        rest.remove_prefix(digits + 1);
    }
    while (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    finding.message = std::string(rest);
    return finding;
}

// How a finding is printed: compile failures as Lua gives them
// ("file:line: message"), flagged calls as luacheck does
// ("file:line:col: message").
std::string FindingText(const CheckFinding& f) {
    if (f.column > 0) return fmt::format("{}:{}:{}: {}", f.file, f.line, f.column, f.message);
    if (f.line > 0) return fmt::format("{}:{}: {}", f.file, f.line, f.message);
    return fmt::format("{}: {}", f.file, f.message);
}

// "[done/total] file" on a terminal, from whichever thread finished a file.
class Progress {
public:
    explicit Progress(size_t total) : total(total), shown(isatty(fileno(stderr)) != 0) {}
    ~Progress() { Clear(); }

    void Done(const std::string& name) {
        if (!shown) return;
        std::lock_guard<std::mutex> lock(mutex);
        // Written whatever becomes of it: a terminal gone away must not end
        // the worker thread (and with it the check).
        PrintToStderr(fmt::format("\r\033[K[{}/{}] {}", ++done, total, name));
    }
    void Clear() {
        if (!shown) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    size_t total;
    bool shown;
    size_t done = 0;
    std::mutex mutex;
};

// What one thread of the check keeps from one file to the next.
struct CheckWorker {
    Compiler compiler;
    std::unique_ptr<char[]> plain;  // a ".dat" file's text
    TokenRoom tokens;
};

}  // namespace

const std::vector<std::string>& DefaultCheckFolders() {
    static const std::vector<std::string> folders = {"script", "UIScript", "UIscriptTask", "luaui"};
    return folders;
}

int RunCheck(const CheckOptions& options) {
    std::string error;
    if (!options.keyFile.empty() && !UseDatKeyFile(options.keyFile, error)) {
        fmt::print(stderr, "scene-player check: {}\n", error);
        return kExitUsage;
    }
    if (!EnterGameFolder(options.game, error)) {
        fmt::print(stderr, "scene-player check: {}\n", error);
        return kExitUsage;
    }

    const bool named = !options.folders.empty();
    const std::vector<std::string>& folders = named ? options.folders : DefaultCheckFolders();
    std::vector<fs::path> files;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            if (!named) continue;  // a game need not have every script folder
            fmt::print(stderr, "scene-player check: {}: no such folder in {}\n", folder,
                       options.game);
            return kExitUsage;
        }
        std::vector<fs::path> found = ScriptsBelow(folder);
        files.insert(files.end(), found.begin(), found.end());
    }

    // The key is resolved once; without one every ".dat" fails the same way.
    dat::DatKey key;
    std::string keyProblem;
    const bool haveKey = dat::ResolveDatKey(key, keyProblem);
    // The text of a script, or "" with the failure set.
    auto readScript = [&](CheckWorker& worker, const fs::path& path, std::string& failure) {
        const std::string name = path.generic_string();
        std::string source;
        if (path.extension() == ".lua") {
            if (!ReadRegularFile(path.string(), source)) failure = name + ": cannot be read";
        } else if (!haveKey) {
            failure = name + ": cannot decrypt without the .dat key settings (" + keyProblem +
                      "; give --dat-key-file FILE)";
        } else {
            if (!worker.plain) worker.plain = std::make_unique<char[]>(dat::kWorkingLimit);
            const dat::DecodeResult result =
                dat::DecodeDatFile(name.c_str(), key, worker.plain.get());
            if (result.status != dat::DatStatus::Ok) {
                failure = name + ": cannot decrypt: " + dat::DescribeStatus(result.status);
            } else {
                source.assign(worker.plain.get(), static_cast<size_t>(result.length));
            }
        }
        return source;
    };

    // Scenes reach the other script folders with DoFileEx: what those define
    // counts as defined even when they are not checked. They follow the
    // checked files in the list of what is read.
    // A folder checked whole is not listed again: everything below it is
    // read already (without named folders those are all of them).
    std::vector<fs::path> read = files;
    if (options.api && named) {
        std::unordered_set<std::string> checked;
        for (const fs::path& path : files)
            checked.insert(path.generic_string());
        for (const std::string& folder : DefaultCheckFolders()) {
            std::error_code ec;
            if (std::find(folders.begin(), folders.end(), folder) != folders.end() ||
                !fs::is_directory(folder, ec))
                continue;
            for (const fs::path& path : ScriptsBelow(folder)) {
                if (checked.count(path.generic_string()) == 0) read.push_back(path);
            }
        }
    }

    // What the checks know of the host, read once before the threads start.
    ApiModel api;
    if (options.api) {
        api = LoadApiModel(options.globals);
        if (!api.error.empty()) {
            fmt::print(stderr, "scene-player check: {}\n", api.error);
            return kExitUsage;
        }
    }

    // Files are read, compiled and checked as far as each one decides alone
    // on several threads at once (a Lua state each); then what every file
    // defines is merged, and the calls whose verdict hangs on it are decided
    // (a script may call what another one defines). Each file's findings,
    // its compile failure or the calls flagged, are kept in its place, so
    // the output is the same for any number of threads.
    const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
    std::vector<CheckWorker> workers(std::max(1u, jobs));
    std::vector<std::vector<CheckFinding>> findings(files.size());
    std::vector<char> compiled(files.size(), 0);
    std::vector<ScriptCheck> checks(read.size());
    {
        Progress progress(files.size());
        ForEachIndex(read.size(), jobs, [&](unsigned w, size_t i) {
            std::string failure;
            const std::string source = readScript(workers[w], read[i], failure);
            if (i >= files.size()) {  // only its definitions count
                if (failure.empty()) {
                    checks[i] = CheckScript(source, "", api, false, &workers[w].tokens);
                }
                return;
            }
            const std::string name = files[i].generic_string();
            if (failure.empty()) {
                failure = workers[w].compiler.Compile(source, name);
                if (!failure.empty()) findings[i].push_back(FailureFinding(failure, name, true));
            } else {
                findings[i].push_back(FailureFinding(failure, name, false));
            }
            // What a broken file defines still counts: its mistake is
            // reported once, not again at every call of its functions.
            if (options.api) {
                checks[i] = CheckScript(source, name, api, failure.empty(), &workers[w].tokens);
            }
            compiled[i] = failure.empty() ? 1 : 0;
            progress.Done(name);
        });
    }
    const size_t failed =
        files.size() - static_cast<size_t>(std::count(compiled.begin(), compiled.end(), 1));
    size_t flagged = 0;
    if (options.api) {
        ScriptDefinitions definitions;
        for (const ScriptCheck& check : checks)
            definitions.Merge(check.definitions);
        ForEachIndex(files.size(), jobs, [&](unsigned, size_t i) {
            if (compiled[i]) findings[i] = ResolveCalls(checks[i].calls, api, definitions);
        });
        for (size_t i = 0; i < files.size(); ++i)
            flagged += compiled[i] ? findings[i].size() : 0;
    }

    const std::string summary =
        fmt::format("checked {} file{}: {} failed, {} call{} flagged\n", files.size(),
                    files.size() == 1 ? "" : "s", failed, flagged, flagged == 1 ? "" : "s");
    if (options.json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const std::vector<CheckFinding>& list : findings) {
            for (const CheckFinding& f : list) {
                nlohmann::ordered_json item;
                item["file"] = f.file;
                item["line"] = f.line > 0 ? nlohmann::ordered_json(f.line) : nullptr;
                item["column"] = f.column > 0 ? nlohmann::ordered_json(f.column) : nullptr;
                item["code"] = f.code;
                item["message"] = f.message;
                array.push_back(std::move(item));
            }
        }
        // Lua's messages quote the source, which need not be UTF-8.
        fmt::print("{}\n", array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        std::fflush(stdout);
        fmt::print(stderr, "{}", summary);
    } else {
        for (size_t i = 0; i < files.size(); ++i) {
            for (const CheckFinding& f : findings[i])
                fmt::print("{}\n", FindingText(f));
            if (options.verbose && compiled[i] && findings[i].empty())
                fmt::print("ok {}\n", files[i].generic_string());
        }
        fmt::print("{}", summary);
        std::fflush(stdout);
    }
    return failed == 0 && flagged == 0 ? kExitOk : kExitFailed;
}

}  // namespace player
