#include "tools/scene_player/RunCommand.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engine/RoleModule.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldMap.h"
#include "engine/sim/WorldRoles.h"
#include "scene/IScriptListener.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "script_host/MistakeObserver.h"
#include "tools/scene_player/ClientScript.h"
#include "tools/scene_player/ClientSide.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/HostLog.h"
#include "tools/scene_player/Mistakes.h"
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

// "result: 1 Lua error, 0 argument-count errors, 0 failed starts or calls,
// 2 warnings: exit status 1"; with --strict the warnings say that they fail.
std::string ResultLine(int luaErrors, int argumentCountErrors, int failedCalls, int warnings,
                       bool strict, int status) {
    return fmt::format(
        "result: {}, {}, {}, {}{}: exit status {}", Counted(luaErrors, "Lua error", "Lua errors"),
        Counted(argumentCountErrors, "argument-count error", "argument-count errors"),
        Counted(failedCalls, "failed start or call", "failed starts or calls"),
        Counted(warnings, "warning", "warnings"), strict ? " (--strict: warnings fail)" : "",
        status);
}

// Report events that mean a script failed.
bool IsFailureReport(const std::string& event) {
    return event == "lua error" || event == " SetActionType Runtime Error. ";
}

// A plot start the player queued (a --plot, or the client file's
// AddPendingStart), until the host handles it.
struct QueuedPlot {
    std::string source;  // "--plot 6:b@0", or "client.lua:7"
    uint32_t kind = 0;
    bool fromClientFile = false;
};

// Where every line of the run goes: the timeline, the trace, and the count
// of failures that decides the exit status.
class RunOutput : public ClientLines {
public:
    // With the trace on standard output the timeline moves to standard error.
    RunOutput(bool showDrawing, bool debug, bool traceToStdout, bool quiet)
        : timeline(traceToStdout ? stderr : stdout, showDrawing), debug(debug) {
        timeline.SetQuiet(quiet);
        // Errors and warnings also go to standard error, unless the timeline
        // is there already or it is where standard output goes (one
        // terminal, one file).
        if (!traceToStdout && !SameDestination(stdout, stderr)) timeline.SetEcho(stderr);
    }

    bool OpenTrace(const std::string& path, std::string& error) { return trace.Open(path, error); }

    // Every engine call, as it is made: the journal keeps none of them.
    void EngineCall(const sim::Entry& entry) {
        ShowPendingCall();
        const bool drawing = entry.drawing || drawingPhase;
        timeline.EngineCall(entry, drawing);
        trace.EngineCall(entry, drawing);
        if (board != nullptr) board->EngineCall(entry);
        if (IsFailureReport(ReportEvent(entry))) ++luaErrors;
        WatchEngineCall(entry);
    }

