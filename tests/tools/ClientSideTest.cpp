// End-to-end tests of what the scene-player does as the client: re-basing
// all-wait countdowns, the map layer's frame, print() and talk windows in the
// timeline, the built-in world's dialog animations and the --client file.
// Each runs the built binary on the fixture game tests/tools/fixtures/client
// (copied to a temporary folder) and reads its timeline and trace.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

using Line = TimelineLine;

// Matches the op by whole-string equality and keeps timeline order. The lines are copied, so
// callers may pass a temporary straight from ParseTimeline and still loop over the result safely.
std::vector<Line> Only(const std::vector<Line>& lines, const std::string& op) {
    std::vector<Line> found;
    for (const Line& line : lines) {
        if (line.op == op) found.push_back(line);
    }
    return found;
}

// Looks for the first line whose op is equal and whose args contain the fragment as a plain
// substring. The pointer returned points into the caller's vector, so that vector has to be a
// named object that outlives it; nullptr means no match, and callers assert on that before
// dereferencing.
const Line* Find(const std::vector<Line>& lines, const std::string& op,
                 const std::string& fragment = "") {
    for (const Line& line : lines) {
        if (line.op == op && line.args.find(fragment) != std::string::npos) return &line;
    }
    return nullptr;
}

// Gives every test its own temporary copy of the fixture game, so trace files written by a run
// land in the copy and tests cannot see each other's output.
class ClientSideTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "client-side-XXXXXX").string();
        // A fatal failure here leaves SetUp at once and gtest skips the test body. TearDown still
        // runs, with work left as an empty path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
        // The target folder does not exist yet, so the recursive copy creates it and puts the
        // content of client directly under game.
        fs::copy(fs::path(SB_TOOLS_FIXTURES) / "client", work / "game",
                 fs::copy_options::recursive);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec instead of throwing, so a
        // cleanup problem does not fail the test.
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // Runs "scene-player run ARGS" in the fixture game.
    CommandRun Run(const std::vector<std::string>& args) const {
        // Changing into the game folder first lets tests name scenes, client files and traces by
        // relative path. The && keeps the player from starting if the folder cannot be entered.
        std::string command =
            "cd " + Quote((work / "game").string()) + " && " + Quote(SB_SCENE_PLAYER) + " run";
        // Quoting argument by argument keeps each one a single shell word, whatever characters it
        // contains.
        for (const std::string& arg : args)
            command += " " + Quote(arg);
        return Shell(command);
    }

    // Reads a trace written by an earlier Run, one JSON value per line. A line that is not valid
    // JSON makes parse throw, which gtest reports as a failure; a file that cannot be opened gives
    // an empty list, so callers have to check that they found the events they expected.
    std::vector<nlohmann::json> Trace(const std::string& name) const {
        std::vector<nlohmann::json> events;
        std::ifstream in(work / "game" / name);
        std::string text;
        while (std::getline(in, text))
            events.push_back(nlohmann::json::parse(text));
        return events;
    }

    // Root of the temporary tree: game is made in SetUp, and the demo test adds a demo folder
    // beside it. TearDown removes the whole of it.
    fs::path work;
};

// ---- the all-wait countdown -----------------------------------------------------------

struct CountdownCase {
    // Label shown by SCOPED_TRACE when a check in this case fails.
    const char* name;
    // Everything after "run" on the command line, options first and the scene file last.
    std::vector<std::string> args;
    // The re-basing calls the player makes, as "time: arguments".
    std::vector<std::string> rebasings;
    // The tip texts sent with message 4048, as "time: text".
    std::vector<std::string> tips;
};

