// Case files of the test verb: NAME.case.lua, a Lua file that returns one
// table naming a scene, its game folder, its world, the run's inputs and
// what must hold. docs/scene-player.md ("test") describes the fields:
//
//   return {
//       scene = "wedding.lua",                  -- required
//       game = "..",                            -- relative to this file
//       world = "world.lua",                    -- relative to the game folder
//       key_file = "demo.key",                  -- relative to the game folder
//       args = { "--click", "0@12000" },        -- more options of the run verb
//       golden = "timeline",                    -- or "trace", or false
//       status = 0,                             -- the run's exit status
//       contains = { "PostLuaMsg" },            -- texts the output must hold
//       excludes = { "lua error" },             -- texts it must not hold
//       ignore = { "NotifyDelete" },            -- lines left out of the golden file
//   }
//
// The file runs like a world file: in a Lua state of its own with only the
// base, string, table and math libraries and caps on memory and instructions.
// Every field is checked, and an unknown one (a typo) is an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace player {

enum class GoldenKind { kNone, kTimeline, kTrace };

struct TestCase {
    std::filesystem::path file;  // the case file, absolute
    std::string shown;           // the case file as the report names it
    std::string scene;           // as the client names it: "wedding.lua"
    std::filesystem::path game;  // absolute and normal
    std::string world;           // relative to the game folder, or absolute; empty: none
    std::string keyFile;         // the same
    std::vector<std::string> args;
    GoldenKind golden = GoldenKind::kTimeline;
    int status = 0;
    std::vector<std::string> contains;
    std::vector<std::string> excludes;
    // Lines of the timeline or trace holding one of these texts are left out
    // of the comparison with the golden file (and of the file itself).
    std::vector<std::string> ignore;

    // The approved output beside the case file: NAME.case.timeline or
    // NAME.case.trace (empty path for kNone).
    std::filesystem::path GoldenFile() const;
};

// Reads the case file at `file` (absolute) and checks that its game folder,
// world and key file exist. False with a message that starts with `shown`
// and names the field or line at fault.
bool ReadCaseFile(const std::filesystem::path& file, const std::string& shown, TestCase& out,
                  std::string& error);

// A read case as one text, and back: the test verb reads each case file in
// a process of its own, which hands the case over in this form. Every field
// goes as its length and its bytes, so any byte of a text survives.
std::string SerializedCase(const TestCase& testCase);
bool ParseSerializedCase(const std::string& text, TestCase& out);

// Every case file (*.case.lua) below each of `roots` (a case file itself
// counts too), depth first with the entries of each folder in name order.
// Folders whose names start with '.' and links to folders are not entered.
// A root that does not exist is an error.
bool FindCaseFiles(const std::vector<std::string>& roots, std::vector<std::filesystem::path>& out,
                   std::string& error);

constexpr const char* kCaseSuffix = ".case.lua";

// The order in which the case files (given in path order) start, as
// indices: the case whose approved output (its golden timeline and trace,
// beside the case file) is largest first, ties in path order. What a run
// writes is the best measure of its length known before it runs; starting
// the long runs first keeps one of them from starting last while the other
// workers have nothing left to do. A case without golden files (new, or
// checked by `contains` alone) counts as short. Results are still printed
// in path order.
std::vector<size_t> CaseStartOrder(const std::vector<std::filesystem::path>& caseFiles);

}  // namespace player