    // ---- mistakes and warnings -----------------------------------------------
    // A warning: a "??" line, counted, and a failure with --strict.
    void Warning(std::string_view kind, std::string_view target, std::string_view text) {
        ++warnings;
        const std::string op = fmt::format("warning:{}", kind);
        timeline.ClientLine("??", sim::NowMs(), sim::GetFrame(), op, target, text);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, target, json::array({text}));
    }

    // The host tells of a mistake as the script makes it, after its own
    // message or report: the player's line names the call site.
    void Mistake(const host::ScriptMistake& mistake) {
        HostLog();  // the library's own line first
        const CallSite site = CallSiteOf(mistake.thread);
        if (mistake.kind == host::ScriptMistake::Kind::kParamCount) {
            ++argumentCountErrors;
            const std::string method = site.method.empty() ? "?" : site.method;
            PlayerError("argument-count", method,
                        fmt::format("{}: wrong number of arguments to '{}'",
                                    site.where.empty() ? "?" : site.where, method));
            return;
        }
        // A missing script is a "lua error" already, reported only with the
        // debug switch on; the player's line adds to that report.
        if (!debug) return;
        const bool fromScript = mistake.thread != nullptr;
        const std::string method =
            fromScript ? (site.method.empty() ? "?" : site.method) : clientOp;
        const std::string caller =
            fromScript ? (site.where.empty() ? "a script" : site.where) : clientContext;
        PlayerError("missing-file", method,
                    fmt::format("{}(\"{}\") from {}: tried {}", method, mistake.name, caller,
                                JoinPaths(mistake.tried)));
    }

    // What the player is doing as the client, for a mistake no script made.
    void SetClientContext(std::string op, std::string context) {
        clientOp = std::move(op);
        clientContext = std::move(context);
    }

    bool HasButton(int64_t slot) const { return buttons.count(slot) != 0; }

    // Something the player did, or was told, as the client.
    void PlayerLine(const char* marker, std::string_view op, std::string_view target,
                    std::string_view argsText, json args) {
        ShowPendingCall();
        timeline.ClientLine(marker, sim::NowMs(), sim::GetFrame(), op, target, argsText);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, target, std::move(args));
    }

    // A start or a call the host refused.
    void Failure(std::string_view op, std::string_view what) {
        ShowPendingCall();
        ++failedCalls;
        timeline.ClientLine("!!", sim::NowMs(), sim::GetFrame(), op, "host", what);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, "host", json::array({what}));
    }

    // New lines of the host's debug log, placed after the calls that wrote them.
    void HostLog() {
        for (const HostLogLine& line : log.NewLines()) {
            ShowPendingCall();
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
    void Status(std::string_view text, bool echoToo = false) {
        ShowPendingCall();
        timeline.Status(text, echoToo);
    }
    bool CloseTrace() { return trace.Close(); }

    // ---- the client side's lines (ClientSide.h) ----
    void Line(const char* marker, std::string_view op, std::string_view target,
              const std::vector<sim::Value>& args) override {
        PlayerLine(marker, op, target, ArgsText(args, {}), ArgsJson(args));
    }
    void BeginCall(std::string_view op, std::string_view target,
                   const std::vector<sim::Value>& args, std::string_view caller) override {
        ShowPendingCall();
        SetClientContext(std::string(op), std::string(caller));
        pending = PendingCall{std::string(op), std::string(target), args, true, false};
    }
    void PendingStartQueued(uint32_t kind, std::string_view caller) override {
        plots.push_back({std::string(caller), kind, true});
    }
    void EndCall(const std::vector<sim::Value>& results) override {
        if (!pending.open) return;
        pending.open = false;
        const json result = results.empty() ? json(nullptr) : ArgsJson(results);
        if (!pending.shown) {
            timeline.ClientLine(">>", sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                                ArgsText(pending.args, results));
            trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                              ArgsJson(pending.args), result);
        } else if (!results.empty()) {
            // Lines the call caused came between: the results on their own.
            timeline.ClientLine(">>", sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                                ArgsText({}, results));
            trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                              json::array(), result);
        }
    }
    void Printed(std::string_view target, std::string_view text) override {
        ShowPendingCall();
        timeline.PrintLine(sim::NowMs(), sim::GetFrame(), target, text);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), "print", target, json::array({text}));
    }
    void ClientError(std::string_view where, std::string_view message) override {
        ShowPendingCall();
        ++luaErrors;
        timeline.ClientLine("!!", sim::NowMs(), sim::GetFrame(), "client", where, message);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), "client", where, json::array({message}));
    }
    void AfterHostCall() override {
        HostLog();
        if (watch != nullptr) watch->LookAtTalkWindows(LuaScriptMgr::GetInstance());
    }
    void SetWatch(ClientWatch* clientWatch) { watch = clientWatch; }

    // The plot starts queued and not handled yet, in the host's order.
    std::deque<QueuedPlot> plots;
    int luaErrors = 0;
    int failedCalls = 0;
    int argumentCountErrors = 0;
    int warnings = 0;
    // Set while the scenes draw: every call then counts as drawing.
    bool drawingPhase = false;