// Frames are 33 ms apart and a request takes effect on the first frame at or after its time: 100
// ms becomes 132, 600 becomes 627, 1000 becomes 1023 and 1200 becomes 1221. The tip shows the end
// time: 627 + 3000 = 3627, 1023 + 3000 = 4023, and 1221 + 3000 - 1 = 4220. In the explicit case
// the call at 132 comes before the countdown starts at 528, so there are four calls but three
// tips.
TEST_F(ClientSideTest, TheCountdownIsReBasedAndItsTipReachesMessage4048) {
    // countdown.lua starts a 3 s countdown on the first frame after 500 ms,
    // which is frame 16 at 528 ms.
    const std::vector<CountdownCase> cases = {
        {"automatic, right after the Update that started it",
         {"countdown.lua"},
         {"528: 1, 0"},
         {"528: Gift ends at 3528"}},
        {"explicit: the second takes nothing off, the third 1 ms; the first finds no countdown",
         {"--all-wait", "5:0@100", "--all-wait", "100:0@600", "--all-wait", "102:101@1000",
          "--all-wait", "103:101@1200", "countdown.lua"},
         {"132: 5, 0", "627: 100, 0", "1023: 102, 101", "1221: 103, 101"},
         {"627: Gift ends at 3627", "1023: Gift ends at 4023", "1221: Gift ends at 4220"}},
        {"from a client file, which turned the automatic one off",
         {"--client", "clients/countdown.lua", "countdown.lua"},
         {"627: \"countdown.lua\", 100, 0", "1023: \"countdown.lua\", 102, 101"},
         {"627: Gift ends at 3627", "1023: Gift ends at 4023"}},
    };
    for (const CountdownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = Run(c.args);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<Line> lines = ParseTimeline(run.output);
        std::vector<std::string> rebasings;
        // A call made by the player gives one line here, while a call from a client file gives
        // two, the call and later its result. The result line is checked and skipped so that both
        // kinds compare against the same form of list.
        for (const Line& line : Only(lines, "UpdateAllWait")) {
            EXPECT_EQ(line.marker, ">>");
            // A client file's call shows its result after the tip it sent.
            if (line.args.starts_with("->")) {
                EXPECT_EQ(line.args, "-> true") << line.raw;
                continue;
            }
            rebasings.push_back(std::to_string(line.t) + ": " + line.args);
        }
        // Comparing the whole list also catches an extra, missing or reordered call, not just a
        // wrong argument.
        EXPECT_EQ(rebasings, c.rebasings) << run.output;
        std::vector<std::string> tips;
        for (const Line& line : Only(lines, "role::NotifyText")) {
            // regex_match has to cover the full argument list, so a changed message number, flag
            // or last argument fails here; the group captures the tip text alone. Being static,
            // the pattern is compiled once for all lines and cases.
            static const std::regex tip(R"re(^4048, false, "(.*)", 0$)re");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line.args, m, tip)) << line.raw;
            tips.push_back(std::to_string(line.t) + ": " + m[1].str());
        }
        EXPECT_EQ(tips, c.tips) << run.output;
    }
}

// The countdown lasts 10 s from 8019 ms, so the tip must name 8019 + 10000 = 18019. Both the
// re-basing and the tip are expected on that same tick, well before the click at 12000 ms.
TEST_F(ClientSideTest, TheDemoWeddingsTipCountsFromTheTickItWasAskedFor) {
    const fs::path demo = work / "demo";
    fs::copy(SB_DEMO_DIR, demo, fs::copy_options::recursive);
    // Run always changes into the fixture game, so this test builds its own command to start in
    // the copied demo, where the key file and the scene are found by relative name.
    std::string command = "cd " + Quote(demo.string()) + " && " + Quote(SB_SCENE_PLAYER) +
                          " run --dat-key-file demo.key --click 0@12000 wedding.lua";
    const CommandRun run = Shell(command);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Line> lines = ParseTimeline(run.output);
    // The button and the 10 s countdown come at 8019 ms.
    const Line* rebase = Find(lines, "UpdateAllWait", "1, 0");
    ASSERT_NE(rebase, nullptr) << run.output;
    EXPECT_EQ(rebase->t, 8019u);
    const Line* tip = Find(lines, "role::NotifyText", "\"The bouquet is yours to toss 18019\"");
    ASSERT_NE(tip, nullptr) << run.output;
    EXPECT_EQ(tip->t, 8019u);
}

