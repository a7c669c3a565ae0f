#include "tools/scene_player/RunCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "engine/RoleModule.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"
#include "scene/IScriptListener.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/HostLog.h"
#include "tools/scene_player/Storyboard.h"
#include "tools/scene_player/Timeline.h"
#include "tools/scene_player/Trace.h"
#include "tools/scene_player/WorldFile.h"

namespace player {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string Counted(int n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Report events that mean a script failed.
bool IsFailureReport(const std::string& event) {
    return event == "lua error" || event == " SetActionType Runtime Error. ";
}

// Where every line of the run goes: the timeline, the trace, and the count
// of failures that decides the exit status.
class RunOutput {
public:
    RunOutput(bool showDrawing) : timeline(stdout, showDrawing) {}

    bool OpenTrace(const std::string& path, std::string& error) { return trace.Open(path, error); }

    // Every engine call, as it is made: the journal keeps none of them.
    void EngineCall(const sim::Entry& entry) {
        const bool drawing = entry.drawing || drawingPhase;
        timeline.EngineCall(entry, drawing);
        trace.EngineCall(entry, drawing);
        if (board != nullptr) board->EngineCall(entry);
        if (IsFailureReport(ReportEvent(entry))) ++luaErrors;
    }

    // Something the player did, or was told, as the client.
    void PlayerLine(const char* marker, std::string_view op, std::string_view target,
                    std::string_view argsText, json args) {
        timeline.ClientLine(marker, sim::NowMs(), sim::GetFrame(), op, target, argsText);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, target, std::move(args));
    }

    // A start or a call the host refused.
    void Failure(std::string_view op, std::string_view what) {
        ++failedCalls;
        timeline.ClientLine("!!", sim::NowMs(), sim::GetFrame(), op, "host", what);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, "host", json::array({what}));
    }

    // New lines of the host's debug log, placed after the calls that wrote them.
    void HostLog() {
        for (const HostLogLine& line : log.NewLines()) {
            timeline.LogLine(sim::NowMs(), sim::GetFrame(), line.level, line.message);
            trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), "log", line.level,
                              json::array({line.message}));
        }
    }

    void SkipExistingLog() { log.SkipExisting(); }
    // Every timeline line and every engine call also go to the storyboard.
    void AttachStoryboard(Storyboard* storyboard) {
        board = storyboard;
        timeline.SetTap([storyboard](std::string_view line) { storyboard->TimelineLine(line); });
    }
    void Status(std::string_view text) { timeline.Status(text); }
    bool CloseTrace() { return trace.Close(); }

    int luaErrors = 0;
    int failedCalls = 0;
    // Set while the scenes draw: every call then counts as drawing.
    bool drawingPhase = false;

private:
    Timeline timeline;
    Trace trace;
    HostLogTail log;
    Storyboard* board = nullptr;
};

// The client's listener: the library tells it about step ends.
class PlayerListener : public IScriptListener {
public:
    explicit PlayerListener(RunOutput& output) : output(output) {}

    void OnStepEnd(int step, bool goOn) override {
        output.PlayerLine("<<", "OnStepEnd", "listener",
                          fmt::format("{}, {}", step, goOn ? "true" : "false"),
                          json::array({step, goOn}));
    }

private:
    RunOutput& output;
};

