// Follows the host's daily debug log files ("./debug/lua*_x64.log"), so that
// what the library writes there (argument-count messages, script log lines,
// errors) can be shown beside the engine calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace player {

struct HostLogLine {
    std::string level;    // "debug", "error", or "" for a line of another form
    std::string message;  // the text after the level, time and process id
};

// Splits "--level [time pid] message" into level and message; a line of
// another form is kept whole as the message.
HostLogLine ParseHostLogLine(const std::string& line);

class HostLogTail {
public:
    explicit HostLogTail(std::string folder = "debug") : folder(std::move(folder)) {}
    ~HostLogTail();
    HostLogTail(const HostLogTail&) = delete;
    HostLogTail& operator=(const HostLogTail&) = delete;

    // Skips everything the log files hold now.
    void SkipExisting();
    // Whole lines appended since the last call, files in name order.
    std::vector<HostLogLine> NewLines();

    // How many inotify instances the tail has opened: at most one, whatever
    // the folder does (0 where there is no inotify).
    int InstancesOpened() const { return instancesOpened; }
    // How many times the tail has listed the folder.
    int Listings() const { return listings; }

private:
    // The log files, listed again only when the folder's entries may have
    // changed: a run asks after every engine call, and listing a folder
    // costs many system calls where asking the watch costs one.
    const std::vector<std::string>& Files();
    // False only when the watch follows the folder and saw none of its
    // entries change since the last call.
    bool MayHaveChanged();

    std::string folder;
    std::map<std::string, uintmax_t> offsets;  // file path -> bytes already read
    std::vector<std::string> files;            // the last listing
    int instance = -1;                         // the inotify instance, or -1
    int watched = -1;                          // its watch on the folder, or -1
    int parentWatched = -1;                    // its watch where the folder would be, or -1
    bool parentChanged = false;                // that watch saw an entry made
    bool instanceFailed = false;               // inotify_init1 failed: list at every call
    int instancesOpened = 0;
    int listings = 0;
};

}  // namespace player
