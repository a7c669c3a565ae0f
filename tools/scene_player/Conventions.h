// The command-line conventions every verb shares: a misspelt verb or option
// answered with the name that was probably meant, and "-" for standard
// output where a file is written.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace player {

// The candidate closest to `word` when it is close enough to be a slip of
// the keyboard (a few letters left out, added, swapped or changed); empty
// when none is.
std::string ClosestName(const std::string& word, const std::vector<std::string>& candidates);

// Looks over the command line before it is parsed for a verb or an option
// that the player does not know. False with the message to print ("unknown
// option --sconds; did you mean --seconds?") when it finds one.
bool CheckNames(const CLI::App& app, int argc, const char* const* argv, std::string& message);

// True for the name that stands for standard output.
inline bool IsStandardOutput(const std::string& path) {
    return path == "-";
}

}  // namespace player
