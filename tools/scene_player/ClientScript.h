// The --client file: a Lua script that plays the client's and the server's
// side of a run on the player's virtual clock. Its top level schedules
// functions with at(ms, fn); at those times the player calls them, and they
// reach the host's client-side operations through the table `host`
// (host.GetInt("guests"), host.RunScriptFunc2("wedding.lua", "OnGift", 1, 2),
// host.IsHeroShow(), ...). docs/scene-player.md lists them.
//
// The file runs in a Lua state of its own with only the base, string, table
// and math libraries, a memory cap and a cap on the instructions of the top
// level and of each scheduled function, so a broken or endless client file
// ends with a message, never a hang or a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/scene_player/ClientSide.h"

class IScriptListener;
class LuaScriptMgr;

namespace player {

class ClientScript {
public:
    ClientScript();
    ~ClientScript();
    ClientScript(const ClientScript&) = delete;
    ClientScript& operator=(const ClientScript&) = delete;

    // Reads the file at `path` and runs its top level (shownName names it in
    // messages). False with a message when the file cannot be read, does not
    // compile, raises an error, runs too long, schedules something malformed
    // or calls the host outside a scheduled function.
    bool Load(const std::string& path, const std::string& shownName, ClientLines& lines,
              std::string& error);

    // False when the file turned the automatic re-basing of all-wait
    // countdowns off (auto_all_wait(false)).
    bool AutoAllWait() const;
    // The time of the next scheduled function; none when nothing is left.
    std::optional<uint32_t> NextAt() const;
    // Functions scheduled from now on, even for a time already reached, run
    // on a later frame than this one: the player calls it before a frame's
    // inputs, so that a function scheduling itself again cannot hold the
    // frame up.
    void BeginFrame();
    // The time of the function that runs next in this frame at `now`; none
    // when no function may run in this frame any more.
    std::optional<uint32_t> NextDue(uint32_t now) const;
    // Runs the next due function. Its host calls are made on `host`, with
    // `listener` for the scenes they start; a Lua error is handed to
    // lines.ClientError (the run fails) and the run goes on.
    void RunNext(LuaScriptMgr* host, IScriptListener* listener);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace player
