// End-to-end tests of the mistakes the scene-player's run verb catches: each
// case runs the built binary on a small fixture scene (fixtures/mistakes)
// copied to a temporary folder, with standard output and standard error
// apart, and checks the exit status, the error and warning lines that must
// show on both, and the counts of the result line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

// Plays small faulty scenes through the run verb and checks that each mistake is reported once on
// either stream and counted in the result line. A MistakeCase gives the arguments and the
// expectations; the fixture copies the scenes to a folder of its own, Run starts the player there
// and returns a MistakeRun, and LinesWith picks out the lines to compare. The last test leaves Run
// aside, because it needs both streams merged into one.
struct MistakeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One row of the table. The label is used unchanged as the test's name, so it has to be unique and
// made of letters, digits and underscores.
struct MistakeCase {
    const char* label;
    std::vector<std::string> args;  // options, then the script
    // Checked twice: as the status of the process and as the number at the end of the result line.
    int status;
    // Lines (or parts of one) that must show on standard output and on
    // standard error alike.
    std::vector<std::string> lines;
    // The counts of the result line, between "result: " and ": exit status".
    std::string counts;
};

class MistakesTest : public ::testing::TestWithParam<MistakeCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "scene-player-XXXXXX").string();
        // mkdtemp creates the folder and writes its real name over the XXXXXX, so it needs the
        // string's own buffer and not a copy. If it fails, the ASSERT leaves SetUp and the test
        // body is not run, but TearDown still is, with work empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
        // Goes one level down, into game, so that the file for standard error can lie in work
        // without becoming part of the game folder.
        fs::copy(fs::path(SB_TOOLS_FIXTURES) / "mistakes", work / "game",
                 fs::copy_options::recursive);
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // Runs `scene-player run` in the game folder; standard error goes to a
    // file of its own, so that the two streams can be read apart.
    MistakeRun Run(const std::vector<std::string>& args) {
        const fs::path errFile = work / "stderr.txt";
        // The verb is already included, so a row's arguments hold only options and the script.
        std::string command =
            "cd " + Quote((work / "game").string()) + " && " + Quote(SB_SCENE_PLAYER) + " run";
        for (const std::string& arg : args)
            command += " " + Quote(arg);
        // The redirection is inside the parentheses and belongs to the player's command, so
        // anything Shell does with standard error outside them cannot take it back. What Shell
        // returns is then the player's standard output. A message from a failing cd is not
        // redirected to the file.
        CommandRun run = Shell("( " + command + " 2>" + Quote(errFile.string()) + " )");
        std::ifstream in(errFile);
        std::stringstream err;
        // Copies the whole file in one go. From an empty file this sets the fail bit of err, which
        // does not matter, since only str() is read afterwards.
        err << in.rdbuf();
        return {run.status, run.output, err.str()};
    }

    // Holds game, the copied scenes, and stderr.txt, which each call of Run overwrites.
    fs::path work;
};

// The lines of text holding `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    // Whole lines are kept in their order, without the newline, and a repeated line is returned as
    // often as it occurs, which is what lets callers count. Empty text gives an empty list.
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST_P(MistakesTest, ExitStatusLinesOnBothStreamsAndResultCounts) {
    const MistakeCase& c = GetParam();
    const MistakeRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << "\n--- stderr:\n" << run.err;
    // Each part has to be specific enough to match a single line. ArgumentCountFromTheLog has two
    // argument-count errors, so its parts go on to the method, SetControlMouse or Random;
    // "error:argument-count" alone would find two lines and fail.
    for (const std::string& part : c.lines) {
        const std::vector<std::string> onOut = LinesWith(run.out, part);
        const std::vector<std::string> onErr = LinesWith(run.err, part);
        EXPECT_EQ(onOut.size(), 1u) << "stdout, " << part << "\n" << run.out;
        // Compares the complete lines, so the time and frame in front must agree between the
        // streams as well, not just the part named in the row.
        EXPECT_EQ(onErr, onOut) << "stderr, " << part << "\n" << run.err;
    }
    // For CleanRun this gives "== result: 0 Lua errors, 0 argument-count errors, 0 failed starts
    // or calls, 0 warnings: exit status 0".
    const std::string result =
        "== result: " + c.counts + ": exit status " + std::to_string(c.status);
    // Comparing with a list of one line demands that the result line appears exactly once and has
    // nothing before or after its text.
    EXPECT_EQ(LinesWith(run.out, "== result:"), std::vector<std::string>{result}) << run.out;
    EXPECT_EQ(LinesWith(run.err, "== result:"), std::vector<std::string>{result}) << run.err;
    // Only errors, warnings and the result line go to standard error.
    std::istringstream err(run.err);
    // Goes through all of standard error, so an unexpected line fails here even though no row
    // mentions it. A blank line fails too.
    for (std::string line; std::getline(err, line);) {
        EXPECT_TRUE(line.starts_with("!!") || line.starts_with("??") || line == result) << line;
    }
}