private:
    void PlayerError(std::string_view kind, std::string_view target, std::string_view text) {
        const std::string op = fmt::format("error:{}", kind);
        timeline.ClientLine("!!", sim::NowMs(), sim::GetFrame(), op, target, text);
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), op, target, json::array({text}));
    }

    // The buttons the client shows, and things drawn outside the screen.
    void WatchEngineCall(const sim::Entry& entry) {
        if (entry.op == "MySendMessage" && entry.args.size() > 1) {
            const int64_t code = entry.args[0].AsInt();
            if (code == 3253 && entry.args[1].kind == sim::Value::kRecord) {
                buttons.insert(entry.args[1]["slot"].AsInt());
            } else if (code == 3254) {
                buttons.erase(entry.args[1].AsInt());
            }
        }
        const sim::ScreenInfo& screen = sim::Screen();
        OffScreen off;
        if (screenCheck.Check(entry, screen.width, screen.height, off)) {
            Warning("off-screen", off.target, off.text);
        }
    }

    struct PendingCall {
        std::string op;
        std::string target;
        std::vector<sim::Value> args;
        bool open = false;
        bool shown = false;
    };

    static json ArgsJson(const std::vector<sim::Value>& values) {
        json array = json::array();
        for (const sim::Value& value : values)
            array.push_back(ValueToJson(value));
        return array;
    }

    // A call's ">>" line goes out before the first line it causes.
    void ShowPendingCall() {
        if (!pending.open || pending.shown) return;
        pending.shown = true;
        timeline.ClientLine(">>", sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                            ArgsText(pending.args, {}));
        trace.PlayerEvent(sim::NowMs(), sim::GetFrame(), pending.op, pending.target,
                          ArgsJson(pending.args));
    }

    Timeline timeline;
    Trace trace;
    HostLogTail log;
    Storyboard* board = nullptr;
    bool debug;
    std::set<int64_t> buttons;  // slots that hold a button
    ScreenCheck screenCheck;
    std::string clientOp = "RunScript";
    std::string clientContext = "the client";
    PendingCall pending;
    ClientWatch* watch = nullptr;
};

// Whether a handled plot request reached a scene function; a warning when
// it reached nothing. A plot whose scene could not start is a Lua error
// already.
void CheckHandledPlot(const QueuedPlot& plot, LuaScriptMgr* host, RunOutput& output) {
    if (plot.fromClientFile) return;  // the file's own calls are checked by the file
    const std::string& target = plot.source;
    if (plot.kind == 0) {
        output.Warning("input-lost", target, "a pending start of kind 0 is dropped unhandled");
        return;
    }
    if (plot.kind == 1) return;  // sent on to the server as message 709
    RoleDataSet* data = role::GetRoleDataSet();
    const char* plotName = data != nullptr ? data->GetPlotName(plot.kind) : nullptr;
    if (plotName == nullptr) {
        output.Warning(
            "input-lost", target,
            fmt::format("the world names no plot of kind {}: nothing started", plot.kind));
        return;
    }
    const std::string name = plotName;
    const std::string fileName = (name + ".lua").substr(0, 63);  // as the host cuts it
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->GetFileName() != fileName) continue;
        if (!SceneMayHaveFunction(scene, name)) {
            output.Warning(
                "input-lost", target,
                fmt::format("{} has no global function {}: nothing was called", fileName, name));
        }
        return;
    }
}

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

// The first scene of a file, finished ones too, as the host looks it up.
LuaSceneScript* FirstSceneOf(LuaScriptMgr* host, const std::string& fileName) {
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->GetFileName() == fileName) return scene;
    }
    return nullptr;
}