// The inputs cover, in order, a missing reference, a value that is not a number, a negative
// reference, a time that is not a number and a missing time. Each must exit with 2 and a message
// that repeats the offending text and shows the expected form.
TEST_F(ClientSideTest, MalformedAllWaitInputsAreBadUsage) {
    for (const char* text : {"100@5", "x:0@5", "1:-1@5", "1:0@soon", "1:0"}) {
        SCOPED_TRACE(text);
        const CommandRun run = Run({"--all-wait", text, "countdown.lua"});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("--all-wait " + std::string(text)), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("VALUE:REF@MS"), std::string::npos) << run.output;
    }
}

// ---- the map layer --------------------------------------------------------------------

TEST_F(ClientSideTest, AShakingMapObjectSwingsEveryFrame) {
    // The direction follows from the frame time divided by 50: 0 and 33 fall in the first step, 66
    // and 99 in the second, 132 in the third, 165 and 198 in the fourth. The 200 ms wait is not
    // over at 198, so the reset comes one frame later, at 231.
    const CommandRun run = Run({"--world", "objects.lua", "shake.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    // 50 ms to the left, the right, up and down, by the amplitude 6, until
    // EndShake puts it back on the frame the 200 ms wait ends (231 ms).
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0, "-6, 0"},   {33, "-6, 0"}, {66, "6, 0"},  {99, "6, 0"},
        {132, "0, -6"}, {165, "0, 6"}, {198, "0, 6"}, {231, "0, 0"},
    };
    // Time and arguments are kept as pairs so that one comparison checks the values, their frames
    // and the absence of further SetOffset calls.
    std::vector<std::pair<uint32_t, std::string>> offsets;
    for (const Line& line : Only(ParseTimeline(run.output), "IMapObj::SetOffset")) {
        EXPECT_EQ(line.target, "item#1");
        offsets.emplace_back(line.t, line.args);
    }
    EXPECT_EQ(offsets, expected) << run.output;
}

// ---- print ------------------------------------------------------------------------------

TEST_F(ClientSideTest, PrintedTextsAreTimelineLinesAndTraceEvents) {
    // The click asked for at 50 ms is handled on frame 2, at 66 ms, which is where the callback's
    // print is expected.
    const CommandRun run = Run({"--click", "0@50", "--trace", "run.jsonl", "printing.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    struct Printed {
        uint32_t t;
        uint64_t frame;
        std::string text;
    };
    const std::vector<Printed> expected = {
        {0, 0, "hello\t1\tnil\ttrue"},
        {0, 0, "a\tb "},  // verbatim: the tab and the trailing blank stay
        {0, 0, ""},
        {66, 2, "clicked\t5\t0"},  // from the button callback
    };
    std::vector<Line> prints = Only(ParseTimeline(run.output), "print");
    // Has to be fatal: the loop below indexes prints by the positions of expected.
    ASSERT_EQ(prints.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prints[i].marker, "--");
        EXPECT_EQ(prints[i].t, expected[i].t);
        EXPECT_EQ(prints[i].frame, expected[i].frame);
        EXPECT_EQ(prints[i].target, "printing.lua");
        // The text ends the line, as printed.
        const std::string tail = expected[i].text.empty() ? "printing.lua" : expected[i].text;
        // Checked on the raw line because tabs and trailing blanks are part of what is being
        // tested. The brackets in the message make a lost trailing blank visible.
        EXPECT_TRUE(prints[i].raw.ends_with(" " + tail)) << "[" << prints[i].raw << "]";
    }
    // No line of the output is a bare printed text.
    std::istringstream out(run.output);
    // Guards against the player also writing the text straight to its output, which would show up
    // as a line beginning with the text instead of the timeline columns.
    for (std::string text; std::getline(out, text);) {
        EXPECT_FALSE(text.starts_with("hello") || text.starts_with("clicked")) << text;
    }

    std::vector<std::string> traced;
    for (const nlohmann::json& event : Trace("run.jsonl")) {
        if (event["op"] != "print") continue;
        EXPECT_EQ(event["from"], "player");
        EXPECT_EQ(event["target"], "printing.lua");
        // One print is one string in the trace, with its values already joined by tabs, so args
        // holds a single element. The check is fatal because the next line reads that element.
        ASSERT_EQ(event["args"].size(), 1u) << event.dump();
        traced.push_back(event["args"][0].get<std::string>());
    }
    EXPECT_EQ(traced,
              (std::vector<std::string>{"hello\t1\tnil\ttrue", "a\tb ", "", "clicked\t5\t0"}));
}

