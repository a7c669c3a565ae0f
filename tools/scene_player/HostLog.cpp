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

#if defined(__linux__)
// What changes the folder's list of log files: an entry made, removed or
// renamed, the folder itself going. (Appending to a file changes none.)
constexpr uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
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
#if defined(__linux__)
    if (instance >= 0) ::close(instance);
#endif
}

#if defined(__linux__)
// One inotify instance serves the tail for its whole life: closing one makes
// the kernel wait until the marks of closed instances are reaped, which can
// take milliseconds while other processes close theirs. A folder that is
// not there yet, or that went, is waited for with a second watch, on the
// folder it would appear in: only an entry made there (or a lost watch)
// makes the tail try the folder again.
bool HostLogTail::MayHaveChanged() {
    if (instance < 0 && !instanceFailed) {
        instance = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        instanceFailed = instance < 0;
        instancesOpened += instance >= 0 ? 1 : 0;
    }
    if (instance < 0) return true;

    // What the instance queued, the last events of watches given up included.
    bool changed = false;
    bool lost = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(instance, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            // The instance fails: trust it no more, list at every call.
            ::close(instance);
            instance = -1;
            instanceFailed = true;
            watched = -1;
            return true;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                lost = true;
            } else if (event->wd == watched) {
                changed = true;
                // The watch no longer follows the folder's path.
                lost = lost || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            } else if (event->wd == parentWatched) {
                parentChanged = true;
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                    ::inotify_rm_watch(instance, parentWatched);
                    parentWatched = -1;
                }
            }
        }
    }
    if (lost && watched >= 0) {
        // A folder moved away keeps its watch: give it up (when the kernel
        // removed it already, this fails and does nothing).
        ::inotify_rm_watch(instance, watched);
        watched = -1;
    }
    if (watched < 0) {
        // While the folder is missing, nothing changes until an entry is
        // made where it would be.
        if (parentWatched >= 0 && !parentChanged && !lost) return false;
        parentChanged = false;
        // The watch starts before the listing, so that nothing made between
        // the two goes unseen; it stays -1 while there is no folder.
        watched = ::inotify_add_watch(instance, folder.c_str(), kFolderChanges);
        if (watched < 0 && parentWatched < 0) {
            // Only a missing folder is waited for this way: a watch of the
            // run's own, the last on a folder, makes the process's exit
            // wait for the kernel.
            std::string parent = fs::path(folder).parent_path().string();
            if (parent.empty()) parent = ".";
            parentWatched = ::inotify_add_watch(
                instance, parent.c_str(),
                IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            // The folder may have been made before that watch started.
            watched = ::inotify_add_watch(instance, folder.c_str(), kFolderChanges);
        }
        return true;
    }
    return changed || lost;
}
#else
// No folder watch on this system: the folder is listed at every call.
bool HostLogTail::MayHaveChanged() {
    return true;
}
#endif

const std::vector<std::string>& HostLogTail::Files() {
    if (MayHaveChanged()) {
        files = LogFiles(folder);
        ++listings;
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
