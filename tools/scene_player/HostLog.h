// Follows the host's daily debug log files ("./debug/lua*_x64.log"), so that
// what the library writes there (argument-count messages, script log lines,
// errors) can be shown beside the engine calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
struct stat;  // <sys/stat.h>'s, where files have a device and an inode
#endif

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
#if defined(__linux__)
    // Watches the folder, or while it is missing, the folder it would
    // appear in.
    void WatchFolder();
#endif

    // A log file the tail has seen, by its path. Where files have an
    // identity (a device and an inode), the tail keeps a file it has read
    // from open: its inode cannot be reused then, so a file deleted and made
    // again under the same name between two calls is told from the old one,
    // and what the old one got before it went is still read. A file no
    // longer listed is let go (an open file would keep its deleted folder
    // from going), its identity kept: when it is listed again, the same
    // file goes on from its offset, another starts from its beginning.
    // Files are opened only to be read: a folder of old logs costs no file
    // descriptors, and at most kMostHeld stay open. On Windows, where an
    // open file would keep the host from deleting or replacing it, a file
    // is told from the one before it only by being shorter.
    struct Followed {
        uintmax_t offset = 0;  // bytes already read
#if !defined(_WIN32)
        int fd = -1;
        bool known = false;  // device and inode hold the file's identity
        uintmax_t device = 0;
        uintmax_t inode = 0;
#endif
    };
    // Appends the whole lines `file` holds past its offset, up to `size`.
    void ReadLines(const std::string& path, Followed& file, uintmax_t size,
                   std::vector<HostLogLine>& lines);
    // After a listing: closes the files it no longer has, reading first the
    // last lines of those deleted into `lines` when given.
    void LetGoOfUnlisted(std::vector<HostLogLine>* lines);
#if !defined(_WIN32)
    static bool SameFile(const Followed& file, const struct stat& info);
    static void Identify(Followed& file, const struct stat& info, uintmax_t offset);
    void Close(Followed& file);
    static constexpr int kMostHeld = 16;
    int held = 0;  // files kept open
#endif

    std::string folder;
    std::map<std::string, Followed> followed;  // file path -> what was read of it
    std::vector<std::string> files;            // the last listing
    bool listedAgain = false;                  // Files() listed the folder since the last look
    int instance = -1;                         // the inotify instance, or -1
    int watched = -1;                          // its watch on the folder, or -1
    int parentWatched = -1;                    // its watch where the folder would be, or -1
    bool parentChanged = false;                // that watch saw an entry made
    bool instanceFailed = false;               // inotify_init1 failed: list at every call
    int instancesOpened = 0;
    int listings = 0;
};

}  // namespace player
