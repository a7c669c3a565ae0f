// What the run verb does as the client besides sending the scripted inputs:
// it shows what scripts print and the talk windows scenes open, and it
// re-bases an all-wait countdown as the client does when the server
// confirms it (the library leaves the countdown at tick 0 until then).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sim/Journal.h"

class LuaScriptMgr;
class LuaSceneScript;

namespace player {

// Where the client side writes its lines: the run's timeline and trace.
class ClientLines {
public:
    virtual ~ClientLines() = default;

    // A line for something the player did or saw as the client (marker ">>"
    // for what it sent); the arguments are shown as the engine calls' are.
    virtual void Line(const char* marker, std::string_view op, std::string_view target,
                      const std::vector<sim::Value>& args) = 0;
    // A call the player makes, in two halves around it: its ">>" line goes
    // out before the first line the call itself causes, so that what the
    // call made the scenes do follows it; its results end the same line, or
    // a line of their own when other lines came between. caller is where
    // the call was made ("client.lua:12"): a script file the call asks for
    // and the host cannot find is that caller's.
    virtual void BeginCall(std::string_view op, std::string_view target,
                           const std::vector<sim::Value>& args, std::string_view caller) = 0;
    virtual void EndCall(const std::vector<sim::Value>& results) = 0;
    // A plot start the call at caller queued (AddPendingStart): the host
    // handles it in a later update, and a file it asks for is that caller's.
    virtual void PendingStartQueued(uint32_t kind, std::string_view caller) = 0;
    // A text a script printed; target names the scene or the client script.
    virtual void Printed(std::string_view target, std::string_view text) = 0;
    // A Lua error of the client script: it fails the run.
    virtual void ClientError(std::string_view where, std::string_view message) = 0;
    // After each call the player made into the host: the host's new log
    // lines, the talk windows opened meanwhile.
    virtual void AfterHostCall() = 0;
};

// "a, b, c" as the timeline shows arguments, and " -> r" when there are
// results.
std::string ArgsText(const std::vector<sim::Value>& args, const std::vector<sim::Value>& results);

// For as long as it lives, what the host's print and io.write write (the
// library joins and cuts the text) goes to lines, with the file of the scene
// that printed.
class ScenePrintSink {
public:
    explicit ScenePrintSink(ClientLines& lines);
    ~ScenePrintSink();
    ScenePrintSink(const ScenePrintSink&) = delete;
    ScenePrintSink& operator=(const ScenePrintSink&) = delete;
};
// The same for the client script's own state; its prints name `name`.
void InstallNamedPrint(lua_State* state, ClientLines& lines, const std::string& name);

// The scenes the client sees: the host's running scenes, then the single
// scene when it runs.
std::vector<LuaSceneScript*> RunningScenes(LuaScriptMgr* host);

// Watches the scenes between the player's calls into the host.
class ClientWatch {
public:
    ClientWatch(ClientLines& lines, bool autoAllWait) : lines(lines), autoAllWait(autoAllWait) {}

    // A talk window opened, or opened again with other contents, since the
    // last look gets one line (face, name, text, duration).
    void LookAtTalkWindows(LuaScriptMgr* host);
    // After the first run and after each Update: a countdown a scene started
    // (AllWaitMilSec) and nobody re-based yet is re-based now with value 1
    // and reference 0, which take nothing off, so that it counts from the
    // tick the script asked for it. Off when the run sends its own.
    void RebaseNewCountdowns(LuaScriptMgr* host);
    void SetAutoAllWait(bool on) { autoAllWait = on; }
    bool AutoAllWait() const { return autoAllWait; }

private:
    struct TalkSeen {
        uint32_t faceId = 0;
        std::string text;
        uint32_t duration = 0;
        uint32_t startTime = 0;
        std::string name;
        uint32_t style = 0;
        bool operator==(const TalkSeen&) const = default;
    };

    ClientLines& lines;
    bool autoAllWait;
    std::map<const LuaSceneScript*, TalkSeen> talkSeen;
};

// UpdateAllWait(value, reference) on one scene, with its ">>" line.
void SendUpdateAllWait(LuaSceneScript* scene, int value, uint32_t reference, ClientLines& lines);

}  // namespace player
