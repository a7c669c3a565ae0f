// The command-line conventions every verb shares: a misspelt verb or option
// answered with the name that was probably meant, "-" for standard output
// where a file is written, and an output that cannot be written reported as
// a failure.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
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

// A standard stream closed when the player starts (`2>&-`) would let the
// first file the player opens take its number, and what it prints there
// would go into that file. Each closed one is opened on the null device
// instead: standard input and output for reading only, so that printing to
// a closed standard output still fails as it would have; standard error
// for writing, so that what goes there is dropped, as its closing asked.
void TakeClosedStandardStreams();

// At a verb's end: flushes standard output and, when anything printed there
// was lost (a closed output, a full disk), says so on standard error
// ("scene-player run: cannot write the output: ...") and gives the usage
// status kExitUsage instead of `status`. A verb that ended with that status
// has said what went wrong already.
int FinishOutput(int status, const std::string& verb);

// Writes `text` to standard error, whatever becomes of it: a diagnostic that
// cannot be shown must not end the program.
void PrintToStderr(std::string_view text);

}  // namespace player
