// End-to-end tests of the scene-player: each runs the built binary on a
// small fixture game copied to a temporary folder and reads its output, its
// exit status and the files it leaves.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"
#include "support/LuaTestUtil.h"
#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

// The key settings that the tests below write into key files, pass through the environment or set
// in the test's own process. The last test decodes the demo's fireworks.dat with them, so a change
// here means encoding that file again.
const char* const kFixtureKey = "0123456789abcdef";
const char* const kFixtureIv = "000102030405060708090a0b0c0d0e0f";

using PlayerRun = CommandRun;

// Runs the player in `cwd` with standard output and error together.
PlayerRun RunPlayer(const fs::path& cwd, const std::vector<std::string>& args) {
    // `Quote` keeps each part one shell word, so an argument with a space, such as `5:hello
    // there@500`, reaches the player whole. With `&&` the player does not start if the folder
    // cannot be entered. Relative names such as `basic` or `trace.jsonl` are therefore resolved
    // against `cwd`.
    std::string command = "cd " + Quote(cwd.string()) + " && " + Quote(SB_SCENE_PLAYER);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Shell(command);
}

// The first line of an operation whose arguments contain `fragment`.
const TimelineLine* Find(const std::vector<TimelineLine>& lines, const std::string& op,
                         const std::string& fragment = "") {
    // `op` must match exactly, while `fragment` may stand anywhere in the arguments. The result
    // points into `lines`, so the vector has to outlive it; a caller that passes a temporary can
    // do no more than compare the result with null.
    for (const TimelineLine& line : lines) {
        if (line.op == op && line.args.find(fragment) != std::string::npos) return &line;
    }
    return nullptr;
}

size_t Count(const std::vector<TimelineLine>& lines, const std::string& op) {
    // The comparison adds 1 for a line with this `op` and 0 for another. Arguments play no part,
    // so this suits checks that a kind of call is absent.
    size_t n = 0;
    for (const TimelineLine& line : lines)
        n += line.op == op;
    return n;
}

// Gives each test a temporary folder of its own, in which the player runs and to which fixture
// games are copied. Tests may therefore edit, encrypt or delete game files freely without touching
// the fixtures or each other's copies. A game is named on the command line by its folder name
// under `work`.
class ScenePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the six X's in place and creates the folder, so it needs a writable
        // string, and `pattern` holds the real name only after the call. That is why `work` is set
        // last.
        std::string pattern = (fs::temp_directory_path() / "scene-player-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
    }
    void TearDown() override {
        // With an `error_code` the removal reports trouble instead of throwing, so a file that
        // cannot be deleted does not fail a test that has passed.
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // Copies a fixture game (or the demo) into the temporary folder.
    fs::path Copy(const fs::path& from, const std::string& name) {
        // The contents of `from` land in `work / name`, which the copy creates. Tests then pass
        // the same `name` to `--game`.
        fs::copy(from, work / name, fs::copy_options::recursive);
        return work / name;
    }
    fs::path Fixture(const std::string& name) {
        return Copy(fs::path(SB_TOOLS_FIXTURES) / name, name);
    }
    // The key file is used where it lies and is not part of any copied game, so tests that convert
    // or strip a game cannot alter it.
    std::string KeyFile() const { return (fs::path(SB_TOOLS_FIXTURES) / "test.key").string(); }

    fs::path work;
};

// ---- run ---------------------------------------------------------------------------

