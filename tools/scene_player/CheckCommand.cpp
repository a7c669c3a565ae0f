#include "tools/scene_player/CheckCommand.h"

#include <unistd.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "engine/Platform.h"
#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"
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

    // The key is resolved once; without one every ".dat" fails the same way.
    dat::DatKey key;
    std::string keyProblem;
    const bool haveKey = dat::ResolveDatKey(key, keyProblem);
    std::unique_ptr<char[]> plain;

    size_t failed = 0;
    Progress progress(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& path = files[i];
        const std::string name = path.generic_string();
        progress.Show(i + 1, name);
        std::string failure;
        if (path.extension() == ".lua") {
            std::string source;
            failure = ReadWhole(path, source) ? Compile(source, name) : name + ": cannot be read";
        } else if (!haveKey) {
            failure = name + ": cannot decrypt without the .dat key settings (" + keyProblem +
                      "; give --dat-key-file FILE)";
        } else {
            if (!plain) plain = std::make_unique<char[]>(dat::kWorkingLimit);
            const dat::DecodeResult result = dat::DecodeDatFile(name.c_str(), key, plain.get());
            if (result.status != dat::DatStatus::Ok) {
                failure = name + ": cannot decrypt: " + dat::DescribeStatus(result.status);
            } else {
                failure =
                    Compile(std::string(plain.get(), static_cast<size_t>(result.length)), name);
            }
        }
        if (!failure.empty()) {
            progress.Clear();
            fmt::print("{}\n", failure);
            ++failed;
        }
    }
    progress.Clear();
    fmt::print("checked {} file{}: {} failed\n", files.size(), files.size() == 1 ? "" : "s",
               failed);
    std::fflush(stdout);
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace player