// ---- talk windows ----------------------------------------------------------------------

TEST_F(ClientSideTest, OpeningATalkWindowShowsOneLineAndItDrawsWithItsFrames) {
    // Runs the same scene with and without drawing: the TalkWnd lines must be identical in both,
    // and the CAni::ShowEx lines must appear only with --draw.
    struct TalkCase {
        bool draw;
        // Drawing lines expected on the first frame (target of CAni::ShowEx).
        std::vector<std::string> drawn;
    };
    const std::vector<TalkCase> cases = {
        {false, {}},
        // The built-in world has the dialog frame and a face for any NPC.
        {true, {"ani:ani/Control.Ani#DialogNorMsg", "ani:defaultface"}},
    };
    for (const TalkCase& c : cases) {
        SCOPED_TRACE(c.draw ? "--draw" : "no --draw");
        std::vector<std::string> args = {"talk.lua"};
        // Inserted at the front so that the option comes before the scene file.
        if (c.draw) args.insert(args.begin(), "--draw");
        const CommandRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<Line> lines = ParseTimeline(run.output);
        std::vector<std::string> talks;
        for (const Line& line : Only(lines, "TalkWnd")) {
            EXPECT_EQ(line.target, "talk.lua");
            talks.push_back(std::to_string(line.t) + ": " + line.args);
        }
        // One line per opening, however many frames the window is drawn on.
        EXPECT_EQ(talks, (std::vector<std::string>{
                             "0: {face=7, name=\"\", text=\"Welcome, traveller!\", duration=200}",
                             "330: {face=3, name=\"Aldo\", text=\"Thank you.\", duration=200}"}))
            << run.output;
        std::vector<std::string> drawn;
        for (const Line& line : Only(lines, "CAni::ShowEx")) {
            // The window is drawn again on later frames, so the comparison is limited to frame 0.
            // There the dialog frame must be drawn before the face.
            if (line.frame == 0) drawn.push_back(line.target);
        }
        EXPECT_EQ(drawn, c.drawn) << run.output;
    }
}

// ---- the client file ---------------------------------------------------------------------

struct ClientCase {
    const char* client;
    const char* scene;
    // Lines that must appear, in this order: "marker op args-fragment".
    std::vector<std::string> inOrder;
};

// Builds the form used in ClientCase::inOrder. A scene's own lines have a marker of two blanks,
// which together with the separator gives the three leading spaces in the expected texts. Without
// args no blank is added, so a bare ">> NotifyCreatePlayer" matches exactly.
std::string Describe(const Line& line) {
    return line.marker + " " + line.op + (line.args.empty() ? "" : " " + line.args);
}