TEST_F(ScenePlayerTest, RunPrintsEngineCallsAtTheirVirtualTimes) {
    Fixture("basic");
    const PlayerRun run = RunPlayer(work, {"run", "--game", "basic", "hello.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);

    // The fragment includes the quotes around the argument, so a longer message that merely
    // contains the word is not taken for this one.
    const TimelineLine* hello = Find(lines, "GameInterface::PostLuaMsg", "\"hello\"");
    ASSERT_NE(hello, nullptr) << run.output;
    // The marker tells the kinds of timeline line apart: two spaces for an engine call like this
    // one, `<<` for the end of a step, `>>` for a click handed to the script and `!!` for a
    // report. The tests below rely on all four.
    EXPECT_EQ(hello->marker, "  ");
    EXPECT_EQ(hello->t, 0u);
    EXPECT_EQ(hello->frame, 0u);
    // The world file's string table reached the script.
    EXPECT_NE(Find(lines, "GameInterface::PostLuaMsg", "\"from the world file\""), nullptr);
    EXPECT_NE(Find(lines, "MySendMessage", "text=\"Go\""), nullptr) << run.output;

    // A wait of 100 ms at 33 ms a frame ends on frame 4, at 132 ms.
    const TimelineLine* bye = Find(lines, "GameInterface::PostLuaMsg", "\"bye\"");
    ASSERT_NE(bye, nullptr) << run.output;
    // Time moves in whole frames: three of them give 99 ms, just short of the wait, so it ends on
    // the fourth, 4 * 33 = 132.
    EXPECT_EQ(bye->t, 132u);
    EXPECT_EQ(bye->frame, 4u);
    const TimelineLine* step = Find(lines, "OnStepEnd", "1, true");
    ASSERT_NE(step, nullptr) << run.output;
    EXPECT_EQ(step->marker, "<<");
    EXPECT_EQ(step->t, 132u);

    // The skip hint is drawn every frame, but drawing is left out by default.
    EXPECT_EQ(Count(lines, "ui::ShowText"), 0u);
    // The whole summary is matched, exit status included, so a new counter or a change of wording
    // in that line has to be made here as well.
    EXPECT_NE(run.output.find("== result: 0 Lua errors, 0 argument-count errors, 0 failed starts "
                              "or calls, 0 warnings: exit status 0"),
              std::string::npos)
        << run.output;
}

TEST_F(ScenePlayerTest, DrawShowsDrawingCallsAndFrameMsSetsTheClock) {
    Fixture("basic");
    const PlayerRun run =
        RunPlayer(work, {"run", "--game", "basic", "--draw", "--frame-ms", "50", "hello.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);
    const TimelineLine* hint = Find(lines, "ui::ShowText", "\"Esc skips\"");
    // The same script draws this hint in the test above, where the default output leaves it out;
    // here `--draw` must bring it back.
    ASSERT_NE(hint, nullptr) << run.output;
    // At 50 ms a frame the 100 ms wait ends on frame 2.
    const TimelineLine* bye = Find(lines, "GameInterface::PostLuaMsg", "\"bye\"");
    ASSERT_NE(bye, nullptr) << run.output;
    // Here 2 * 50 is exactly 100, which shows that a wait ends on the frame that reaches its end
    // time and not on the one after.
    EXPECT_EQ(bye->t, 100u);
    EXPECT_EQ(bye->frame, 2u);
}

// A frame that makes a great many engine calls: every one is printed, in
// order, and the player does not hold the frame's calls in memory while it
// does so. Keeping them takes some 300 bytes a call (more under the address
// sanitizer, whose store of freed blocks is turned off for the measure).
TEST_F(ScenePlayerTest, AFrameOfManyCallsIsStreamedNotKept) {
#ifdef _WIN32
    GTEST_SKIP() << "the peak of the player is read from wait4, which Windows lacks";
#else
    // At 300 bytes a call, half a million kept calls come to 150,000,000 bytes, about 146,500 KB,
    // well above the limit of 102,400 KB checked at the end. A count of 100,000 would need only
    // some 29,300 KB, and a player that keeps its calls would pass.
    constexpr int kCalls = 500000;
    Fixture("basic");
    // Each message carries its own number, so the printed order can be checked, and the loop never
    // waits, so all the calls fall in one frame.
    WriteTextFile(work / "basic" / "script" / "flood.lua",
                  "local scene = GetScene()\n"
                  "for i = 1, " +
                      std::to_string(kCalls) +
                      " do scene:SendMsgLua('m' .. i) end\n"
                      "scene:SendMsgLua('done')\n");
    // The output goes to a file because the test does nothing but wait while the player runs. With
    // a pipe that nobody reads, the player would block as soon as the pipe was full, and the wait
    // would never end.
    const fs::path out = work / "flood.txt";
    // `exec` turns the shell into the player, so the process waited for below is the player
    // itself. The sanitizer options are appended to those already in the environment, which stay
    // in force.
    const std::string command =
        "cd " + Quote(work.string()) +
        " && ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=0:thread_local_quarantine_size_kb=0\" "
        "exec " +
        Quote(SB_SCENE_PLAYER) + " run --game basic flood.lua > " + Quote(out.string()) + " 2>&1";
    // The player's own peak, from the wait for it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // `execl` returns only when it fails. The child then leaves through `_exit`, which does
        // not run the exit handlers of the copied test process or flush its buffers a second time;
        // 127 is the shell's own status for a command that could not be run.
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int raw = 0;
    rusage usage{};
    // `wait4` reports the usage of this one child. `getrusage` for children would cover every
    // child the test process has waited for, so another test's run could set the peak.
    ASSERT_EQ(wait4(child, &raw, 0, &usage), child);
    // The exit status has a meaning only after a normal exit, so `WIFEXITED` is asked first. The
    // message shows just the first 2000 characters, as the file may hold half a million lines.
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadTextFile(out).substr(0, 2000);

    const std::string printed = ReadTextFile(out);
    // The one call beyond `kCalls` is the final `done`.
    EXPECT_EQ(CountOf(printed, "GameInterface::PostLuaMsg"), kCalls + 1u);
    // The closing quote matters: without it `"m1` would also be found in `"m10"` and `"m100"`.
    const size_t first = printed.find("\"m1\"");
    const size_t last = printed.find("\"m" + std::to_string(kCalls) + "\"");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    EXPECT_LT(last, printed.find("\"done\""));

    // In kilobytes: the player's peak, which keeping the calls takes past
    // 150 MB.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak of the player";
#endif
}

TEST_F(ScenePlayerTest, TraceWritesOneJsonObjectPerEngineCall) {
    Fixture("basic");
    const PlayerRun run =
        RunPlayer(work, {"run", "--game", "basic", "--trace", "trace.jsonl", "hello.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The player was given a relative path and runs in `work`, so the trace file is found there.
    std::ifstream in(work / "trace.jsonl");
    ASSERT_TRUE(in) << "no trace file";
    std::string text;
    // The trace holds many lines whose places are not fixed here, so the loop only notes that each
    // kind was seen, and the flags are checked after it.
    bool sawHello = false, sawButton = false, sawDrawing = false, sawInput = false;
    size_t count = 0;
    while (std::getline(in, text)) {
        ++count;
        const nlohmann::json line = nlohmann::json::parse(text);  // throws on a broken line
        ASSERT_TRUE(line.contains("t") && line.contains("frame") && line.contains("op") &&
                    line.contains("target") && line["args"].is_array())
            << text;
        const std::string op = line["op"];
        // Comparing the whole array also checks that the call had exactly one argument.
        if (op == "GameInterface::PostLuaMsg" && line["args"] == nlohmann::json::array({"hello"})) {
            sawHello = true;
            EXPECT_EQ(line["t"], 0);
        }
        if (op == "MySendMessage" && line["args"][0] == 3253) {
            sawButton = true;
            ASSERT_TRUE(line["args"][1].is_object()) << text;  // the ButtonDesc record
            EXPECT_EQ(line["args"][1]["slot"], 0);
            EXPECT_EQ(line["args"][1]["text"], "Go");
        }
        if (op == "ui::ShowText" && line["drawing"] == true) sawDrawing = true;
        // `value` supplies a default when the key is absent, so `from` may be missing from a line.
        // The plain `[]` used above needs its key to exist.
        if (op == "RunScript" && line.value("from", "") == "player") sawInput = true;
    }
    EXPECT_GT(count, 5u);
    EXPECT_TRUE(sawHello);
    EXPECT_TRUE(sawButton);
    EXPECT_TRUE(sawDrawing) << "the trace keeps drawing calls";
    EXPECT_TRUE(sawInput) << "the trace records the player's own input";
}

TEST_F(ScenePlayerTest, ScriptedClicksReachOnClickLuaButton) {
    Fixture("basic");
    // The number before `@` is what the script reports second and the number after it is the
    // virtual time in milliseconds: `2@500` leads to `clicked 0 2`, and `0@1000` to `clicked 77
    // 0`.
    const PlayerRun run = RunPlayer(
        work, {"run", "--game", "basic", "--click", "2@500", "--click", "0@1000", "button.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);

    const TimelineLine* first = Find(lines, "GameInterface::PostLuaMsg", "\"clicked 0 2\"");
    ASSERT_NE(first, nullptr) << run.output;
    // A click takes effect on the first frame at or after its time, so the range is one frame of
    // 33 ms wide. For 500 ms that is frame 16 at 528, since frame 15 is at 495; for 1000 ms below
    // it is frame 31 at 1023.
    EXPECT_GE(first->t, 500u);
    EXPECT_LT(first->t, 533u);
    const TimelineLine* second = Find(lines, "GameInterface::PostLuaMsg", "\"clicked 77 0\"");
    ASSERT_NE(second, nullptr) << run.output;
    EXPECT_GE(second->t, 1000u);
    EXPECT_LT(second->t, 1033u);
    // The click of value 77 ended the five-second wait at once.
    const TimelineLine* done = Find(lines, "GameInterface::PostLuaMsg", "\"done waiting\"");
    ASSERT_NE(done, nullptr) << run.output;
    EXPECT_EQ(done->t, second->t);
    const TimelineLine* click = Find(lines, "OnClickLuaButton", "0");
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->marker, ">>");
}

TEST_F(ScenePlayerTest, PendingPlotStartsItsFileAndCallsItsFunction) {
    Fixture("basic");
    // The option reads `kind:text@milliseconds`. The text may contain spaces and must arrive at
    // the script's function unchanged, which the `plot hello there` message shows.
    const PlayerRun run =
        RunPlayer(work, {"run", "--game", "basic", "--plot", "5:hello there@500", "main.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);
    const TimelineLine* queued = Find(lines, "AddPendingStart", "kind=5");
    ASSERT_NE(queued, nullptr) << run.output;
    EXPECT_GE(queued->t, 500u);
    const TimelineLine* plot = Find(lines, "GameInterface::PostLuaMsg", "\"plot hello there\"");
    ASSERT_NE(plot, nullptr) << run.output;
    // The start is first queued and then taken up at a later virtual time, so the two lines may
    // not share one. Queued on the frame at 528 ms, it has until the frame at 693 ms to run.
    EXPECT_GT(plot->t, queued->t);
    EXPECT_LT(plot->t, 700u);
}

TEST_F(ScenePlayerTest, LuaErrorsFailTheRunAndStandOut) {
    struct Case {
        const char* script;
        const char* message;
        uint32_t earliest;  // virtual time of the failure
    };
    // The rows cover an error while the script starts, one that comes only after it has run for a
    // while, and a file that does not compile. All three must be reported in the same form. An
    // `earliest` of 0 sets no bound; 200 shows that the second script got past its start.
    const Case cases[] = {
        {"boom.lua", "attempt to index", 0},
        {"late_error.lua", "callNothing", 200},
        {"syntax.lua", "unexpected symbol", 0},
    };
    Fixture("basic");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const PlayerRun run = RunPlayer(work, {"run", "--game", "basic", c.script});
        EXPECT_EQ(run.status, 1) << run.output;
        const auto lines = ParseTimeline(run.output);
        const TimelineLine* report = Find(lines, "Report", "\"lua error\"");
        ASSERT_NE(report, nullptr) << run.output;
        EXPECT_EQ(report->marker, "!!");
        EXPECT_NE(report->args.find(c.message), std::string::npos) << report->args;
        EXPECT_NE(report->args.find(std::string("file_name=\"") + c.script), std::string::npos);
        EXPECT_GE(report->t, c.earliest);
        EXPECT_NE(run.output.find("exit status 1"), std::string::npos);
    }
}

TEST_F(ScenePlayerTest, AnEndlessLoopEndsItsSceneWithTheFileAndLine) {
    Fixture("basic");
    // A loop that never hands control back stops the virtual clock too, so no time limit measured
    // in frames could end it. The instruction budget does, and the stop is reported as an ordinary
    // Lua error. The low value keeps the test short.
    const PlayerRun run =
        RunPlayer(work, {"run", "--game", "basic", "--budget", "100000", "endless.lua"});
    EXPECT_EQ(run.status, 1) << run.output;
    const auto lines = ParseTimeline(run.output);
    const TimelineLine* report = Find(lines, "Report", "\"lua error\"");
    ASSERT_NE(report, nullptr) << run.output;
    EXPECT_NE(report->args.find("script/endless.lua:4: instruction budget exceeded"),
              std::string::npos)
        << report->args;
}

TEST_F(ScenePlayerTest, CallOfAMissingFunctionFailsTheRun) {
    Fixture("basic");
    const PlayerRun run =
        RunPlayer(work, {"run", "--game", "basic", "--call", "NoSuchFunction:x@0", "main.lua"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The parsed lines are a temporary that is gone after this statement, so the pointer is only
    // compared with null and never read.
    EXPECT_NE(Find(ParseTimeline(run.output), "RunScriptFunc", "NoSuchFunction"), nullptr);
}

TEST_F(ScenePlayerTest, BadUsageExitsTwo) {
    Fixture("basic");
    // Status 2 means that the request itself was wrong, as opposed to 1 for faults found while
    // doing the work. The `nan` rows are needed beside `0` and `inf` because every ordering
    // comparison with NaN is false, so a test such as `seconds <= 0` lets it through. `5@100`
    // lacks the text after the kind, and `1bad` cannot be a Lua name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"run"},
        {"run", "--game", "basic", "--click", "0@soon", "hello.lua"},
        {"run", "--game", "basic", "--plot", "5@100", "hello.lua"},
        {"run", "--game", "basic", "--call", "1bad:x@100", "hello.lua"},
        {"run", "--game", "basic", "--frame-ms", "0", "hello.lua"},
        {"run", "--game", "basic", "--seconds", "nan", "hello.lua"},
        {"run", "--game", "basic", "--seconds", "-nan", "hello.lua"},
        {"run", "--game", "basic", "--seconds", "inf", "hello.lua"},
        {"run", "--game", "basic", "--seconds", "0", "hello.lua"},
        {"run", "--game", "basic", "--unknown", "hello.lua"},
        {"run", "--game", "basic", "missing.lua"},
        {"run", "--game", "nowhere", "hello.lua"},
        {"run", "--game", "basic", "--world", "no-world.lua", "hello.lua"},
        {"run", "--game", "basic", "--trace", "no/such/folder/t.jsonl", "hello.lua"},
        {"run", "--game", "basic", "--dat-key-file", "no.key", "hello.lua"},
        {"check", "--game", "basic", "NoSuchFolder"},
        {"convert", "shuffle", "--game", "basic"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const PlayerRun run = RunPlayer(work, args);
        EXPECT_EQ(run.status, 2) << run.output;
        // A bare status is not enough: each refusal has to say something to the user.
        EXPECT_FALSE(run.output.empty());
    }
    for (const char* verb : {"run", "check", "convert"}) {
        // Help that is asked for is no usage error, so it succeeds, and it needs neither a game
        // folder nor a script.
        const PlayerRun help = RunPlayer(work, {verb, "--help"});
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_NE(help.output.find("--game"), std::string::npos);
    }
}

#ifndef _WIN32
// Runs the player with `redirection` applied to it alone; what the test gets
// is the rest of its output and error together.
PlayerRun RunPlayerRedirected(const fs::path& cwd, const std::vector<std::string>& args,
                              const std::string& redirection) {
    // The redirection is written inside the braces, so it binds to the player and not to the group
    // around it. It is left unquoted because the shell has to interpret it, and the `;` before the
    // closing brace is required by the shell.
    std::string command = "cd " + Quote(cwd.string()) + " && { " + Quote(SB_SCENE_PLAYER);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Shell(command + " " + redirection + "; }");
}

// An output that cannot be written (closed, or on a full disk) fails the
// verb with a message, whatever the verb found; a standard error that cannot
// be written changes nothing but what is shown, and ends nothing early.
TEST_F(ScenePlayerTest, AnOutputThatCannotBeWrittenFailsTheVerbAndALostErrorStreamDoesNot) {
    Fixture("basic");
    Fixture("check");
    const std::vector<std::string> run = {"run", "--game", "basic", "hello.lua"};
    const std::vector<std::string> check = {"check", "--game", "check"};  // fails files
    struct Case {
        std::vector<std::string> args;
        std::string redirection;
        int status;
        std::string said;  // on standard error, when the output failed
    };
    // `>&-` closes the stream, so writing fails with a bad descriptor. `/dev/full` opens normally
    // and fails each write as a full disk does, which with buffered output may show only when the
    // buffer is flushed. A player that checks just whether the stream is open would miss the
    // second kind.
    const Case cases[] = {
        {run, ">&-", 2, "scene-player run: cannot write the output"},
        {run, ">/dev/full", 2, "scene-player run: cannot write the output"},
        {check, ">&-", 2, "scene-player check: cannot write the output"},
        {{"annotations"}, ">/dev/full", 2, "scene-player annotations: cannot write the output"},
        {{"help", "run"}, ">&-", 2, "scene-player help: cannot write the output"},
        {run, "2>&-", 0, ""},
        {run, "2>/dev/full", 0, ""},
        {{"run", "--game", "basic", "--plot", "5@100", "hello.lua"}, "2>&-", 2, ""},
        {{"bogus"}, "2>/dev/full", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.redirection);
        const PlayerRun result = RunPlayerRedirected(work, c.args, c.redirection);
        EXPECT_EQ(result.status, c.status) << result.output;
        // The rows that lose standard error have no message to look for, since it would have gone
        // to the lost stream; for them the status alone must tell.
        if (!c.said.empty()) {
            EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        }
    }
    // With its output, the same check fails with 1 for the files it found
    // at fault; without, the findings are lost, which is worse.
    EXPECT_EQ(RunPlayer(work, check).status, 1);
}

// With standard output closed, the trace file must not take its place: the
// timeline would be written into it.
TEST_F(ScenePlayerTest, AClosedOutputLeavesTheTraceFileItsOwn) {
    Fixture("basic");
    // A newly opened file gets the lowest free descriptor. With standard output closed that can be
    // descriptor 1, and whatever is printed to standard output would then land in the trace file.
    const PlayerRun run = RunPlayerRedirected(
        work, {"run", "--game", "basic", "--trace", "trace.jsonl", "hello.lua"}, ">&-");
    // The run still fails because its timeline could not be written, yet the trace below must be
    // there with nothing but JSON in it.
    EXPECT_EQ(run.status, 2) << run.output;
    std::ifstream in(work / "trace.jsonl");
    ASSERT_TRUE(in) << "no trace file";
    std::string line;
    size_t count = 0;
    while (std::getline(in, line)) {
        ++count;
        // `accept` returns false for a broken line where `parse` would throw, so the loop goes on
        // and reports every bad line.
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_GT(count, 5u);
}
#endif

// A key file is two lines, the key and the IV: anything else is bad usage
// with the reason, and a path to an endless source is refused, not read on
// and on.
TEST_F(ScenePlayerTest, KeyFilesAreTwoLinesAndAnythingElseIsAClearError) {
    Fixture("basic");
    const std::string key = kFixtureKey;
    const std::string iv = kFixtureIv;
    struct Case {
        std::string name;
        std::string text;
        std::string said;  // empty: the key file is good
    };
    // The second and the last row belong together: blank lines after the IV are allowed, so 5000
    // trailing spaces are wrong only because of their number. With key, IV and line ends that file
    // has 5050 bytes and must be refused for its length, not its content.
    const Case cases[] = {
        {"plain", key + "\n" + iv + "\n", ""},
        {"crlf and blank lines after", key + "\r\n" + iv + "\r\n\r\n  \n", ""},
        {"no last newline", key + "\n" + iv, ""},
        {"no IV", key + "\n", "line 2 must hold the IV"},
        {"short key", "0123\n" + iv + "\n", "line 1 must hold the key"},
        {"three lines", key + "\n" + iv + "\nmore\n", "more than two lines"},
        {"too long", key + "\n" + iv + "\n" + std::string(5000, ' '), "longer than a key file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the player starts. Opening it empties the file of the previous case, and binary
        // mode keeps the `\r\n` of the second row as written on every platform.
        std::ofstream(work / "k.key", std::ios::binary) << c.text;
        const PlayerRun run = RunPlayer(work, {"run", "--game", "basic", "--dat-key-file",
                                               (work / "k.key").string(), "hello.lua"});
        EXPECT_EQ(run.status, c.said.empty() ? 0 : 2) << run.output;
        if (!c.said.empty()) {
            EXPECT_NE(run.output.find("scene-player run: key file"), std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        }
        // This is checked for good and bad files alike: a message may name the line at fault but
        // must not quote what the key file holds.
        EXPECT_EQ(run.output.find(iv), std::string::npos) << "the IV was shown";
    }
    const PlayerRun missing =
        RunPlayer(work, {"run", "--game", "basic", "--dat-key-file", "no-such.key", "hello.lua"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("no-such.key: cannot be read"), std::string::npos);
#ifndef _WIN32
    // The size reported for a device like this is 0, so a check of the size before reading would
    // not help; the limit has to act on the bytes as they are read.
    const PlayerRun endless =
        RunPlayer(work, {"run", "--game", "basic", "--dat-key-file", "/dev/zero", "hello.lua"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.output.find("longer than a key file"), std::string::npos) << endless.output;
    // A pipe is read as a file is (`--dat-key-file <(...)` in bash).
    const PlayerRun piped =
        Shell("cd " + Quote(work.string()) + " && { printf '%s\\n%s\\n' " + key + " " + iv + " | " +
              Quote(SB_SCENE_PLAYER) + " run --game basic --dat-key-file /dev/stdin hello.lua; }");
    // A pipe has no size to ask for either and cannot be rewound, so the player has to take the
    // key file in a single pass.
    EXPECT_EQ(piped.status, 0) << piped.output;
#endif
}

TEST_F(ScenePlayerTest, MalformedWorldFilesGiveAClearErrorAndExitTwo) {
    struct Case {
        const char* world;
        const char* message;
    };
    const Case cases[] = {
        {"return 5", "must return a table"},
        {"return { heroo = {} }", "unknown field 'heroo'"},
        {"return { hero = { cell = 'x' } }", "hero.cell: expected a table"},
        {"return { hero = { cell = { 1 } } }", "hero.cell: expected {x, y}"},
        {"return { hero = { id = -1 } }", "hero.id: out of range"},
        {"return { screen = { width = 1.5 } }", "screen.width: expected a whole number"},
        {"return { roles = { { id = 7 }, { id = 7 } } }", "roles[2].id"},
        {"return { roles = { { name = 'x' } } }", "roles[1].id: missing"},
        {"return { texts = { hello = 'x' } }", "keys are numbers"},
        {"return { plots = { [1] = 'notice' } }", "out of range"},
        {"return { map = { cell_width = 10 } }", "cell_width and cell_height together"},
        {"return {", "basic/bad.lua:1:"},
        {"error('broken on purpose')", "broken on purpose"},
        {"while true do end", "runs too long"},
        // Lua 5.1's own matcher overflows the C stack here, or runs for hours.
        {"string.find(string.rep('a', 300000), string.rep('a?', 300000))", "pattern too complex"},
        {"string.find(('a'):rep(40), ('a?'):rep(40) .. ('a'):rep(40) .. 'b')", "runs too long"},
        {"table.insert({}, -2^31, 1)", "bad argument #2 to 'insert' (position out of bounds)"},
        {"local t = {} for i = 1, 1e9 do t[i] = i end return t", "not enough memory"},
    };
    Fixture("basic");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        std::ofstream(work / "basic" / "bad.lua") << c.world;
        const PlayerRun run =
            RunPlayer(work, {"run", "--game", "basic", "--world", "basic/bad.lua", "hello.lua"});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("RunScript"), std::string::npos) << "nothing ran";
    }
}

#ifndef _WIN32
// A world or client file that is a FIFO is refused at once: opening it would
// wait for a writer that never comes.
TEST_F(ScenePlayerTest, InputFilesThatAreFifosAreRefusedNotWaitedFor) {
    Fixture("basic");
    ASSERT_EQ(::mkfifo((work / "pipe.lua").c_str(), 0644), 0);
    for (const char* option : {"--world", "--client"}) {
        SCOPED_TRACE(option);
        const PlayerRun run =
            RunPlayer(work, {"run", "--game", "basic", option, "pipe.lua", "hello.lua"});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("pipe.lua: cannot be read"), std::string::npos) << run.output;
    }
}
#endif

// ---- check -------------------------------------------------------------------------

TEST_F(ScenePlayerTest, CheckReportsEverySyntaxErrorAsFileLine) {
    Fixture("check");
    PlayerRun run = RunPlayer(work, {"check", "--game", "check"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("UIScript/panels/bad.lua:3: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("luaui/broken.lua:2: "), std::string::npos) << run.output;
    // Lua 5.1 does not verify bytecode: loading a crafted chunk corrupts
    // memory, so check refuses it as the game's loader does.
    EXPECT_NE(run.output.find("UIscriptTask/compiled.lua: precompiled chunks are refused"),
              std::string::npos)
        << run.output;
    // Files that pass are counted but not named, so their names must not appear in the output.
    EXPECT_EQ(run.output.find("ok.lua"), std::string::npos) << "compiled, never run";
    EXPECT_EQ(run.output.find("good.lua"), std::string::npos);
    // The five are one file each in `script`, `luaui` and `UIscriptTask` and two in `UIScript`.
    // The three that fail are `bad.lua`, `broken.lua` and `compiled.lua`.
    EXPECT_NE(run.output.find("checked 5 files: 3 failed"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "no progress when not on a terminal";

    // Names after the options limit the check to those folders, and the exit status then depends
    // on them alone: 1 for `UIScript` with its bad panel, 0 for `script`.
    run = RunPlayer(work, {"check", "--game", "check", "UIScript"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("checked 2 files: 1 failed"), std::string::npos) << run.output;

    run = RunPlayer(work, {"check", "--game", "check", "script"});
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(ScenePlayerTest, CheckDecryptsDatFilesWithTheKeyFile) {
    Fixture("check");
    PlayerRun run =
        RunPlayer(work, {"convert", "encrypt", "--game", "check", "--dat-key-file", KeyFile()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Encrypting does not look at the syntax, so even a script that does not compile gets its
    // .dat, and the check below has a faulty one to find.
    ASSERT_TRUE(fs::exists(work / "check" / "UIScript" / "panels" / "bad.dat"));

    run = RunPlayer(work, {"check", "--game", "check", "--dat-key-file", KeyFile(), "UIScript"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The line number is the same as for the .lua, so an error in an encrypted file can be looked
    // up in its source.
    EXPECT_NE(run.output.find("UIScript/panels/bad.dat:3: "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("good.dat"), std::string::npos) << run.output;
    // Encrypting leaves the sources in place, so the folder now holds two .lua and two .dat files,
    // and the bad panel fails once in each form.
    EXPECT_NE(run.output.find("checked 4 files: 2 failed"), std::string::npos) << run.output;

    run =
        RunPlayer(work, {"check", "--game", "check", "--dat-key-file", KeyFile(), "UIscriptTask"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("UIscriptTask/compiled.dat: precompiled chunks are refused"),
              std::string::npos)
        << run.output;

    // Without the key a .dat cannot be read, and says so.
    run = RunPlayer(work, {"check", "--game", "check", "UIScript"});
    // A missing key counts against the files that need it and gives 1; it is not bad usage, which
    // would give 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("UIScript/good.dat: cannot decrypt"), std::string::npos)
        << run.output;
}

// ---- convert -----------------------------------------------------------------------

TEST_F(ScenePlayerTest, ConvertRoundTripsTheUserInterfaceFolders) {
    const fs::path game = Fixture("convert");
    const std::vector<fs::path> sources = {
        game / "UIScript" / "a.lua", game / "UIscriptTask" / "b.lua", game / "luaui" / "c.lua"};
    // The texts are read before anything is converted, because the strip step deletes the files
    // and nothing else would be left to compare with.
    std::vector<std::string> originals;
    for (const fs::path& source : sources)
        originals.push_back(ReadTextFile(source));

    PlayerRun run =
        RunPlayer(work, {"convert", "encrypt", "--game", "convert", "--dat-key-file", KeyFile()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("encrypt: converted 3, skipped 0, failed 0"), std::string::npos)
        << run.output;
    // The loop variable is a copy on purpose: `replace_extension` changes the path in place, and
    // through a reference it would turn `sources` into .dat names that the later loops would then
    // look for.
    for (fs::path source : sources) {
        EXPECT_TRUE(fs::exists(source.replace_extension(".dat"))) << source;
    }
    EXPECT_FALSE(fs::exists(game / "script" / "scene.dat")) << "script/ is not converted";

    // Strip deletes the .lua files that have been encrypted and keeps their .dat files. The source
    // in `script/` has no .dat, since that folder is not converted, and must survive.
    run = RunPlayer(work, {"convert", "strip", "--game", "convert", "--dat-key-file", KeyFile()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("converted 3"), std::string::npos) << run.output;
    for (const fs::path& source : sources)
        EXPECT_FALSE(fs::exists(source)) << source;
    EXPECT_TRUE(fs::exists(game / "script" / "scene.lua"));

    // No source is left at this point, so the files this step writes can only come from the .dat
    // files. That makes the comparison with `originals` a check of the whole round trip.
    run = RunPlayer(work, {"convert", "decrypt", "--game", "convert", "--dat-key-file", KeyFile()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("decrypt: converted 3, skipped 0, failed 0"), std::string::npos)
        << run.output;
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(ReadTextFile(sources[i]), originals[i]) << sources[i];
    }
}

TEST_F(ScenePlayerTest, ConvertWithoutKeySettingsFailsEveryFile) {
    Fixture("convert");
    const PlayerRun run = RunPlayer(work, {"convert", "encrypt", "--game", "convert"});
    // Each file fails for itself, which gives 1 and not the 2 of bad usage, and no .dat may be
    // left behind.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("failed 3"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(work / "convert" / "UIScript" / "a.dat"));
}

TEST_F(ScenePlayerTest, ConvertDecryptKeepsAnEditedSourceAndSaysSo) {
    const fs::path game = Fixture("convert");
    PlayerRun run =
        RunPlayer(work, {"convert", "encrypt", "--game", "convert", "--dat-key-file", KeyFile()});
    ASSERT_EQ(run.status, 0) << run.output;
    // After the encryption the source and its .dat say the same; this edit makes them differ, so
    // decrypting over it would lose the only copy of the new text.
    WriteTextFile(game / "UIScript" / "a.lua", "-- an edit not saved anywhere else\n");
    run = RunPlayer(work, {"convert", "decrypt", "--game", "convert", "--dat-key-file", KeyFile()});
    // A kept source makes the exit status 1 although `failed` is 0, so a calling script notices
    // that not everything was converted. The other two files are still decrypted.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("decrypt: converted 2, skipped 3, failed 0, kept 1"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("kept 'UIScript/a.lua'"), std::string::npos) << run.output;
    EXPECT_EQ(ReadTextFile(game / "UIScript" / "a.lua"), "-- an edit not saved anywhere else\n");
}

// A FIFO named like a script in a checked folder is no script to read: the
// run ends (with `timeout` as a guard) and the real scripts are checked.
TEST_F(ScenePlayerTest, CheckPassesOverFifos) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system";
#else
    const fs::path game = Fixture("check");
    ASSERT_EQ(mkfifo((game / "script" / "pipe.lua").c_str(), 0600), 0);
    // Should the player wait on the FIFO, `timeout` ends it after 60 seconds with a status other
    // than 0, and the test fails instead of hanging.
    const std::string command = "cd " + Quote(work.string()) + " && timeout 60 " +
                                Quote(SB_SCENE_PLAYER) + " check --game check script";
    const CommandRun run = Shell(command);
    EXPECT_EQ(run.status, 0) << run.output;
    // The FIFO is left out of the count as well; the one file is the real script of that folder.
    EXPECT_NE(run.output.find("checked 1 file: 0 failed"), std::string::npos) << run.output;
#endif
}

// A key given in the environment is gone from it before the first script
// runs: os.getenv gives nil and /proc/self/environ shows no value.
// Sandboxed scripts cannot open /proc at all; the environment holds no copy
// of the key even for a trusted tool's scripts, which can.
TEST_F(ScenePlayerTest, ScriptsCannotReadTheKeyFromTheEnvironment) {
#ifdef _WIN32
    GTEST_SKIP() << "reads /proc/self/environ, which Windows lacks";
#else
    const fs::path game = Fixture("basic");
    WriteTextFile(game / "script" / "peek.lua",
                  "local f = io.open('/proc/self/environ', 'rb')\n"
                  "local env = f and f:read('*a') or ''\n"
                  "if f then f:close() end\n"
                  "local shown = env:match('SCRIPTBRIDGE_DAT_KEY=([^%z]*)') or ''\n"
                  "GetScene():SendMsgLua('getenv ' .. tostring(os.getenv('SCRIPTBRIDGE_DAT_KEY'))"
                  " .. ' ' .. tostring(os.getenv('SCRIPTBRIDGE_DAT_IV')))\n"
                  "GetScene():SendMsgLua('environ ' .. #shown .. ' ' .. tostring(f ~= nil))\n");
    const std::string command = "cd " + Quote(work.string()) +
                                " && SCRIPTBRIDGE_DAT_KEY=" + kFixtureKey +
                                " SCRIPTBRIDGE_DAT_IV=" + kFixtureIv + " " +
                                Quote(SB_SCENE_PLAYER) + " run --trusted --game basic peek.lua";
    const CommandRun run = Shell(command);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\"getenv nil nil\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"environ 0 true\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(kFixtureKey), std::string::npos) << run.output;
#endif
}

// ---- the demo game -------------------------------------------------------------------

TEST_F(ScenePlayerTest, DemoWeddingPlaysEveryStep) {
    Copy(SB_DEMO_DIR, "demo");
    const std::string key = (work / "demo" / "demo.key").string();
    const PlayerRun run = RunPlayer(work, {"run", "--game", "demo", "--dat-key-file", key,
                                           "--click", "0@12000", "wedding.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);
    // The first four steps report true and the fifth false; the run without a click below expects
    // the same fifth line, so false there does not depend on the button.
    for (const char* step : {"1, true", "2, true", "3, true", "4, true", "5, false"}) {
        EXPECT_NE(Find(lines, "OnStepEnd", step), nullptr) << step << "\n" << run.output;
    }
    EXPECT_NE(Find(lines, "MySendMessage", "text=\"Toss the bouquet\""), nullptr);
    EXPECT_NE(Find(lines, "GameInterface::PostLuaMsg", "\"The bouquet flies!\""), nullptr);
    // The click led to the fireworks, a scene shipped as script/fireworks.dat.
    EXPECT_NE(Find(lines, "C3DMapEffect::Create", "firework_burst"), nullptr) << run.output;
    EXPECT_NE(run.output.find("no scene running"), std::string::npos);
}

TEST_F(ScenePlayerTest, DemoWeddingWithoutAClickEndsQuietly) {
    Copy(SB_DEMO_DIR, "demo");
    const std::string key = (work / "demo" / "demo.key").string();
    const PlayerRun run = RunPlayer(work, {"run", "--game", "demo", "--dat-key-file", key, "--plot",
                                           "5:Cato@4000", "wedding.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = ParseTimeline(run.output);
    // This is the counterpart of the test above: with no click the effect must be absent, which
    // shows that the click is what starts the fireworks and that they do not come by themselves.
    EXPECT_EQ(Find(lines, "C3DMapEffect::Create", "firework_burst"), nullptr);
    EXPECT_NE(Find(lines, "OnStepEnd", "5, false"), nullptr) << run.output;
    // The plot's late guest arrives and speaks.
    EXPECT_NE(Find(lines, "CRole::Say", "Sorry I am late!"), nullptr) << run.output;
}

TEST_F(ScenePlayerTest, DemoScriptsAllCompile) {
    Copy(SB_DEMO_DIR, "demo");
    const std::string key = (work / "demo" / "demo.key").string();
    // The key is needed because the demo holds an encrypted scene, which would otherwise fail the
    // check.
    const PlayerRun run = RunPlayer(work, {"check", "--game", "demo", "--dat-key-file", key});
    EXPECT_EQ(run.status, 0) << run.output;
    // The number of files is left out of the match, so scripts can be added to the demo without a
    // change here.
    EXPECT_NE(run.output.find(": 0 failed"), std::string::npos) << run.output;
}

// The demo's encrypted scene is the encoding of its source with the demo key
// (so the two cannot drift apart unnoticed).
TEST(DemoGame, FireworksDatIsTheEncodedSource) {
    // `DecryptDatFile` takes no key; it uses the settings stored by this call, which therefore has
    // to come first and succeed.
    ASSERT_TRUE(SetDatKeySettings(kFixtureKey, kFixtureIv));
    const fs::path demo = SB_DEMO_DIR;
    int32_t length = 0;
    std::unique_ptr<char[]> plain =
        DecryptDatFile((demo / "script" / "fireworks.dat").string().c_str(), length);
    ASSERT_NE(plain, nullptr);
    // The text is built from the length that the decoding reported, so the comparison covers every
    // byte and does not stop at a zero.
    EXPECT_EQ(std::string(plain.get(), static_cast<size_t>(length)),
              ReadTextFile(demo / "sources" / "fireworks.lua"));
    EXPECT_FALSE(fs::exists(demo / "script" / "fireworks.lua"))
        << "a .lua beside it would be loaded instead of the .dat";
    // The settings belong to the process and not to this test, so they are removed for whatever
    // runs after it.
    ClearDatKeySettings();
}

}  // namespace
