// Where the scripts' output goes: print and io.write of the host's state
// hand each text to the output sink (the client's, the scene-player's
// timeline), cut to kLineLimit bytes, and a run's output stops after
// kOutputPerRun bytes with one notice, so a script printing in a loop
// cannot fill the client's disk or memory.
#include <cstdio>
#include <string>

#include "binding/LuaBoundary.h"
#include "scene/InstructionBudget.h"
#include "script_host/Sandbox.h"

namespace sandbox {

namespace {

OutputSink outputSink = nullptr;
void* outputData = nullptr;

// What the run in progress has written so far.
uint64_t countedRun = 0;
size_t writtenInRun = 0;
bool runCut = false;

constexpr char kRunCutNotice[] = "... (output cut: this run wrote more than 256 KiB)";

void Deliver(lua_State* L, std::string_view text) {
    if (outputSink != nullptr) {
        outputSink(outputData, L, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Cuts the text, counts it against the run, and delivers what may go.
void Emit(lua_State* L, const char* text, size_t length) {
    const uint64_t run = CurrentRunSerial();
    if (run != countedRun || run == 0) {
        countedRun = run;
        writtenInRun = 0;
        runCut = false;
    }
    if (runCut) return;
    const std::string kept = binding::BoundedText(text, length);
    if (writtenInRun + kept.size() > kOutputPerRun) {
        runCut = true;
        Deliver(L, kRunCutNotice);
        return;
    }
    writtenInRun += kept.size();
    Deliver(L, kept);
}

// print as Lua's own: every argument through the global tostring, separated
// by tabs.
int SandboxPrint(lua_State* L) {
    const int args = lua_gettop(L);
    lua_getglobal(L, "tostring");  // Stack: args..., tostring
    luaL_Buffer line;
    luaL_buffinit(L, &line);
    for (int i = 1; i <= args; ++i) {
        if (i > 1) luaL_addchar(&line, '\t');
        lua_pushvalue(L, args + 1);  // Stack: ..., (buffer), tostring
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);  // Stack: ..., (buffer), text
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
        luaL_addvalue(&line);
    }
    luaL_pushresult(&line);  // Stack: args..., tostring, line
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    Emit(L, text, length);
    return 0;
}

}  // namespace

void SetOutputSink(OutputSink sink, void* data) {
    outputSink = sink;
    outputData = data;
}

int WriteOutput(lua_State* L, int first) {
    const int last = lua_gettop(L);
    luaL_Buffer text;
    luaL_buffinit(L, &text);
    for (int i = first; i <= last; ++i) {
        if (lua_type(L, i) == LUA_TNUMBER) {
            char number[LUAI_MAXNUMBER2STR];
            const int length =
                std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, i));
            luaL_addlstring(&text, number, static_cast<size_t>(length));
            continue;
        }
        luaL_checkstring(L, i);
        lua_pushvalue(L, i);  // Stack: ..., (buffer), text
        luaL_addvalue(&text);
    }
    luaL_pushresult(&text);  // Stack: args..., text
    size_t length = 0;
    const char* written = lua_tolstring(L, -1, &length);
    // One text per call, as print gives one per call; a final line end is
    // the text's end.
    if (length > 0 && written[length - 1] == '\n') --length;
    Emit(L, written, length);
    lua_pushboolean(L, 1);
    return 1;
}

void InstallOutput(lua_State* L) {
    lua_register(L, "print", SandboxPrint);
}

}  // namespace sandbox