TEST_F(ClientSideTest, AClientFileCallsTheHostAtItsTimesAndShowsTheResults) {
    const std::vector<ClientCase> cases = {
        {"clients/server.lua",
         "server.lua",
         {
             ">> GetInt \"guests\" -> 3",
             "-- print guests before\t3",
             ">> SetGlobalInt \"guests\", 13",
             ">> GetStr \"title\" -> \"wedding\"",
             ">> IsHeroShow -> false",
             ">> GetDarkScreen -> 40, true",
             ">> IsCanUseEsc -> false",
             // A call that runs scene code: its line first, its result after
             // what it made the scene do.
             ">> RunScriptFunc2 \"server.lua\", \"OnServer\", 7, 2, false",
             "   GameInterface::PostLuaMsg \"server says 7 2\"",
             ">> RunScriptFunc2 -> true",
             ">> GetUInt \"guests\" -> 20",
             ">> SetSceneStep \"server.lua\", 4",
             ">> GetSceneStep \"server.lua\" -> 4",
             ">> NotifyCreatePlayer",
             "   GameInterface::PostLuaMsg \"player 1003\"",
             ">> NotifyCreatePlayer -> false",
             ">> SingleScene \"single.lua\"",
             "   GameInterface::PostLuaMsg \"single scene runs\"",
             ">> SingleScene -> true",
             ">> EndAllMainWaits",
             "   GameInterface::PostLuaMsg \"woken at step 4\"",
             // The run lasts while the single scene runs.
             "   GameInterface::PostLuaMsg \"single scene ends\"",
         }},
        {"clients/stop.lua",
         "server.lua",
         {
             ">> WakeSceneCoroutines \"server.lua\"",
             ">> StopSceneCoroutines \"server.lua\"",
             ">> IsHideRole \"Bride\" -> false",
             ">> IsCtrlMapViewRole \"Bride\" -> false",
             ">> StopScript \"server.lua\", true",
             ">> IsSceneRunning \"server.lua\" -> false",
         }},
        // A function scheduled for a time already reached runs on the next
        // frame, so one that schedules itself runs once a frame.
        {"clients/again.lua",
         "countdown.lua",
         {"-- print tick\t1\t0", "-- print tick\t2\t33", "-- print tick\t3\t66"}},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.client);
        const CommandRun run = Run({"--client", c.client, c.scene});
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<std::string> described;
        for (const Line& line : ParseTimeline(run.output))
            described.push_back(Describe(line));
        // Index of the first line not yet used. Each search starts there and a hit moves it one
        // past the match, so a line cannot serve two entries and the order is enforced, while
        // unrelated lines in between are allowed.
        size_t at = 0;
        for (const std::string& expected : c.inOrder) {
            auto found = std::find_if(described.begin() + static_cast<long>(at), described.end(),
                                      [&](const std::string& d) { return d == expected; });
            // Must be fatal, since the position computed below is meaningful only for a line that
            // was found.
            ASSERT_NE(found, described.end()) << "missing or out of order: [" << expected << "]\n"
                                              << run.output;
            at = static_cast<size_t>(found - described.begin()) + 1;
        }
    }
}

// A zero byte, a line end or another control byte in a text is written
// "\xNN" (a tab stays): every line stays one line, in the host call's ">>"
// lines, a report, an engine call and a print alike, and two runs give the
// same bytes.
TEST_F(ClientSideTest, ControlBytesInTextsAreEscapedAndEveryLineStaysOne) {
    const std::vector<std::string> args = {"--seconds", "1", "--client", "clients/control.lua",
                                           "control.lua"};
    const CommandRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> described;
    for (const Line& line : ParseTimeline(run.output))
        described.push_back(Describe(line));
    for (const std::string& expected : {
             std::string(">> GetInt \"a\\x00b\""),
             std::string(">> GetStr \"line\\x0Aend\\x0D\\x01\\x7F\""),
             std::string("!! Report \"Invalid var_name in Script::GetStr()\"  "
                         "name=\"line\\x0Aend\\x0D\\x01\\x7F\""),
             std::string("   GameInterface::PostLuaMsg \"two\\x0Alines\""),
             std::string("-- print nul\\x00here\ttab\tkept"),
         }) {
        EXPECT_NE(std::find(described.begin(), described.end(), expected), described.end())
            << expected << "\n"
            << run.output;
    }
    EXPECT_EQ(run.output.find('\0'), std::string::npos);
    std::istringstream out(run.output);
    size_t count = 0;
    for (std::string text; std::getline(out, text);)
        count += text.starts_with("== ") ? 0 : 1;
    EXPECT_EQ(count, described.size()) << run.output;  // no line is cut or glued on
    EXPECT_EQ(Run(args).output, run.output);
}

