// A driver's view of the mistakes scripts make, at the moment they are made:
// the argument-count messages and reports, and script files that could not
// be found. The host's own texts (the debug log line, the report) are
// written first and stay as they are; the observer is then handed the Lua
// thread that made the call, so that it can read where in the script the
// call was made (lua_getstack, lua_getinfo). The scene-player uses it to
// name the calling file:line and the method.
#pragma once

#include <lua.hpp>

#include <functional>
#include <string>
#include <vector>

namespace host {

struct ScriptMistake {
    enum class Kind { kParamCount, kMissingScript };
    Kind kind = Kind::kParamCount;
    // The thread whose call made the mistake; null when the client asked
    // (its RunScript, a pending start) and no script did.
    lua_State* thread = nullptr;
    std::string name;                // kMissingScript: the name asked for
    std::vector<std::string> tried;  // kMissingScript: the paths looked at, in order
};

// The observer runs inside the script call that made the mistake: it may
// read the thread's stack but must leave it as it is and must not raise a
// Lua error. A standard exception it throws is dropped. One observer for the
// process; an empty function removes it.
using MistakeObserver = std::function<void(const ScriptMistake&)>;
void SetMistakeObserver(MistakeObserver observer);

// While one lives, missing-script notes that name no thread name `caller`:
// the global RunScript holds one around the start it asks for.
class RunScriptCaller {
public:
    explicit RunScriptCaller(lua_State* caller);
    ~RunScriptCaller();
    RunScriptCaller(const RunScriptCaller&) = delete;
    RunScriptCaller& operator=(const RunScriptCaller&) = delete;

private:
    lua_State* previous;
};

}  // namespace host