// The counts of a run without errors, to which rows add their own warning count. A row that starts
// from it and still expects status 1 therefore fails on warnings alone, and each such row passes
// --strict.
const char* const kClean = "0 Lua errors, 0 argument-count errors, 0 failed starts or calls";

INSTANTIATE_TEST_SUITE_P(
    Cases, MistakesTest,
    ::testing::Values(
        MistakeCase{"CleanRun",
                    {"--click", "0@500", "clean.lua"},
                    0,
                    {},
                    std::string(kClean) + ", 0 warnings"},
        MistakeCase{"CleanRunStrict",
                    {"--strict", "--click", "0@500", "clean.lua"},
                    0,
                    {},
                    std::string(kClean) + ", 0 warnings (--strict: warnings fail)"},
        // The host's message stays as it is; the player's line after it names
        // the method and the calling line.
        MistakeCase{"ArgumentCountFromTheLog",
                    {"argcount.lua"},
                    1,
                    {"log:debug                        -                  ErrorMsg: check param "
                     "num, expect num = 1, file: argcount.lua!",
                     "error:argument-count             SetControlMouse    "
                     "script/argcount.lua:6: wrong number of arguments to 'SetControlMouse'",
                     "error:argument-count             Random             "
                     "script/argcount.lua:7: wrong number of arguments to 'Random'"},
                    "0 Lua errors, 2 argument-count errors, 0 failed starts or calls, 0 warnings"},
        MistakeCase{"ArgumentCountReport",
                    {"argreport.lua"},
                    1,
                    {"Report                           log                \"check param num\"  "
                     "expect_num=2  file_name=\"argreport.lua\"",
                     "error:argument-count             CreateObject       "
                     "script/argreport.lua:4: wrong number of arguments to 'CreateObject'"},
                    "0 Lua errors, 1 argument-count error, 0 failed starts or calls, 0 warnings"},
        // As a release client, the host writes no message: nothing to fail on.
        MistakeCase{"ArgumentCountWithoutDebug",
                    {"--no-debug", "argcount.lua"},
                    0,
                    {},
                    std::string(kClean) + ", 0 warnings"},
        MistakeCase{
            "MissingFiles",
            {"missing.lua"},
            1,
            {"err_msg=\"cannot open script/plot33.dat\"",
             "error:missing-file               RunScript          RunScript(\"plot33.lua\") "
             "from script/missing.lua:4: tried script/plot33.lua, script/plot33.dat",
             "err_msg=\"cannot find helpers.lua\"",
             "error:missing-file               DoFileNew          DoFileNew(\"helpers.lua\") "
             "from script/missing.lua:5: tried ./helpers.lua, ./helpers.dat"},
            "2 Lua errors, 0 argument-count errors, 0 failed starts or calls, 0 warnings"},
        MistakeCase{"MissingPlotScript",
                    {"--plot", "6:b@0", "clean.lua", "--click", "0@500"},
                    1,
                    {"error:missing-file               RunScriptFunc      "
                     "RunScriptFunc(\"plot6.lua\") from a pending start (--plot 6:b@0): tried "
                     "script/plot6.lua, script/plot6.dat"},
                    "1 Lua error, 0 argument-count errors, 0 failed starts or calls, 0 warnings"},
        // The client file's calls name their line, a plot start it queued too.
        MistakeCase{"MissingFilesOfClientCalls",
                    {"--client", "missing.client.lua", "short.lua"},
                    1,
                    {"error:missing-file               RunScriptFunc      "
                     "RunScriptFunc(\"nothere.lua\") from missing.client.lua:5: tried "
                     "script/nothere.lua, script/nothere.dat",
                     "error:missing-file               SingleScene        "
                     "SingleScene(\"gone.lua\") from missing.client.lua:7: tried "
                     "script/gone.lua, script/gone.dat",
                     "error:missing-file               RunScriptFunc      "
                     "RunScriptFunc(\"plot6.lua\") from a pending start (missing.client.lua:6): "
                     "tried script/plot6.lua, script/plot6.dat"},
                    "3 Lua errors, 0 argument-count errors, 0 failed starts or calls, 0 warnings"},
        MistakeCase{"EmptySlotAndUnheardKey",
                    {"--click", "1@100", "--key", "27@50", "clean.lua"},
                    0,
                    {"??      132 ms  f4      warning:empty-slot               slot:1             "
                     "--click 1@100: slot 1 holds no button",
                     "??       66 ms  f2      warning:key-unheard              key:27             "
                     "--key 27@50: key 27 reached no scene (none has SetControlMouse(1))"},
                    std::string(kClean) + ", 2 warnings"},
        MistakeCase{"EmptySlotStrict",
                    {"--strict", "--click", "1@100", "clean.lua"},
                    1,
                    {"warning:empty-slot               slot:1             --click 1@100: slot 1 "
                     "holds no button"},
                    std::string(kClean) + ", 1 warning (--strict: warnings fail)"},
        // Drawn every frame, warned once each.
        MistakeCase{"OffScreen",
                    {"offscreen.lua"},
                    0,
                    {"warning:off-screen               button:0           button 0 \"Lost\" drawn "
                     "at 703, 1562: outside the 800x600 screen",
                     "warning:off-screen               talk-window        talk window frame "
                     "500x128 drawn at 150, 1372: outside the 800x600 screen",
                     "warning:off-screen               text               text \"Where am I?\" "
                     "drawn at 150, 1372: outside the 800x600 screen"},
                    std::string(kClean) + ", 3 warnings"},
        MistakeCase{"OffScreenStrict",
                    {"--strict", "offscreen.lua"},
                    1,
                    {"warning:off-screen               button:0"},
                    std::string(kClean) + ", 3 warnings (--strict: warnings fail)"},
        MistakeCase{"TimeLimitWithScenesRunning",
                    {"--seconds", "1", "--call", "later:x@2000", "long.lua"},
                    0,
                    {"warning:time-limit               host               the --seconds limit "
                     "of 1 s ended the run with 1 scene (long.lua) still running",
                     "warning:input-lost               --call later:x@2000 not sent: the run "
                     "ended before its time"},
                    std::string(kClean) + ", 2 warnings"},
        MistakeCase{"TimeLimitWithTheSingleSceneRunning",
                    {"--seconds", "1", "--client", "single.client.lua", "short.lua"},
                    0,
                    {"warning:time-limit               host               the --seconds limit "
                     "of 1 s ended the run with 1 scene (the single scene long.lua) still "
                     "running"},
                    std::string(kClean) + ", 1 warning"},
        MistakeCase{"TimeLimitStrict",
                    {"--strict", "--seconds", "1", "long.lua"},
                    1,
                    {"warning:time-limit"},
                    std::string(kClean) + ", 1 warning (--strict: warnings fail)"},
        MistakeCase{"CallsThatReachNothing",
                    {"--call", "later:x@0", "--call", "later:y@100", "short.lua"},
                    0,
                    {"warning:input-lost               --call later:x@0   the scene of short.lua "
                     "has ended: later was not called",
                     "warning:input-lost               --call later:y@100 a new scene of "
                     "short.lua ended during its start (its main line never waits): later was "
                     "not called"},
                    std::string(kClean) + ", 2 warnings"},
        MistakeCase{"PlotsThatReachNothing",
                    {"--plot", "5:a@0", "--plot", "7:c@0", "--plot", "0:d@0", "--plot", "1:e@0",
                     "--click", "0@500", "clean.lua"},
                    0,
                    {"warning:input-lost               --plot 5:a@0       plot5.lua has no global "
                     "function plot5: nothing was called",
                     "warning:input-lost               --plot 7:c@0       the world names no plot "
                     "of kind 7: nothing started",
                     "warning:input-lost               --plot 0:d@0       a pending start of kind "
                     "0 is dropped unhandled"},
                    std::string(kClean) + ", 3 warnings"},
        MistakeCase{"PlotsStrict",
                    {"--strict", "--plot", "7:c@0", "clean.lua"},
                    1,
                    {"the world names no plot of kind 7"},
                    std::string(kClean) + ", 1 warning (--strict: warnings fail)"}),
    [](const ::testing::TestParamInfo<MistakeCase>& info) { return info.param.label; });

// With both streams going to one place (a terminal, or 2>&1), the lines are
// not printed twice.
TEST_F(MistakesTest, OneDestinationGetsEachLineOnce) {
    // Built by hand because Run would send standard error to a file. GetParam must not be called
    // in this test: TEST_F runs on the parameterized fixture without a current row.
    const std::string command = "cd " + Quote((work / "game").string()) + " && " +
                                Quote(SB_SCENE_PLAYER) + " run argcount.lua";
    const CommandRun run = Shell(command);  // standard error into standard output
    EXPECT_EQ(run.status, 1);
    // The script makes two such errors, as its row in the table shows, so printing them for both
    // streams would give 4.
    EXPECT_EQ(CountOf(run.output, "error:argument-count"), 2u) << run.output;
    // Likewise 2 here would mean that the result line was written once for each stream.
    EXPECT_EQ(CountOf(run.output, "== result:"), 1u) << run.output;
}

}  // namespace
