#include "tools/scene_player/GameFolder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/Platform.h"
#include "script_files/DatKeySettings.h"

namespace player {

namespace fs = std::filesystem;

namespace {

// The line without a trailing CR (a key may hold blanks, so only that goes).
std::string WithoutCr(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

std::string Trimmed(const std::string& line) {
    const char* blanks = " \t\r\n";
    const size_t first = line.find_first_not_of(blanks);
    // A blank line must stop here: substr throws when its start is npos.
    if (first == std::string::npos) return "";
    const size_t last = line.find_last_not_of(blanks);
    return line.substr(first, last - first + 1);
}

// Overwrites bytes that held a secret, in a way the compiler keeps.
void Wipe(char* bytes, size_t size) {
    volatile char* p = bytes;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Overwrites a string's characters before it is released.
void Wipe(std::string& text) {
    // The overwrite has to precede clear(), which sets the size to zero and would leave nothing to
    // overwrite.
    Wipe(text.data(), text.size());
    text.clear();
}

}  // namespace

std::string AbsoluteFromStart(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// With / between the parts on every system (Windows's own is \).
std::string ShownFromStart(const std::string& path) {
    if (path.empty() || path == "-") return path;
    const fs::path given(path);
    // A relative path already counts from the starting folder, so it is only tidied:
    // "./a/../b.lua" becomes "b.lua".
    if (!given.is_absolute()) return given.lexically_normal().generic_string();
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    if (ec) return path;
    const fs::path relative = given.lexically_normal().lexically_relative(start);
    // Empty means no relative form exists, as between two Windows drives; a leading ".." means the
    // path lies outside. From /g, "/g/s/a.lua" shows as "s/a.lua", while "/h/a.lua" stays
    // absolute.
    if (relative.empty() || *relative.begin() == "..")
        return given.lexically_normal().generic_string();
    return relative.generic_string();
}

bool EnterGameFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "game folder " + folder + ": no such folder";
        return false;
    }
    // An existing folder can still refuse entry, for instance for lack of permission, so this step
    // has its own error.
    fs::current_path(folder, ec);
    if (ec) {
        error = "game folder " + folder + ": " + ec.message();
        return false;
    }
    return true;
}

bool UseDatKeyFile(const std::string& path, std::string& error) {
    // A key file is two short lines. What is read is bounded, so that a
    // path to an endless source (/dev/zero) is an error, not a hang; a pipe
    // (`--dat-key-file <(...)`) is read like a file.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "key file " + path + ": cannot be read";
        return false;
    }
    constexpr size_t kMostBytes = 4096;
    // The one spare byte tells a full file from an overlong one: 4096 bytes pass, while anything
    // longer fills the buffer and makes size 4097.
    std::array<char, kMostBytes + 1> buffer{};
    size_t size = 0;
    while (size < buffer.size()) {
        const size_t n = std::fread(buffer.data() + size, 1, buffer.size() - size, file);
        if (n == 0) break;
        size += n;
    }
    // A zero from fread means either the end or an error, so the stream must be asked before it is
    // closed.
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed || size > kMostBytes) {
        Wipe(buffer.data(), buffer.size());
        error = "key file " + path +
                (readFailed ? std::string(": cannot be read")
                            : ": longer than a key file can be (expected the key, then the IV)");
        return false;
    }
    // Lines as getline gives them: split at each newline, none after the last.
    std::string key, iv, extra;
    // No line can be longer than size, so the assigns below never reallocate and leave an unwiped
    // copy of the key in a released block.
    key.reserve(size);
    iv.reserve(size);
    extra.reserve(size);
    size_t line = 0;
    bool extraText = false;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && buffer[end] != '\n')
            ++end;
        std::string& target = line == 0 ? key : line == 1 ? iv : extra;
        target.assign(buffer.data() + at, end - at);
        // Blank lines after the second are accepted. The flag stays set because the next line
        // replaces what extra holds.
        if (line >= 2 && !Trimmed(extra).empty()) extraText = true;
        ++line;
        // Steps over the newline. For "K\nV\n" at goes 0, 2, 4 and the loop ends with two lines,
        // not an empty third.
        at = end + 1;
    }
    Wipe(buffer.data(), buffer.size());
    Wipe(extra);
    if (extraText) {
        Wipe(key);
        Wipe(iv);
        error = "key file " + path + ": more than two lines (expected the key, then the IV)";
        return false;
    }
    std::string trimmedKey = WithoutCr(key);
    std::string trimmedIv = Trimmed(iv);
    Wipe(key);
    Wipe(iv);
    bool ok = true;
    if (trimmedKey.size() != 16) {
        error = "key file " + path + ": line 1 must hold the key, 16 printable characters";
        ok = false;
    } else if (trimmedIv.size() != 32) {
        error = "key file " + path + ": line 2 must hold the IV, 32 hexadecimal digits";
        ok = false;
    } else if (!SetDatKeySettings(trimmedKey.c_str(), trimmedIv.c_str())) {
        error = "key file " + path +
                ": the key must be 16 printable ASCII characters and the IV 32 hexadecimal digits";
        ok = false;
    }
    // The checks above set ok instead of returning, so that both copies are wiped on success and
    // failure alike.
    Wipe(trimmedKey);
    Wipe(trimmedIv);
    return ok;
}

bool ReadRegularFile(const std::string& path, std::string& out) {
    std::FILE* file = platform::OpenRegularFile(path.c_str(), "rb");
    if (file == nullptr) return false;
    // When the open fails, out keeps its earlier content; when a read fails midway, it holds the
    // part read so far.
    out.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool PathOrderLess(std::string_view a, std::string_view b) {
    const auto [at, bt] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at == a.end()) return bt != b.end();
    if (bt == b.end()) return false;
    // Where one part ends before the other, its path comes first.
    if (*at == '/') return true;
    if (*bt == '/') return false;
    return static_cast<unsigned char>(*at) < static_cast<unsigned char>(*bt);
}

}  // namespace player
