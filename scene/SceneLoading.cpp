// Script loading for a scene: its scene file, the script methods
// "DoFileEx", "DoFileNew" and "GetRootPath", turning a script name into a
// path (folders, the ".lua" to ".dat" fallback, the lower-case retry, packed
// resources), and the report of a failed load or run.
//
// Every path reads the file itself and compiles it from memory through
// script_files/ScriptSource.h, so that ".dat" files are decrypted on all of
// them and precompiled chunks are refused on all of them.
#include <algorithm>
#include <string>
#include <vector>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/HostServices.h"
#include "binding/ProtectedCall.h"
#include "engine/BaseServices.h"
#include "scene/LuaSceneScript.h"
#include "script_files/ScriptSource.h"

namespace {

using script_source::DatName;
using script_source::LoadScriptFile;

const char* FolderFor(int kind) {
    switch (kind) {
        case 0:
            return "script/";
        case 1:
            return "UIScript/";
        case 2:
            return "UIscriptTask/";
        default:
            return "";
    }
}

// Every path ResolveScriptPath looks at for a name (defined beside it).
std::vector<std::string> ScriptPathsTried(const std::string& name);

}  // namespace

// ---- error reports ---------------------------------------------------------------

// A load or run of scene code failed: with the debug switch on, file the
// "lua error" report and take the error value off the failing thread.
void LuaSceneScript::ReportLuaError(lua_State* thread, int status) {
    host::ReportLuaError(thread, status, fileName);
}

// ---- the scene file ------------------------------------------------------------

bool LuaSceneScript::LoadSceneFile(const std::string& name, unsigned count, unsigned interval,
                                   IScriptListener* stepListener, bool noFolder) {
    listener = stepListener;
    const std::string folder = noFolder ? "" : "script/";
    std::string relative = folder + name;
    std::string path = base::GetRootPrefix(relative) + relative;
    fileName = name;
    repeatCount = static_cast<int32_t>(count);
    repeatInterval = interval;
    repeatTimer.Clear();
    if (mainThread == nullptr) return false;

    const std::string luaPath = path;
    if (!base::FileExists(path.c_str())) {
        relative = folder + DatName(name);
        path = base::GetRootPrefix(relative) + relative;  // used without testing it
    }
    int top = lua_gettop(mainThread);
    int status = LoadScriptFile(mainThread, path, false);
    if (status == 0) return true;  // the chunk waits on mainThread for the resume
    const bool missing =
        status == LUA_ERRFILE && path != luaPath && !base::FileExists(path.c_str());
    ReportLuaError(mainThread, status);
    lua_settop(mainThread, top);  // nothing may be left to be taken for a chunk
    if (missing) host::NoteMissingScript(nullptr, name, {luaPath, path});
    return false;
}

// ---- running included files on the main thread ------------------------------------

