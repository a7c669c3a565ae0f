// The host's interface to the scripts' memory limit (scene/MemoryLimit.h).
#include "scene/MemoryLimit.h"

#include "script_host/LuaScriptMgr.h"

void LuaScriptMgr::SetMemoryLimit(size_t bytes) {
    SetMemoryLimitBytes(bytes);
}

size_t LuaScriptMgr::GetMemoryLimit() const {
    return MemoryLimitBytes();
}
