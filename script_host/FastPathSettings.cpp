// The host setting of the speed machinery's switches (binding/FastPaths.h).
// Defined here, inside the library, so that a client sets the library's own
// switches, not a copy of them in its own module.
#include "binding/FastPaths.h"
#include "script_host/LuaScriptMgr.h"

void LuaScriptMgr::SetFastPaths(const binding::FastPaths& paths) {
    binding::fastPaths = paths;
}

binding::FastPaths LuaScriptMgr::GetFastPaths() const {
    return binding::fastPaths;
}
