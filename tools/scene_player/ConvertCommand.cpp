/*
 * Turns the action into a converter mode, sets up the key and the working folder, runs the folder
 * conversion and prints what came of it. Bad usage is refused before the converter is called, with
 * a message on standard error and kExitUsage. The log's present content is skipped just before the
 * conversion, so that only lines added during it are printed.
 */
#include "tools/scene_player/ConvertCommand.h"

#include <cstdio>

#include <fmt/format.h>

#include "script_files/ScriptFolderConverter.h"
#include "script_host/LuaScriptMgr.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/HostLog.h"

namespace player {

int ConvertMode(const std::string& action) {
    if (action == "encrypt") return 2;
    if (action == "decrypt") return 1;
    if (action == "strip") return 3;
    return 0;
}

int RunConvert(const ConvertOptions& options) {
    const int mode = ConvertMode(options.action);
    if (mode == 0) {
        fmt::print(stderr, "scene-player convert: unknown action '{}' (encrypt, decrypt, strip)\n",
                   options.action);
        return kExitUsage;
    }
    std::string error;
    if (!options.keyFile.empty() && !UseDatKeyFile(options.keyFile, error)) {
        fmt::print(stderr, "scene-player convert: {}\n", error);
        return kExitUsage;
    }
    if (!EnterGameFolder(options.game, error)) {
        fmt::print(stderr, "scene-player convert: {}\n", error);
        return kExitUsage;
    }

    // The converter explains each failure in the host's debug log; the host
    // must exist for that, and the new lines are shown afterwards.
    LuaScriptMgr::GetInstance();
    // Its default folder is the relative "debug", so the game folder must be the working folder by
    // now.
    HostLogTail log;
    log.SkipExisting();
    std::vector<dat::ConvertedFile> files;
    const dat::ConvertResult result =
        dat::ConvertScriptFoldersCounted(mode, options.verbose ? &files : nullptr);
    for (const dat::ConvertedFile& file : files)
        fmt::print("{} {}\n", file.outcome, file.path);
    for (const HostLogLine& line : log.NewLines()) {
        fmt::print("!! log:{} {}\n", line.level, line.message);
    }
    fmt::print("{}: converted {}, skipped {}, failed {}, kept {}\n", options.action,
               result.converted, result.skipped, result.failed, result.kept);
    std::fflush(stdout);
    // Skipped files leave the status alone: 5 converted, 2 skipped gives kExitOk, but a single
    // kept file gives kExitFailed.
    return result.failed == 0 && result.kept == 0 ? kExitOk : kExitFailed;
}

}  // namespace player
