#include "tools/scene_player/CheckCommand.h"

#include <unistd.h>
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Platform.h"
#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"
#include "tools/scene_player/ApiCheck.h"
#include "tools/scene_player/GameFolder.h"

namespace player {

namespace fs = std::filesystem;

namespace {

bool IsScript(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".lua" || extension == ".dat";
}

// Script files below a folder, in name order.
std::vector<fs::path> ScriptsBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsScript(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Compiles a script's text (nothing runs) as the game's loader does, and
// returns "" or the failure as "file:line: message". A first line starting
// with '#' is skipped (its newline kept, so line numbers stay right), and a
// precompiled chunk is refused: Lua 5.1 does not verify bytecode, and a
// crafted one corrupts memory even when only loaded. The chunk is named "?"
// so that Lua's message starts with "?:line:", which then gets the file's
// full name (Lua would cut a long path short).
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
    lua_State* L = luaL_newstate();
    if (L == nullptr) return shownName + ": not enough memory to compile";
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
    lua_close(L);
    return failure;
}

// Reads a regular file whole; false for anything else (a FIFO would block
// the open until some writer appeared).
bool ReadWhole(const fs::path& path, std::string& out) {
    std::FILE* file = platform::OpenRegularFile(path.string().c_str(), "rb");
    if (file == nullptr) return false;
    out.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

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

class Progress {
public:
    explicit Progress(size_t total) : total(total), shown(isatty(fileno(stderr)) != 0) {}
    ~Progress() { Clear(); }

    void Show(size_t done, const std::string& name) {
        if (!shown) return;
        fmt::print(stderr, "\r\033[K[{}/{}] {}", done, total, name);
        std::fflush(stderr);
    }
    void Clear() {
        if (!shown) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    size_t total;
    bool shown;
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
    std::vector<fs::path> sortedFiles = files;
    std::sort(sortedFiles.begin(), sortedFiles.end());

    // The key is resolved once; without one every ".dat" fails the same way.
    dat::DatKey key;
    std::string keyProblem;
    const bool haveKey = dat::ResolveDatKey(key, keyProblem);
    std::unique_ptr<char[]> plain;
    // The text of a script, or "" with the failure set.
    auto readScript = [&](const fs::path& path, std::string& failure) {
        const std::string name = path.generic_string();
        std::string source;
        if (path.extension() == ".lua") {
            if (!ReadWhole(path, source)) failure = name + ": cannot be read";
        } else if (!haveKey) {
            failure = name + ": cannot decrypt without the .dat key settings (" + keyProblem +
                      "; give --dat-key-file FILE)";
        } else {
            if (!plain) plain = std::make_unique<char[]>(dat::kWorkingLimit);
            const dat::DecodeResult result = dat::DecodeDatFile(name.c_str(), key, plain.get());
            if (result.status != dat::DatStatus::Ok) {
                failure = name + ": cannot decrypt: " + dat::DescribeStatus(result.status);
            } else {
                source.assign(plain.get(), static_cast<size_t>(result.length));
            }
        }
        return source;
    };

    // Every file's findings, in file order: its compile failure, or the calls
    // the API checks flag (run once all files are read, since a script may
    // call what another one defines).
    std::vector<std::vector<CheckFinding>> findings(files.size());
    std::vector<std::string> sources(files.size());
    std::vector<bool> compiled(files.size(), false);
    ScriptDefinitions definitions;
    size_t failed = 0;
    {
        Progress progress(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = files[i].generic_string();
            progress.Show(i + 1, name);
            std::string failure;
            sources[i] = readScript(files[i], failure);
            if (failure.empty()) {
                failure = Compile(sources[i], name);
                if (!failure.empty()) findings[i].push_back(FailureFinding(failure, name, true));
            } else {
                findings[i].push_back(FailureFinding(failure, name, false));
            }
            // What a broken file defines still counts: its mistake is
            // reported once, not again at every call of its functions.
            if (options.api) definitions.Merge(CollectDefinitions(sources[i]));
            if (!failure.empty()) {
                ++failed;
                sources[i].clear();
                continue;
            }
            compiled[i] = true;
        }
    }
    size_t flagged = 0;
    if (options.api) {
        // Scenes reach the other script folders with DoFileEx: what those
        // define counts as defined even when they are not checked.
        for (const std::string& folder : DefaultCheckFolders()) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            for (const fs::path& path : ScriptsBelow(folder)) {
                if (std::binary_search(sortedFiles.begin(), sortedFiles.end(), path)) continue;
                std::string failure;
                const std::string source = readScript(path, failure);
                if (failure.empty()) definitions.Merge(CollectDefinitions(source));
            }
        }
        const ApiModel api = LoadApiModel(options.globals);
        if (!api.error.empty()) {
            fmt::print(stderr, "scene-player check: {}\n", api.error);
            return kExitUsage;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            if (!compiled[i]) continue;
            findings[i] = CheckApiCalls(sources[i], files[i].generic_string(), api, definitions);
            flagged += findings[i].size();
        }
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
