#include "tools/scene_player/HostLog.h"

#if defined(__linux__)
#include <sys/inotify.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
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

// The host's log files in the folder, in name order; `missing` tells that
// there is no such folder.
std::vector<std::string> LogFiles(const std::string& folder, bool& missing) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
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
#if !defined(_WIN32)
    for (const auto& [path, file] : followed) {
        if (file.fd >= 0) ::close(file.fd);
    }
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
        WatchFolder();
        return true;
    }
    return changed || lost;
}

void HostLogTail::WatchFolder() {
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
}
#else
// No folder watch on this system: the folder is listed at every call.
bool HostLogTail::MayHaveChanged() {
    return true;
}
#endif

const std::vector<std::string>& HostLogTail::Files() {
    if (MayHaveChanged()) {
        bool missing = false;
        files = LogFiles(folder, missing);
        ++listings;
        listedAgain = true;
#if defined(__linux__)
        if (missing && watched >= 0) {
            // The folder went, but the kernel tells so only once the log
            // files the tail holds open are closed: give its watch up now
            // and wait where it would appear, as after the kernel's word.
            ::inotify_rm_watch(instance, watched);
            watched = -1;
            WatchFolder();
            if (watched >= 0) {  // made again meanwhile
                files = LogFiles(folder, missing);
                ++listings;
            }
        }
#endif
    }
    return files;
}

#if !defined(_WIN32)
namespace {

// Opens the regular file `path` names for reading, or -1. Non-blocking, so
// that a FIFO put in its place cannot hold the open up.
int OpenLog(const std::string& path, struct stat& opened) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Whether `info` is of the file `file` names.
bool HostLogTail::SameFile(const Followed& file, const struct stat& info) {
    return file.known && file.device == static_cast<uintmax_t>(info.st_dev) &&
           file.inode == static_cast<uintmax_t>(info.st_ino);
}

// `file` names the file `info` is of from now on, read from `offset`.
void HostLogTail::Identify(Followed& file, const struct stat& info, uintmax_t offset) {
    file.known = true;
    file.device = static_cast<uintmax_t>(info.st_dev);
    file.inode = static_cast<uintmax_t>(info.st_ino);
    file.offset = offset;
}

void HostLogTail::LetGoOfUnlisted(std::vector<HostLogLine>* lines) {
    if (!listedAgain) return;
    listedAgain = false;
    for (auto& [path, file] : followed) {
        if (file.fd < 0 || std::find(files.begin(), files.end(), path) != files.end()) continue;
        struct stat info {};
        if (lines != nullptr && ::fstat(file.fd, &info) == 0 && info.st_nlink == 0) {
            ReadLines(path, file, static_cast<uintmax_t>(info.st_size), *lines);
        }
        Close(file);
    }
}

void HostLogTail::SkipExisting() {
    const std::vector<std::string>& listed = Files();
    LetGoOfUnlisted(nullptr);
    for (const std::string& path : listed) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) continue;
        Followed& file = followed[path];
        if (file.fd >= 0) Close(file);
        Identify(file, now, static_cast<uintmax_t>(now.st_size));
    }
}

std::vector<HostLogLine> HostLogTail::NewLines() {
    std::vector<HostLogLine> lines;
    const std::vector<std::string>& listed = Files();
    LetGoOfUnlisted(&lines);
    for (const std::string& path : listed) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) continue;
        Followed& file = followed[path];
        if (!SameFile(file, now)) {
            if (file.fd >= 0) {
                // Another file has the name now. When the one read so far
                // was deleted, what it got before it went is the log's too;
                // when it lives on elsewhere (its folder moved away), what
                // it gets there is not.
                struct stat old {};
                if (::fstat(file.fd, &old) == 0 && old.st_nlink == 0) {
                    ReadLines(path, file, static_cast<uintmax_t>(old.st_size), lines);
                }
                Close(file);
            }
            Identify(file, now, 0);
        }
        uintmax_t size = static_cast<uintmax_t>(now.st_size);
        if (size == file.offset) continue;
        if (file.fd < 0) {
            struct stat opened {};
            file.fd = OpenLog(path, opened);
            if (file.fd < 0) continue;
            ++held;
            if (!SameFile(file, opened)) Identify(file, opened, 0);  // replaced since the stat
            size = static_cast<uintmax_t>(opened.st_size);
        }
        ReadLines(path, file, size, lines);
        if (held > kMostHeld) Close(file);
    }
    return lines;
}

void HostLogTail::Close(Followed& file) {
    ::close(file.fd);
    file.fd = -1;
    --held;
}
#else
void HostLogTail::LetGoOfUnlisted(std::vector<HostLogLine>*) {}

void HostLogTail::SkipExisting() {
    for (const std::string& path : Files()) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        followed[path].offset = ec ? 0 : size;
    }
}

// Without the files' identities, a file is told from the one before it under
// its name only when it is shorter than what was read of that one.
std::vector<HostLogLine> HostLogTail::NewLines() {
    std::vector<HostLogLine> lines;
    for (const std::string& path : Files()) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        if (!ec) ReadLines(path, followed[path], size, lines);
    }
    return lines;
}
#endif

void HostLogTail::ReadLines(const std::string& path, Followed& file, uintmax_t size,
                            std::vector<HostLogLine>& lines) {
    if (size < file.offset) file.offset = 0;  // the file was cut short: read it again
    if (size == file.offset) return;
    std::string chunk(static_cast<size_t>(size - file.offset), '\0');
#if !defined(_WIN32)
    (void)path;
    size_t got = 0;
    while (got < chunk.size()) {
        const ssize_t n = ::pread(file.fd, chunk.data() + got, chunk.size() - got,
                                  static_cast<off_t>(file.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    chunk.resize(got);
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(file.offset));
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(in.gcount()));
#endif
    // Only whole lines count; a line being written is read next time.
    const size_t lastNewline = chunk.rfind('\n');
    if (lastNewline == std::string::npos) return;
    file.offset += lastNewline + 1;
    size_t start = 0;
    while (start <= lastNewline) {
        const size_t end = chunk.find('\n', start);
        std::string line = chunk.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(ParseHostLogLine(line));
        start = end + 1;
    }
}

}  // namespace player
