// Fuzz target (b): decrypt-and-load of a scene file through the host's own
// loading path (LuaSceneScript::LoadSceneFile: the file is read, a ".dat"
// decrypted, a precompiled chunk refused, the text compiled into the scene's
// main thread). The chunk is compiled, never run.
//
// The first byte picks the form of the rest:
//   0: the bytes are the ".dat" file itself (mostly damaged files);
//   1: the bytes are a script text, encrypted into a ".dat" first;
//   2: the bytes are a plain ".lua" file.
// Oracles besides the sanitizers: a file whose text is a precompiled chunk
// (after an optional '#' first line) never loads; a file that does not
// decrypt never loads; a loaded chunk is a function compiled from the file's
// own text (its source is the file's path, not a name carried by bytecode).
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "fuzz/FuzzSupport.h"
#include "scene/LuaSceneScript.h"
#include "script_files/DatCodec.h"
#include "script_host/LuaScriptMgr.h"

namespace {

bool WriteFile(const char* path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// True when the loader, skipping a '#' first line as Lua's file loader does,
// would find the bytecode mark.
bool IsPrecompiled(const std::string& text) {
    size_t at = 0;
    if (!text.empty() && text[0] == '#') {
        size_t newline = text.find('\n');
        if (newline == std::string::npos) return false;
        at = newline + 1;
    }
    return at < text.size() && text[at] == LUA_SIGNATURE[0];
}

lua_State* hostState = nullptr;

}  // namespace

// The host lives for the whole run, in a private folder: "script/" for the
// file, and a file in the place of the "debug" log folder, since every
// damaged file logs an error line and a long run would fill the disk.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::EnterWorkFolder(argc, argv);
    sim::ResetWorld();
    std::filesystem::create_directories("script");
    WriteFile("debug", "", 0);
    if (!SetDatKeySettings(fuzz::kKey, fuzz::kIv)) fuzz::Fail("the key settings are refused");
    hostState = LuaScriptMgr::GetInstance()->GetLuaState();
    if (hostState == nullptr) fuzz::Fail("no host state");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = hostState;
    if (size == 0) return 0;
    const int form = data[0] % 3;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;

    // The text the loader will see, or nothing when the file must not load.
    std::optional<std::string> text;
    std::remove("script/fuzz.lua");
    std::remove("script/fuzz.dat");
    if (form == 2) {
        if (!WriteFile("script/fuzz.lua", body, length)) fuzz::Fail("cannot write the file");
        text.emplace(reinterpret_cast<const char*>(body), length);
    } else {
        std::vector<uint8_t> file;
        if (form == 0) {
            file.assign(body, body + length);
        } else {
            file.resize(dat::EncodedDatSize(length));
            size_t written = 0;
            if (dat::EncodeDat(reinterpret_cast<const char*>(body), length, file.data(),
                               file.size(), fuzz::FixtureKey(), written) != dat::DatStatus::Ok) {
                return 0;  // too long to encrypt
            }
            file.resize(written);
        }
        if (!WriteFile("script/fuzz.dat", file.data(), file.size())) {
            fuzz::Fail("cannot write the file");
        }
        static std::vector<char> plain(dat::kWorkingLimit);
        dat::DecodeResult decoded = dat::DecodeDat(file.data(), file.size(), plain.data(),
                                                   plain.size(), fuzz::FixtureKey());
        // A decoded text loads, the empty one (the signature alone) too.
        if (decoded.status == dat::DatStatus::Ok) {
            text.emplace(plain.data(), static_cast<size_t>(decoded.length));
        }
        if (form == 1 && !text) fuzz::Fail("an encrypted text does not decode");
    }

    LuaSceneScript scene;
    scene.InitThread(L);
    lua_State* main = scene.GetMainThread();
    const bool loaded = scene.LoadSceneFile("fuzz.lua", 0, 0, nullptr, false);
    if (loaded) {
        if (!text) fuzz::Fail("a file that does not decrypt was loaded");
        if (IsPrecompiled(*text)) fuzz::Fail("a precompiled chunk was loaded");
        if (lua_gettop(main) != 1 || !lua_isfunction(main, -1)) fuzz::Fail("no chunk was left");
        lua_Debug info;
        lua_pushvalue(main, -1);
        if (lua_getinfo(main, ">S", &info) == 0) fuzz::Fail("the chunk has no information");
        const std::string source = info.source ? info.source : "";
        const std::string expected = form == 2 ? "@script/fuzz.lua" : "@script/fuzz.dat";
        if (source != expected) fuzz::Fail("the chunk was not compiled from the file's text");
    } else if (lua_gettop(main) != 0) {
        fuzz::Fail("a failed load left values on the main thread");
    }
    lua_settop(main, 0);
    scene.Cleanup(L);

    static unsigned runs = 0;
    if (++runs % 256 == 0) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        sim::ClearJournal();  // the engine's journal keeps every call
    }
    return 0;
}