// Sends one scripted input to the host, as the client would between frames.
void Deliver(const ScriptedInput& input, LuaScriptMgr* host, const RunOptions& options,
             PlayerListener* listener, RunOutput& output) {
    switch (input.kind) {
        case InputKind::kClick: {
            const int slot = static_cast<int>(input.number);
            output.PlayerLine(">>", "OnClickLuaButton", "host", fmt::format("{}", slot),
                              json::array({slot}));
            host->OnClickLuaButton(slot);
            break;
        }
        case InputKind::kKey: {
            const uint32_t code = static_cast<uint32_t>(input.number);
            output.PlayerLine(">>", "OnKeyUp", "host", fmt::format("{}, 1", code),
                              json::array({code, 1}));
            if (!host->OnKeyUp(code, 1)) {
                output.Status(
                    fmt::format("key {} reached no scene (none has SetControlMouse(1))", code));
            }
            break;
        }
        case InputKind::kPlot: {
            PendingStart request;
            request.kind = static_cast<uint32_t>(input.number);
            request.due = 0;
            request.text = input.text;
            output.PlayerLine(
                ">>", "AddPendingStart", "host",
                fmt::format("{{kind={}, due=0, text=\"{}\"}}", request.kind, request.text),
                json::array({json{{"kind", request.kind}, {"due", 0}, {"text", request.text}}}));
            host->AddPendingStart(request);
            break;
        }
        case InputKind::kCall: {
            output.PlayerLine(
                ">>", "RunScriptFunc", "host",
                fmt::format("\"{}\", \"{}\", \"{}\", listener, false", options.script, input.name,
                            input.text),
                json::array({options.script, input.name, input.text, "listener", false}));
            if (!host->RunScriptFunc(options.script, input.name.c_str(), input.text.c_str(),
                                     listener, false)) {
                output.Failure("RunScriptFunc",
                               fmt::format("{} has no global function {}, or could not start",
                                           options.script, input.name));
            }
            break;
        }
        case InputKind::kAction: {
            const int type = static_cast<int>(input.number);
            output.PlayerLine(">>", "SetActionType", "host", fmt::format("{}", type),
                              json::array({type}));
            host->SetActionType(type);
            break;
        }
    }
}

// The scene file the host would compile: script/NAME, or its ".dat" form.
bool SceneFileExists(const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file("script/" + name, ec)) return true;
    std::string dat = name;
    const size_t at = dat.find(".lua");
    if (at == std::string::npos) return false;
    dat.replace(at, 4, ".dat");
    return fs::is_regular_file("script/" + dat, ec);
}

// The host's switches for the run, including the per-resume instruction
// budget that ends a scene whose script never waits.
void PrepareHost(LuaScriptMgr* host, const RunOptions& options) {
    host->SetDebugEnabled(options.debug);
    host->SetInstructionBudget(options.instructionBudget);
}

// One frame in the client's order: the host's update, the screen shake, the
// scenes' overlays, each running scene's skip information, then the roles.
void RunFrame(LuaScriptMgr* host, RunOutput& output, Storyboard* board) {
    host->Update();
    host->UpdateScreenShake(true);
    output.drawingPhase = true;
    host->ShowScenes();
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->IsFinished()) continue;
        if (board != nullptr) board->MarkEscInfo();
        scene->ShowEscInfo();
    }
    output.drawingPhase = false;
    sim::ProcessRoles();
}

}  // namespace

