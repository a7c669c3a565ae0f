#include "script_host/LuaBuildCheck.h"

namespace lua_build {
namespace {

struct SetOnDestruction {
    bool* ran;
    ~SetOnDestruction() { *ran = true; }
};

int RaiseHoldingAnObject(lua_State* L) {
    SetOnDestruction guard{static_cast<bool*>(lua_touserdata(L, 1))};
    lua_pushliteral(L, "unwinding check");
    return lua_error(L);
}

}  // namespace

bool ErrorsUnwindFrames(lua_State* L) {
    bool ran = false;
    lua_pushcfunction(L, RaiseHoldingAnObject);
    lua_pushlightuserdata(L, &ran);
    const int status = lua_pcall(L, 1, 0, 0);
    if (status != 0) lua_pop(L, 1);
    return status == LUA_ERRRUN && ran;
}

}  // namespace lua_build
