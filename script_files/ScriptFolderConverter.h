// Converts the user-interface script folders "UIScript", "UIscriptTask" and
// "luaui" (with their sub-folders) between plain and encrypted form. The
// scene script folder "script/" is never touched.
#pragma once

#include <string>
#include <vector>

#include "binding/Export.h"

namespace dat {

// Outcome of one run, by file.
struct ConvertResult {
    int converted = 0;  // written (or holding the text already), or (stripping) deleted
    int skipped = 0;    // not a file of the mode's kind, or a leftover temporary file
    int failed = 0;     // tried but not done; each leaves an "error" log line
    int kept = 0;       // (mode 1) a ".lua" with another text than its ".dat", left as it is

    bool operator==(const ConvertResult&) const = default;
};

// The converter with counts. Mode 1 writes a ".lua" beside every ".dat"
// (DatToLuaFile) where there is none; a ".lua" already there that holds
// another text, or is no regular file, is never written over: it is kept,
// counted apart and named in the log. Mode 2 writes a ".dat" beside every
// ".lua" (LuaToDatFile). Any other mode strips plain sources: a path
// containing ".lua" is deleted only when the ".dat" that mode 2 writes for it
// exists and decrypts to exactly its bytes (the loader reads it then too);
// otherwise the file is kept, counted as failed, and the log says why. In
// every mode a file the converter's own writes leave behind when interrupted
// (dat::IsTemporaryName) is no script: it is deleted and counted as skipped.
// The key settings are resolved once per run; when they are missing, every
// file the mode would touch fails and a single line is logged.
// With `files`, each file visited is also listed there in the order visited,
// with what became of it: "converted", "skipped", "failed" or "kept".
struct ConvertedFile {
    std::string path;
    const char* outcome = "";
};
ConvertResult ConvertScriptFoldersCounted(int mode, std::vector<ConvertedFile>* files = nullptr);

}  // namespace dat

// The exported converter: ConvertScriptFoldersCounted without the counts.
SCRIPTBRIDGE_API void ConvertScriptFolders(int mode);
