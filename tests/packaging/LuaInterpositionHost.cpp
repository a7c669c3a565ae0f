// A client program of the shared library, linked once with Lua's C build
// (liblua5.1.so.0) ahead of the library and once without it. With the C
// build first, every lua_ function the library calls is the C build's, whose
// errors longjmp over the library's destructors: Init must refuse to make a
// state. Without it Init must succeed.
//   lua_interposition_host c      expects the C build and a refused Init
//   lua_interposition_host c++    expects the C++ build and a working Init
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "script_host/LuaScriptMgr.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s c|c++\n", argv[0]);
        return 2;
    }
    const bool expectCBuild = std::strcmp(argv[1], "c") == 0;

    // The library the process's lua_pcall comes from, so that the test shows
    // the case it means to show.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&lua_pcall), &info) == 0 || info.dli_fname == nullptr) {
        std::fprintf(stderr, "cannot tell where lua_pcall comes from\n");
        return 2;
    }
    const std::string from = info.dli_fname;
    const bool cBuild = from.find("liblua5.1.so") != std::string::npos;
    std::printf("lua_pcall from %s\n", from.c_str());
    if (cBuild != expectCBuild) {
        std::fprintf(stderr, "expected Lua's %s build, the process has %s\n", argv[1],
                     from.c_str());
        return 2;
    }

    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    const bool started = host->Init();
    std::printf("Init: %s\n", started ? "true" : "false");
    if (started == expectCBuild) {
        std::fprintf(stderr, "Init should have %s\n", expectCBuild ? "refused" : "succeeded");
        return 1;
    }
    if (started) {
        // The state works: a chunk runs and a global is read back.
        lua_State* L = host->GetLuaState();
        if (luaL_dostring(L, "answer = 6 * 7") != 0 || host->GetInt("answer") != 42) {
            std::fprintf(stderr, "the state does not run a chunk\n");
            return 1;
        }
        host->ClearScenes(true);
    } else if (host->GetLuaState() != nullptr) {
        std::fprintf(stderr, "a refused Init left a state\n");
        return 1;
    }
    return 0;
}
