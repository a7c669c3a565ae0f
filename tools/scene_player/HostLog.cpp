#include "tools/scene_player/HostLog.h"

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace player {

namespace fs = std::filesystem;

namespace {

// The host's log files in the folder, in name order.
std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".log" && it->is_regular_file(ec)) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const fs::path& path : files)
        names.push_back(path.string());
    return names;
}

enum class WatchNews { kNone, kChanged, kBroken };

#if defined(__linux__)
// What changes the folder's list of log files: an entry made, removed or
// renamed, the folder itself going. (Appending to a file changes none.)
constexpr uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// A watch on the folder's entries, or -1 when there can be none (no folder
// yet, no inotify).
int OpenWatch(const std::string& folder) {
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), kFolderChanges) < 0) {
        ::close(watch);
        watch = -1;
    }
    return watch;
}

void CloseWatch(int watch) {
    ::close(watch);
}

// Reads what the watch queued. kBroken: the watch no longer follows the
// folder (it went, or events were lost), so a new one is needed.
WatchNews DrainWatch(int watch) {
    alignas(inotify_event) char buffer[4096];
    WatchNews news = WatchNews::kNone;
    while (true) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) {
            // EAGAIN: nothing more queued; anything else: trust it no more.
            return n < 0 && errno == EAGAIN ? news : WatchNews::kBroken;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0) {
                news = WatchNews::kBroken;
            } else if (news == WatchNews::kNone) {
                news = WatchNews::kChanged;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
#else
// No folder watch on this system: the folder is listed at every call.
int OpenWatch(const std::string&) {
    return -1;
}
void CloseWatch(int) {}
WatchNews DrainWatch(int) {
    return WatchNews::kBroken;
}
#endif

}  // namespace

HostLogLine ParseHostLogLine(const std::string& line) {
    HostLogLine parsed;
    parsed.message = line;
    if (line.rfind("--", 0) != 0) return parsed;
    const size_t open = line.find(" [");
    if (open == std::string::npos) return parsed;
    const size_t close = line.find("] ", open);
    if (close == std::string::npos) return parsed;
    parsed.level = line.substr(2, open - 2);
    parsed.message = line.substr(close + 2);
    return parsed;
}

HostLogTail::~HostLogTail() {
    if (watch >= 0) CloseWatch(watch);
}

const std::vector<std::string>& HostLogTail::Files() {
    if (watch >= 0) {
        const WatchNews news = DrainWatch(watch);
        if (news != WatchNews::kNone) listed = false;
        if (news == WatchNews::kBroken) {
            CloseWatch(watch);
            watch = -1;
        }
    }
    if (watch < 0) {
        // The watch starts before the listing, so that nothing made between
        // the two goes unseen. Without one (no folder yet, no inotify) the
        // folder is listed at every call.
        watch = OpenWatch(folder);
        listed = false;
    }
    if (!listed) {
        files = LogFiles(folder);
        listed = watch >= 0;
    }
    return files;
}

void HostLogTail::SkipExisting() {
    for (const std::string& path : Files()) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        offsets[path] = ec ? 0 : size;
    }
}

std::vector<HostLogLine> HostLogTail::NewLines() {
    std::vector<HostLogLine> lines;
    for (const std::string& path : Files()) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) continue;
        uintmax_t& offset = offsets[path];
        if (size < offset) offset = 0;  // the file was replaced
        if (size == offset) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        in.seekg(static_cast<std::streamoff>(offset));
        std::string chunk(static_cast<size_t>(size - offset), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<size_t>(in.gcount()));
        // Only whole lines count; a line being written is read next time.
        const size_t lastNewline = chunk.rfind('\n');
        if (lastNewline == std::string::npos) continue;
        offset += lastNewline + 1;
        size_t start = 0;
        while (start <= lastNewline) {
            const size_t end = chunk.find('\n', start);
            std::string line = chunk.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(ParseHostLogLine(line));
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace player
