// Helpers of the map object tests: the debug log written so far, and data
// records as the role module's tables would hold them.
#pragma once

#include <filesystem>
#include <string>

#include "engine/RoleModule.h"
#include "support/LuaTestUtil.h"

// Everything written to the debug log files of the current folder.
inline std::string DebugLogText() {
    std::string text;
    std::error_code ignored;
    if (!std::filesystem::is_directory("debug", ignored)) return text;
    for (const auto& entry : std::filesystem::directory_iterator("debug")) {
        text += ReadTextFile(entry.path());
    }
    return text;
}

inline MergeObjData MergeData(uint32_t id, uint32_t a, uint32_t b, std::string file) {
    MergeObjData data;
    data.id = id;
    data.valueA = a;
    data.valueB = b;
    data.fileName = std::move(file);
    return data;
}

inline MergeObjDirData MergeDirData(uint32_t id, uint32_t first, uint32_t second,
                                    std::string file) {
    MergeObjDirData data;
    data.id = id;
    data.pair[0] = first;
    data.pair[1] = second;
    data.fileName = std::move(file);
    return data;
}

inline SingleObjData SingleData(uint32_t id, std::string section) {
    SingleObjData data;
    data.id = id;
    data.baseSize[0] = 40;
    data.baseSize[1] = 20;
    data.baseInfo[0] = 3;
    data.baseInfo[1] = 4;
    data.second[0] = 5;
    data.second[1] = 6;
    data.section = std::move(section);
    return data;
}
