// The convert verb: runs the library's folder converter on the game's
// user-interface script folders ("UIScript", "UIscriptTask", "luaui") and
// prints how many files it converted, skipped, failed and kept (a ".lua"
// that decrypt leaves as it is because its text differs from its ".dat").
#pragma once

#include <string>

namespace player {

struct ConvertOptions {
    std::string game = ".";
    std::string action;    // "encrypt", "decrypt" or "strip"
    std::string keyFile;   // --dat-key-file, absolute or empty
    bool verbose = false;  // also name every file and what became of it
};

// The converter's mode for an action: encrypt 2 (a ".dat" beside every
// ".lua"), decrypt 1 (a ".lua" beside every ".dat"), strip 3 (delete the
// ".lua" files that have a matching ".dat"); 0 for anything else.
int ConvertMode(const std::string& action);

// Exit status: 0 when nothing failed or was kept, 1 when a file failed or
// was kept, 2 for bad usage.
int RunConvert(const ConvertOptions& options);

}  // namespace player
