// What every verb does first: make the game folder the working folder and
// take the .dat key settings from a key file; and how the verbs read the
// files they are given.
#pragma once

#include <string>
#include <string_view>

namespace player {

// Exit statuses of the scene-player.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a script failed (run) or a file failed (check, convert)
constexpr int kExitUsage = 2;   // bad options, missing files, malformed input files

// A path given on the command line, made absolute against the folder the
// player was started in (so it still names the same file after
// EnterGameFolder). Empty stays empty.
std::string AbsoluteFromStart(const std::string& path);

// A path as the player prints it: relative to the folder the player was
// started in when it lies inside it, else as given (normalised), so that the
// output does not depend on where the game sits on the machine. Call it
// before EnterGameFolder.
std::string ShownFromStart(const std::string& path);

// Makes `folder` the working folder: "script/", "UIScript/", "./debug/" and
// the rest are then the game's. False with a message when it is no folder.
bool EnterGameFolder(const std::string& folder, std::string& error);

// Reads a key file of two lines, the 16-character key and then the IV in
// hexadecimal (a trailing CR ignored; blanks around the IV too), and hands them
// to the library's key settings for this run. False with a message that
// names the file and the line at fault; the key itself is never printed.
bool UseDatKeyFile(const std::string& path, std::string& error);

// Reads a regular file whole into `out`; false for anything else, or when
// reading it fails. A FIFO would block the open until some writer appeared
// and a device such as /dev/zero never ends: neither is opened.
bool ReadRegularFile(const std::string& path, std::string& out);

// Orders two generic path names ("/" between their parts) as the paths
// themselves compare: part by part, so "a/b" comes before "a-b", and "a"
// before "a/b". The check verb lists, checks and reports files in this order.
bool PathOrderLess(std::string_view a, std::string_view b);

}  // namespace player