// Sends one scripted input to the host, as the client would between frames.
void Deliver(const ScriptedInput& input, LuaScriptMgr* host, const RunOptions& options,
             PlayerListener* listener, RunOutput& output, std::deque<QueuedPlot>& plots) {
    output.SetClientContext(input.kind == InputKind::kCall ? "RunScriptFunc" : "RunScript",
                            fmt::format("{} {}", InputOptionName(input.kind), input.optionText));
    switch (input.kind) {
        case InputKind::kClick: {
            const int slot = static_cast<int>(input.number);
            output.PlayerLine(">>", "OnClickLuaButton", "host", fmt::format("{}", slot),
                              json::array({slot}));
            if (!output.HasButton(slot)) {
                output.Warning(
                    "empty-slot", fmt::format("slot:{}", slot),
                    fmt::format("--click {}: slot {} holds no button", input.optionText, slot));
            }
            host->OnClickLuaButton(slot);
            break;
        }
        case InputKind::kKey: {
            const uint32_t code = static_cast<uint32_t>(input.number);
            output.PlayerLine(">>", "OnKeyUp", "host", fmt::format("{}, 1", code),
                              json::array({code, 1}));
            if (!host->OnKeyUp(code, 1)) {
                output.Warning("key-unheard", fmt::format("key:{}", code),
                               fmt::format("--key {}: key {} reached no scene (none has "
                                           "SetControlMouse(1))",
                                           input.optionText, code));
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
            plots.push_back({fmt::format("--plot {}", input.optionText), request.kind, false});
            break;
        }
        case InputKind::kCall: {
            output.PlayerLine(
                ">>", "RunScriptFunc", "host",
                fmt::format("\"{}\", \"{}\", \"{}\", listener, false", options.script, input.name,
                            input.text),
                json::array({options.script, input.name, input.text, "listener", false}));
            // The host calls into the first scene of the file, an ended one
            // too: that call reaches nothing.
            // Without one it starts a new scene, whose main line must wait
            // for the call to find it running.
            LuaSceneScript* before = FirstSceneOf(host, options.script);
            const bool ended = before != nullptr && before->GetState() == 1;
            if (!host->RunScriptFunc(options.script, input.name.c_str(), input.text.c_str(),
                                     listener, false)) {
                output.Failure("RunScriptFunc",
                               fmt::format("{} has no global function {}, or could not start",
                                           options.script, input.name));
                break;
            }
            LuaSceneScript* started =
                before == nullptr ? FirstSceneOf(host, options.script) : nullptr;
            const std::string target = fmt::format("--call {}", input.optionText);
            if (ended) {
                output.Warning("input-lost", target,
                               fmt::format("the scene of {} has ended: {} was not called",
                                           options.script, input.name));
            } else if (started != nullptr && started->GetState() == 1 &&
                       MainLineRanToEnd(started)) {
                output.Warning("input-lost", target,
                               fmt::format("a new scene of {} ended during its start (its main "
                                           "line never waits): {} was not called",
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
        case InputKind::kAllWait: {
            const int value = static_cast<int>(input.number);
            const std::vector<LuaSceneScript*> running = RunningScenes(host);
            if (running.empty()) {
                output.PlayerLine(">>", "UpdateAllWait", "-",
                                  fmt::format("{}, {}: no scene running", value, input.reference),
                                  json::array({value, input.reference}));
            }
            for (LuaSceneScript* scene : running)
                SendUpdateAllWait(scene, value, input.reference, output);
            break;
        }
    }
}

// What the run leaves undone when it ends: scenes still running at the time
// limit, inputs never sent, plot requests never handled.
void WarnAtEnd(LuaScriptMgr* host, const RunOptions& options,
               const std::vector<ScriptedInput>& inputs, size_t nextInput,
               const std::deque<QueuedPlot>& plots, RunOutput& output) {
    const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
    // The host's running scenes, then the single scene when it runs.
    const std::vector<LuaSceneScript*> running = RunningScenes(host);
    if (!running.empty() && sim::NowMs() >= limitMs) {
        std::string names;
        for (LuaSceneScript* scene : running) {
            names += names.empty() ? "" : ", ";
            if (scene == host->singleScene) names += "the single scene ";
            names += scene->GetFileName();
        }
        const std::string scenes = Counted(static_cast<int>(running.size()), "scene", "scenes");
        output.Warning("time-limit", "host",
                       fmt::format("the --seconds limit of {} s ended the run with {} ({}) "
                                   "still running",
                                   options.seconds, scenes, names));
    }
    for (size_t i = nextInput; i < inputs.size(); ++i) {
        output.Warning("input-lost",
                       fmt::format("{} {}", InputOptionName(inputs[i].kind), inputs[i].optionText),
                       "not sent: the run ended before its time");
    }
    for (const QueuedPlot& plot : plots) {
        if (plot.fromClientFile) continue;
        output.Warning("input-lost", plot.source, "still queued when the run ended");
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

// The host's switches for the run, including the instruction budget that
// ends a scene whose script never waits and the memory limit that ends one
// that keeps what it makes.
void PrepareHost(LuaScriptMgr* host, const RunOptions& options) {
    host->SetDebugEnabled(options.debug);
    host->SetInstructionBudget(options.instructionBudget);
    host->SetMemoryLimit(static_cast<size_t>(options.memoryLimitMiB) << 20);
    host->SetTimeLimit(options.timeLimitMs);
    host->SetTrustedScripts(options.trusted);
}

// One frame in the client's order: the host's update (and the client's
// answer to a countdown it started), the screen shake, the scenes' overlays,
// each running scene's skip information, then the map layer's objects and
// the roles.
void RunFrame(LuaScriptMgr* host, RunOutput& output, Storyboard* board, ClientWatch& watch) {
    host->Update();
    output.HostLog();
    watch.LookAtTalkWindows(host);
    watch.RebaseNewCountdowns(host);
    host->UpdateScreenShake(true);
    output.drawingPhase = true;
    host->ShowScenes();
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->IsFinished()) continue;
        if (board != nullptr) board->MarkEscInfo();
        scene->ShowEscInfo();
    }
    output.drawingPhase = false;
    sim::ProcessMapLayer();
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

    RunOutput output(options.draw, options.debug, options.traceFile == "-", options.quiet);
    if (!options.traceFile.empty() && !output.OpenTrace(options.traceFile, error)) {
        fmt::print(stderr, "scene-player run: {}\n", error);
        return kExitUsage;
    }

    // The client file runs before the scene, in a state of its own; declared
    // after the output, so that it closes first.
    std::unique_ptr<ClientScript> client;
    if (!options.clientFile.empty()) {
        client = std::make_unique<ClientScript>();
        if (!client->Load(options.clientFile, options.clientShown, output, error)) {
            fmt::print(stderr, "scene-player run: {}\n", error);
            return kExitUsage;
        }
    }
    // An explicit re-basing turns the automatic one off.
    bool autoAllWait = client == nullptr || client->AutoAllWait();
    for (const ScriptedInput& input : options.inputs) {
        if (input.kind == InputKind::kAllWait) autoAllWait = false;
    }
    ClientWatch watch(output, autoAllWait);
    output.SetWatch(&watch);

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
    const ScenePrintSink printSink(output);
    // Setting up the world is not part of the run. From here on each engine
    // call is printed, traced and drawn as it is made, and not kept: a frame
    // of millions of calls needs no more memory than a frame of a few.
    sim::ClearJournal();
    output.SkipExistingLog();
    sim::SetJournalListener([&output](const sim::Entry& entry) { output.EngineCall(entry); });
    sim::SetJournalKeeping(false);
    // However the run ends (an exception included), the listener goes with
    // `output`: the host's clean-up at the process's exit calls the engine.
    struct ListenerOff {
        ~ListenerOff() {
            sim::SetJournalListener(nullptr);
            sim::SetJournalKeeping(true);
        }
    } listenerOff;
    // The host tells of a script's mistakes as it makes them, while its
    // stack still shows where.
    host::SetMistakeObserver(
        [&output](const host::ScriptMistake& mistake) { output.Mistake(mistake); });
    struct ObserverOff {
        ~ObserverOff() { host::SetMistakeObserver(nullptr); }
    } observerOff;

    const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
    output.Status(fmt::format("{} in {}, world: {}, {} ms a frame, up to {} s", options.script,
                              options.gameShown, worldName.empty() ? "built in" : worldName,
                              options.frameMs, options.seconds));
    if (!options.debug) {
        output.Status(
            "debug switch off, as in a release client: Lua errors are not reported, only a "
            "scene that fails to start is seen");
    }

    std::vector<ScriptedInput> inputs = options.inputs;
    SortInputs(inputs);
    size_t nextInput = 0;

    PlayerListener listener(output);
    std::deque<QueuedPlot>& plots = output.plots;
    output.SetClientContext("RunScript", fmt::format("the client (run {})", options.script));
    output.PlayerLine(">>", "RunScript", "host",
                      fmt::format("\"{}\", 0, 0, listener", options.script),
                      json::array({options.script, 0, 0, "listener"}));
    if (!host->RunScript(options.script, 0, 0, &listener)) {
        output.Failure("RunScript", fmt::format("{} did not start", options.script));
    }
    output.HostLog();
    watch.LookAtTalkWindows(host);
    watch.RebaseNewCountdowns(host);

    uint64_t frame = 0;
    std::string ending;
    while (true) {
        const uint32_t now = sim::NowMs();
        if (now >= limitMs) {
            ending = fmt::format("time limit of {} s reached", options.seconds);
            break;
        }
        sim::SetFrame(frame);
        // The due inputs in time order: the command line's first at equal
        // times, then the client file's functions.
        if (client) client->BeginFrame();
        while (true) {
            const bool inputDue = nextInput < inputs.size() && inputs[nextInput].atMs <= now;
            const std::optional<uint32_t> clientDue = client ? client->NextDue(now) : std::nullopt;
            if (!inputDue && !clientDue) break;
            if (inputDue && (!clientDue || inputs[nextInput].atMs <= *clientDue)) {
                Deliver(inputs[nextInput++], host, options, &listener, output, plots);
                output.HostLog();
                watch.LookAtTalkWindows(host);
            } else {
                client->RunNext(host, &listener);
            }
        }
        // A script file missing now is asked for by a pending start (the
        // host handles the front request in its update) or by a script.
        output.SetClientContext("RunScriptFunc", plots.empty() ? std::string("a pending start")
                                                               : fmt::format("a pending start ({})",
                                                                             plots.front().source));
        RunFrame(host, output, board.get(), watch);
        output.HostLog();
        while (plots.size() > host->pendingStarts.size()) {
            CheckHandledPlot(plots.front(), host, output);
            plots.pop_front();
        }
        if (board) board->EndFrame(host, now, frame);
        const bool clientLeft = client && client->NextAt().has_value();
        if (!host->IsRunning() && host->singleScene == nullptr && nextInput == inputs.size() &&
            !clientLeft) {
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
    WarnAtEnd(host, options, inputs, nextInput, plots, output);
    if (client && client->NextAt()) {
        output.Status("functions of the client file not run (after the end)");
    }
    // What the client does when it shuts down: every scene is cleaned up.
    host->ClearScenes(true);
    output.HostLog();
    sim::SetJournalListener(nullptr);
    sim::SetJournalKeeping(true);

    const int failures = output.luaErrors + output.failedCalls + output.argumentCountErrors +
                         (options.strict ? output.warnings : 0);
    const int status = failures == 0 ? kExitOk : kExitFailed;
    output.Status(ResultLine(output.luaErrors, output.argumentCountErrors, output.failedCalls,
                             output.warnings, options.strict, status),
                  true);
    if (board) {
        std::string boardError;
        if (!board->Finish(boardError)) {
            fmt::print(stderr, "scene-player run: {}\n", boardError);
            return kExitUsage;
        }
        output.Status(
            fmt::format("storyboard: {} pictures, {}/index.html{}", board->PictureCount(),
                        options.storyboardShown,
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
