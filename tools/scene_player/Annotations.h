// Editor and lint definitions of the scripting API, generated from the method
// tables of the bound classes and from the globals of a live host state, and
// joined with the descriptions of ApiDescriptions.cpp:
//
//   scene-player annotations             a Lua language-server file (---@meta)
//   scene-player annotations --luacheck  a luacheck standard ("scriptbridge")
//
// Generating from the tables means a method added to a class cannot be left
// out: a row without a description is a problem the verb reports (exit 1).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tools/scene_player/ApiDescriptions.h"

namespace player {

// A bound class as its C++ method table lists it: the Lua class name and the
// row names in table order, duplicates included.
struct ClassRows {
    std::string name;
    std::vector<std::string> rows;
};

// Every class the host binds, in registration order, then CLuaTimeManager
// (which the game client registers).
std::vector<ClassRows> BoundClassTables();

// Rows without a description (or with an empty one), classes without one,
// and descriptions that match no row of the tables.
std::vector<std::string> CheckDescriptions(const std::vector<ClassRows>& tables,
                                           std::span<const ClassDoc> classDocs,
                                           std::span<const MethodDoc> methodDocs);

// What the host's Lua state holds beyond a plain state with the same standard
// libraries: its global functions and the method tables of its classes.
struct HostGlobals {
    std::vector<std::string> functions;  // sorted
    std::vector<ClassRows> classes;      // the Lua tables' function keys, sorted
    std::string error;                   // set when no host state could be made
};
HostGlobals ReadHostGlobals();

struct Generated {
    std::string text;
    // Rows without a description, descriptions of no row, classes of the
    // host state that the tables do not know, and the like.
    std::vector<std::string> problems;
};

Generated GenerateAnnotationsChecked();
Generated GenerateLuacheckStdChecked();

// The text alone.
std::string GenerateAnnotations();
std::string GenerateLuacheckStd();

// The annotations verb: prints one of the two files; 0, or 1 when there were
// problems (listed on standard error).
int RunAnnotations(bool luacheck);

}  // namespace player