TEST_F(ClientSideTest, ClientCallsAreTracedWithTheirResults) {
    const CommandRun run =
        Run({"--client", "clients/server.lua", "--trace", "run.jsonl", "server.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The checks in the loop run only for events that are present. These flags make the test fail
    // when the trace lacks either call.
    bool sawGetInt = false;
    bool sawDark = false;
    for (const nlohmann::json& event : Trace("run.jsonl")) {
        if (event["op"] == "GetInt") {
            sawGetInt = true;
            EXPECT_EQ(event["args"], nlohmann::json::array({"guests"}));
            // Results are traced as an array even when there is one value; GetDarkScreen below
            // returns two and gives [40, true].
            EXPECT_EQ(event["result"], nlohmann::json::array({3}));
            EXPECT_EQ(event["from"], "player");
        }
        if (event["op"] == "GetDarkScreen") {
            sawDark = true;
            EXPECT_EQ(event["result"], nlohmann::json::array({40, true}));
        }
    }
    EXPECT_TRUE(sawGetInt && sawDark);
}

// Two kinds of mistake are told apart by exit status: 2 means the file was rejected and no scene
// ran, 1 means the scene ran to its end with an error recorded on the way.
TEST_F(ClientSideTest, MistakesInAClientFileAreReportedNeverACrash) {
    struct BadCase {
        const char* client;
        int status;
        const char* message;
    };
    const std::vector<BadCase> cases = {
        // Malformed files: a clear message and exit 2 before the run.
        {"clients/syntax.lua", 2, "scene-player run: clients/syntax.lua:2: unexpected symbol"},
        {"clients/top_level_call.lua", 2,
         "clients/top_level_call.lua:2: the host is called from the functions given to at(), "
         "not while the client file loads"},
        {"clients/bad_time.lua", 2, "clients/bad_time.lua:2: bad argument #1 to 'at'"},
        {"clients/not_a_function.lua", 2,
         "clients/not_a_function.lua:1: bad argument #2 to 'at' (function expected, got string)"},
        {"clients/none.lua", 2, "client file clients/none.lua: cannot be read"},
        // Lua errors at run time: the run fails and goes on.
        {"clients/runtime_error.lua", 1,
         "clients/runtime_error.lua:2: bad argument #1 to 'GetInt' (string expected, got no "
         "value)"},
        {"clients/endless.lua", 1,
         "clients/endless.lua:2: the client script runs too long (an endless loop?)"},
        {"clients/late_setting.lua", 1,
         "clients/late_setting.lua:2: auto_all_wait is set at the top level of the client file"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.client);
        const CommandRun run = Run({"--client", c.client, "countdown.lua"});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        if (c.status == 2) {
            // The run's summary lines begin with "== ", so their absence shows that the player
            // stopped before running. There is no timeline to inspect then, hence the continue.
            EXPECT_EQ(run.output.find("== "), std::string::npos) << "no run: " << run.output;
            continue;
        }
        const std::vector<Line> lines = ParseTimeline(run.output);
        // The message must appear as a "client" entry in the timeline, not merely somewhere in the
        // output, so that its marker and time can be checked.
        const Line* error = Find(lines, "client", c.message);
        ASSERT_NE(error, nullptr) << run.output;
        EXPECT_EQ(error->marker, "!!");
        EXPECT_EQ(error->t, 132u);
        // The count must be one: a failing function is reported once and is not run again on later
        // frames.
        EXPECT_NE(run.output.find("== result: 1 Lua error"), std::string::npos) << run.output;
        // The scene went on to its end.
        EXPECT_NE(Find(lines, "GameInterface::PostLuaMsg", "countdown over"), nullptr)
            << run.output;
    }
    // After the failing function, the next one still ran.
    const CommandRun run = Run({"--client", "clients/runtime_error.lua", "countdown.lua"});
    const std::vector<Line> lines = ParseTimeline(run.output);
    EXPECT_NE(Find(lines, "print", "still running"), nullptr) << run.output;
}

}  // namespace
