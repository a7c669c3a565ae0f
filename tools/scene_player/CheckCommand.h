// The check verb: compiles every ".lua" and ".dat" script below some folders
// of a game without running any of them, and prints each failure as
// "file:line: message". Compiled scripts then go through the API checks
// (ApiCheck.h), each flagged call printed as "file:line:col: message".
#pragma once

#include <string>
#include <vector>

namespace player {

struct CheckOptions {
    std::string game = ".";
    std::vector<std::string> folders;  // empty: the game's script folders
    std::string keyFile;               // --dat-key-file, absolute or empty
    bool json = false;                 // --json: one JSON array of the findings
    bool api = true;                   // --no-api: compile only
    std::vector<std::string> globals;  // --global: names the game client registers
    bool verbose = false;              // also name every file that compiled
    unsigned jobs = 0;                 // --jobs: files checked at once; 0: one per core
};

// The folders checked when none are named.
const std::vector<std::string>& DefaultCheckFolders();

// Exit status: 0 when every file compiled and no call was flagged, 1 when a
// file failed or a call was flagged, 2 for bad usage (a named folder that
// does not exist, an unreadable key file).
int RunCheck(const CheckOptions& options);

}  // namespace player