int RunScene(const RunOptions& options) {
    std::string error;
    if (!options.keyFile.empty() && !UseDatKeyFile(options.keyFile, error)) {
        fmt::print(stderr, "scene-player run: {}\n", error);
        return kExitUsage;
    }
    if (!EnterGameFolder(options.game, error)) {
        fmt::print(stderr, "scene-player run: {}\n", error);
        return kExitUsage;
    }
    if (!SceneFileExists(options.script)) {
        fmt::print(stderr, "scene-player run: no script/{} (nor its .dat form) in {}\n",
                   options.script, options.game);
        return kExitUsage;
    }

    // The world: the file given, else the game's world.lua, else built in.
    WorldSpec world;
    std::string worldFile = options.worldFile;
    std::string worldName = options.worldShown.empty() ? worldFile : options.worldShown;
    std::error_code ec;
    if (worldFile.empty() && fs::is_regular_file("world.lua", ec)) {
        worldFile = worldName = "world.lua";
    }
    const bool worldRead = worldFile.empty()
                               ? ReadWorldText(BuiltInWorldText(), "built-in world", world, error)
                               : ReadWorldFile(worldFile, worldName, world, error);
    if (!worldRead) {
        fmt::print(stderr, "scene-player run: {}\n", error);
        return kExitUsage;
    }

    RunOutput output(options.draw);
    if (!options.traceFile.empty() && !output.OpenTrace(options.traceFile, error)) {
        fmt::print(stderr, "scene-player run: {}\n", error);
        return kExitUsage;
    }

    std::unique_ptr<Storyboard> board;
    if (!options.storyboardDir.empty()) {
        board = std::make_unique<Storyboard>(options.storyboardDir, options.storyboardEveryMs,
                                             options.script, options.storyboardMaxPictures);
        if (!board->Open(error)) {
            fmt::print(stderr, "scene-player run: {}\n", error);
            return kExitUsage;
        }
        output.AttachStoryboard(board.get());
    }

    sim::ResetWorld();
    sim::SetManualClock(true);
    sim::SetTime(0);
    sim::SetFrame(0);
    ApplyWorld(world);

    LuaScriptMgr* host = LuaScriptMgr::GetInstance();
    PrepareHost(host, options);
    if (!host->Init()) {
        fmt::print(stderr, "scene-player run: the host cannot create its Lua state\n");
        return kExitFailed;
    }
    // Setting up the world is not part of the run. From here on each engine
    // call is printed, traced and drawn as it is made, and not kept: a frame
    // of millions of calls needs no more memory than a frame of a few.
    sim::ClearJournal();
    output.SkipExistingLog();
    sim::SetJournalListener([&output](const sim::Entry& entry) { output.EngineCall(entry); });
    sim::SetJournalKeeping(false);

    const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
    output.Status(fmt::format("{} in {}, world: {}, {} ms a frame, up to {} s", options.script,
                              fs::current_path(ec).string(),
                              worldName.empty() ? "built in" : worldName, options.frameMs,
                              options.seconds));
    if (!options.debug) {
        output.Status(
            "debug switch off, as in a release client: Lua errors are not reported, only a "
            "scene that fails to start is seen");
    }

    std::vector<ScriptedInput> inputs = options.inputs;
    SortInputs(inputs);
    size_t nextInput = 0;

    PlayerListener listener(output);
    output.PlayerLine(">>", "RunScript", "host",
                      fmt::format("\"{}\", 0, 0, listener", options.script),
                      json::array({options.script, 0, 0, "listener"}));
    if (!host->RunScript(options.script, 0, 0, &listener)) {
        output.Failure("RunScript", fmt::format("{} did not start", options.script));
    }
    output.HostLog();

    uint64_t frame = 0;
    std::string ending;
    while (true) {
        const uint32_t now = sim::NowMs();
        if (now >= limitMs) {
            ending = fmt::format("time limit of {} s reached", options.seconds);
            break;
        }
        sim::SetFrame(frame);
        while (nextInput < inputs.size() && inputs[nextInput].atMs <= now) {
            Deliver(inputs[nextInput++], host, options, &listener, output);
            output.HostLog();
        }
        RunFrame(host, output, board.get());
        output.HostLog();
        if (board) board->EndFrame(host, now, frame);
        if (!host->IsRunning() && nextInput == inputs.size()) {
            ending = "no scene running and no input left";
            break;
        }
        sim::Advance(options.frameMs);
        ++frame;
    }

    const size_t running = host->scenes.size();
    output.Status(fmt::format("end at {} ms, frame {}: {}{}", sim::NowMs(), frame, ending,
                              running == 0 ? ""
                                           : fmt::format(" ({} scene{} still running, cleared now)",
                                                         running, running == 1 ? "" : "s")));
    if (nextInput < inputs.size()) {
        output.Status(fmt::format("{} scripted input{} not sent (after the end)",
                                  inputs.size() - nextInput,
                                  inputs.size() - nextInput == 1 ? "" : "s"));
    }
    // What the client does when it shuts down: every scene is cleaned up.
    host->ClearScenes(true);
    output.HostLog();
    sim::SetJournalListener(nullptr);
    sim::SetJournalKeeping(true);

    const int failures = output.luaErrors + output.failedCalls;
    const int status = failures == 0 ? kExitOk : kExitFailed;
    output.Status(fmt::format(
        "result: {}, {}: exit status {}", Counted(output.luaErrors, "Lua error", "Lua errors"),
        Counted(output.failedCalls, "failed start or call", "failed starts or calls"), status));
    if (board) {
        std::string boardError;
        if (!board->Finish(boardError)) {
            fmt::print(stderr, "scene-player run: {}\n", boardError);
            return kExitUsage;
        }
        output.Status(
            fmt::format("storyboard: {} pictures, {}/index.html{}", board->PictureCount(),
                        options.storyboardDir,
                        board->ThinnedCount() == 0
                            ? ""
                            : fmt::format(" ({} more left out, --max-pictures {})",
                                          board->ThinnedCount(), options.storyboardMaxPictures)));
    }
    std::fflush(stdout);
    if (!output.CloseTrace()) {
        fmt::print(stderr, "scene-player run: trace file {}: write failed\n", options.traceFile);
        return kExitUsage;
    }
    return status;
}

}  // namespace player
