// Converts the user-interface script folders "UIScript", "UIscriptTask" and
// "luaui" (with their sub-folders) between plain and encrypted form. The
// scene script folder "script/" is never touched.
#pragma once

#include "script_host/Export.h"

namespace dat {

// Outcome of one run, by file.
struct ConvertResult {
    int converted = 0;  // written, or (stripping) deleted
    int skipped = 0;    // not a file of the mode's kind, or an empty text
    int failed = 0;     // tried but not done; each leaves an "error" log line

    bool operator==(const ConvertResult&) const = default;
};

// The converter with counts. Mode 1 writes a ".lua" beside every ".dat"
// (DatToLuaFile), mode 2 a ".dat" beside every ".lua" (LuaToDatFile). Any
// other mode strips plain sources: a path containing ".lua" is deleted only
// when the ".dat" that mode 2 writes for it exists and decrypts to exactly its
// bytes; otherwise the file is kept and the log says why. The key settings
// are resolved once per run; when they are missing, every file the mode would
// touch fails and a single line is logged.
ConvertResult ConvertScriptFoldersCounted(int mode);

}  // namespace dat

// The exported converter: ConvertScriptFoldersCounted without the counts.
SCRIPTBRIDGE_API void ConvertScriptFolders(int mode);