namespace {

// Calls the chunk it is given (argument 1) with no arguments and all
// results. Running an included chunk through this C function puts one C
// call between the chunk and the thread's base, so Lua refuses a yield
// inside the chunk ("attempt to yield across metamethod/C-call boundary")
// whichever thread asked for the include. Without it, an include asked for
// by a side coroutine would run on the suspended main thread at the same
// call level as its last resume, and a yield there would be accepted and
// leave the main line's frames broken for its next resume.
int CallIncludedChunk(lua_State* L) {
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace

// The chunk on top of mainThread runs there with no arguments and all
// results, whichever thread asked. While it runs, mainThread counts as busy:
// code in the chunk that tries to resume the (suspended) main line fails
// instead of resuming a thread that is executing.
//
// The main line's wait comes out of the run as it went in. The calls that
// set it from the chunk (WaitMilSec, AddMainWaitMilSec on the main thread)
// record the wait and then yield, which Lua refuses here; the refused wait
// must not replace the one the suspended main line is waiting out.
int LuaSceneScript::RunChunkOnMain() {
    auto before = waits.find(mainThread);
    const bool hadWait = before != waits.end();
    const CMyTimer mainWait = hadWait ? before->second : CMyTimer{};
    int status = 0;
    {
        ActiveRun run(*this, mainThread);
        lua_checkstack(mainThread, 2);
        // Pushing it allocates nothing once it was made (see PushFunction).
        status = protected_call::PushFunction(mainThread, CallIncludedChunk);
        if (status == 0) {
            lua_insert(mainThread, -2);                         // Stack(main): ..., caller, chunk
            status = lua_pcall(mainThread, 1, LUA_MULTRET, 0);  // never throws
        }
    }
    if (state != kFinished) {
        if (hadWait) {
            waits[mainThread] = mainWait;
        } else {
            waits.erase(mainThread);
        }
    }
    return status;
}

// DoFileEx(name, folderKind): the file from the folder of that kind (kind 0
// "script/", 1 "UIScript/", 2 "UIscriptTask/", any other none), as ".lua" or
// ".dat". Failures are reported. No results.
int LuaSceneScript::DoFileEx(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, 1, &length);
    std::string name(text, length);
    int kind = method_arg::IntegerArg32(L, 2);
    if (mainThread == nullptr) return 0;

    const std::string folder = FolderFor(kind);
    std::string relative = folder + name;
    std::string path = base::GetRootPrefix(relative) + relative;
    const std::string first = path;
    std::string second;
    bool missing = false;
    if (!base::FileExists(path.c_str())) {
        // The ".dat" twin under the same root prefix as the ".lua" name: a
        // game under a root folder keeps its includes there.
        const std::string twin = folder + DatName(name);
        second = base::GetRootPrefix(twin) + twin;
        missing = !base::FileExists(second.c_str());
        path = missing ? relative : second;
    }

    int top = lua_gettop(mainThread);
    int status = LoadScriptFile(mainThread, path, false);
    if (status == 0) status = RunChunkOnMain();
    if (status != 0) ReportLuaError(mainThread, status);
    lua_settop(mainThread, top);
    if (status != 0 && missing) host::NoteMissingScript(L, name, {first, second});
    return 0;
}

// DoFileNew(name): the file found by ResolveScriptPath. A name that resolves
// to no file is reported like a load failure ("cannot find <name>"). No
// results.
int LuaSceneScript::DoFileNew(lua_State* L) {
    size_t length = 0;
    const char* text = method_arg::CheckLString(L, 1, &length);
    std::string name(text, length);
    if (mainThread == nullptr) return 0;

    int top = lua_gettop(mainThread);
    int status = LoadScriptChunk(name.c_str());
    const bool missing = status == LUA_ERRFILE && ResolveScriptPath(name.c_str()) == nullptr;
    if (status == 0) status = RunChunkOnMain();
    if (status != 0) ReportLuaError(mainThread, status);
    lua_settop(mainThread, top);
    if (missing) host::NoteMissingScript(L, name, ScriptPathsTried(name));
    return 0;
}

// Compiles the resolved file into mainThread, leaving the chunk (status 0) or
// the error message on it.
int LuaSceneScript::LoadScriptChunk(const char* name) {
    if (mainThread == nullptr) return LUA_ERRRUN;
    lua_checkstack(mainThread, 2);
    const char* resolved = ResolveScriptPath(name);
    if (resolved == nullptr) {
        const std::string missing = std::string("cannot find ") + (name ? name : "(null)");
        protected_call::PushText(mainThread, missing.data(), missing.size());
        return LUA_ERRFILE;
    }
    const std::string path = resolved;
    return LoadScriptFile(mainThread, path, true);
}

namespace {

// The paths ResolveScriptPath looks at for one spelling of a name, in order.
std::vector<std::string> CandidatesFor(const std::string& name) {
    // Packed resources hold only ".dat" scripts.
    if (base::IsPackedResources()) return {DatName(name)};
    const std::string root = base::GetRootFolder() + "/";
    return {root + name, root + DatName(name)};
}

// One spelling of ResolveScriptPath; empty when it finds nothing.
std::string TryScriptName(const std::string& name) {
    for (const std::string& candidate : CandidatesFor(name)) {
        if (base::FileExists(candidate.c_str())) return candidate;
    }
    return std::string();
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every path ResolveScriptPath looks at for a name, in order, each once.
std::vector<std::string> ScriptPathsTried(const std::string& name) {
    std::vector<std::string> tried = CandidatesFor(name);
    for (std::string& candidate : CandidatesFor(LowerCaseAscii(name))) {
        if (std::find(tried.begin(), tried.end(), candidate) == tried.end()) {
            tried.push_back(std::move(candidate));
        }
    }
    return tried;
}

}  // namespace

// The path of a script: the name as given, then with A-Z in lower case; each
// as ".lua" and then ".dat" (only ".dat" in packed resources). The result
// lives in the resolver's storage until the next resolution; null when
// nothing is found.
const char* LuaSceneScript::ResolveScriptPath(const char* name) {
    static std::string resolved;
    if (name == nullptr) return nullptr;
    resolved = TryScriptName(name);
    if (resolved.empty()) resolved = TryScriptName(LowerCaseAscii(name));
    return resolved.empty() ? nullptr : resolved.c_str();
}

// GetRootPath(): the root folder with exactly one "/" appended (whatever the
// folder text ends with), or the empty text with packed resources.
int LuaSceneScript::GetRootPath(lua_State* L) {
    if (base::IsPackedResources()) {
        lua_pushstring(L, "");
        return 1;
    }
    std::string root = base::GetRootFolder() + "/";
    lua_pushlstring(L, root.data(), root.size());
    return 1;
}
