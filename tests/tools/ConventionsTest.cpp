// The command-line conventions of the scene-player, one row a case: the
// arguments, the exit status, and texts that must and must not appear in
// what it printed (standard output and error together, unless the row reads
// standard output alone).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "script_host/Version.h"
#include "support/LuaTestUtil.h"
#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

// Turns every row of kCases into a test of its own that runs the built player through a shell.
// SetUp first copies the demo into a new folder, then Play joins the row's arguments into a
// command started inside that copy, and the test body holds the exit status and the captured text
// against the row. Rows that play the wedding scene get their arguments from Demo, which needs
// kDemo to be built already. As no two tests share a copy, what one row writes into the demo is
// not seen by the next.
struct ConventionCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;     // each must appear
    std::vector<std::string> notShown;  // none may appear
    // Last and with a default, so a row that stops before it reads both streams.
    bool stdoutOnly = false;            // read standard output alone
};

// Test names show the case's description, not its bytes.
void PrintTo(const ConventionCase& c, std::ostream* os) {
    *os << c.what;
}

class ConventionsTest : public ::testing::TestWithParam<ConventionCase> {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // the tests within one process apart.
        root = fs::temp_directory_path() /
               ("sb-conventions-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        // A folder left under the same name has to go first, because the copy below reports an
        // error on a file that already exists.
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(SB_DEMO_DIR, root / "demo", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the player with the demo copy as working folder, so that rows can use relative names
    // such as demo.key. The && keeps the player from starting anywhere else if the cd fails. Each
    // argument is quoted on its own and reaches the player as one word.
    CommandRun Play(const ConventionCase& c) {
        // Key settings from the environment would change what convert does.
        std::string command = "cd " + Quote((root / "demo").string()) + " && " +
                              WithoutVariables({"SCRIPTBRIDGE_DAT_KEY", "SCRIPTBRIDGE_DAT_IV"});
        // Appended without a separator, so a prefix put before it has to end in a space.
        command += Quote(SB_SCENE_PLAYER);
        for (const std::string& arg : c.args)
            command += " " + Quote(arg);
        // The redirection stands inside the parentheses and drops the player's standard error
        // before Shell gets to see it. The two trace rows run the same arguments with and without
        // this: the result line must be missing here and present there.
        if (c.stdoutOnly) return Shell("( " + command + " 2>/dev/null )");
        return Shell(command);
    }

    fs::path root;
    // Shared by all tests of the process and never reset, since a repeated value would give two
    // tests the same folder.
    static inline int counter = 0;
};

TEST_P(ConventionsTest, ArgumentsGiveTheStatusAndTheTexts) {
    const ConventionCase& c = GetParam();
    const CommandRun run = Play(c);
    // Not an ASSERT, so the text checks below still run and report after a wrong status.
    EXPECT_EQ(run.status, c.status) << run.output;
    // Plain substring search anywhere in the output: a short text such as "run" is also found
    // inside a longer word.
    for (const std::string& text : c.shown)
        EXPECT_NE(run.output.find(text), std::string::npos) << "missing: " << text << "\n"
                                                            << run.output;
    for (const std::string& text : c.notShown)
        EXPECT_EQ(run.output.find(text), std::string::npos) << "unexpected: " << text << "\n"
                                                            << run.output;
}

// Must stay above kCases: Demo reads it while kCases is being initialized, and within one source
// file such objects are initialized in the order they are defined.
const std::vector<std::string> kDemo = {"--dat-key-file", "demo.key", "--click", "0@12000"};

// Puts a row's options between the shared ones and the script. Demo({"-q"}) gives run
// --dat-key-file demo.key --click 0@12000 -q wedding.lua.
std::vector<std::string> Demo(std::vector<std::string> args) {
    std::vector<std::string> all = {"run"};
    all.insert(all.end(), kDemo.begin(), kDemo.end());
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("wedding.lua");
    return all;
}

const ConventionCase kCases[] = {
    {"version", {"--version"}, 0, {"scene-player " SCRIPTBRIDGE_VERSION_STRING "\n"}, {"Usage"}},
    {"help verb", {"help"}, 0, {"Usage: scene-player", "run", "check", "convert", "--version"}, {}},
    {"help of a verb", {"help", "run"}, 0, {"Usage: scene-player run", "--seconds", "--quiet"}, {}},
    {"help of a misspelt verb", {"help", "rnu"}, 2, {"unknown verb rnu; did you mean run?"}, {}},
    {"help shows the debug switch's true default",
     {"help", "run"},
     0,
     {"--debug", "on by default", "--no-debug"},
     {"{false}"}},
    {"--help still works", {"run", "--help"}, 0, {"Usage: scene-player run"}, {}},
    {"misspelt option",
     {"run", "--sconds", "3", "wedding.lua"},
     2,
     {"unknown option --sconds; did you mean --seconds?"},
     {}},
    {"misspelt option with a value",
     {"run", "--frame-sm=40", "wedding.lua"},
     2,
     {"unknown option --frame-sm; did you mean --frame-ms?"},
     {}},
    {"misspelt negated flag",
     {"run", "--no-debgu", "wedding.lua"},
     2,
     {"did you mean --no-debug?"},
     {}},
    {"option far from every name",
     {"run", "--zzzzzzzz", "wedding.lua"},
     2,
     {"unknown option --zzzzzzzz", "scene-player help run"},
     {"did you mean"}},
    {"option of another verb", {"check", "--seconds", "3"}, 2, {"unknown option --seconds"}, {}},
    {"misspelt verb", {"rnu", "wedding.lua"}, 2, {"unknown verb rnu; did you mean run?"}, {}},
    {"misspelt verb, letters swapped", {"chekc"}, 2, {"did you mean check?"}, {}},
    {"misspelt top-level option", {"--verison"}, 2, {"did you mean --version?"}, {}},
    {"quiet run: only the result line",
     Demo({"-q"}),
     0,
     {"== result: 0 Lua errors"},
     {"RunScript", "NotifyDelete", "== wedding.lua in"}},
    {"quiet run, long form", Demo({"--quiet"}), 0, {"== result:"}, {"OnStepEnd"}},
    {"quiet run still shows errors",
     {"run", "--quiet", "--seconds", "2", "nosuchscene.lua"},
     2,
     {"no script/nosuchscene.lua"},
     {}},
    {"trace to standard output",
     Demo({"--trace", "-", "--seconds", "2"}),
     0,
     {"{\"args\":[\"wedding.lua\",0,0,\"listener\"]", "\"op\":\"FileOpen\""},
     {"== result", ">>        0 ms"},
     true},
    {"the timeline then goes to standard error",
     Demo({"--trace", "-", "--seconds", "2"}),
     0,
     {"== result: 0 Lua errors", "\"op\":\"FileOpen\""},
     {}},
    {"no storyboard on standard output",
     Demo({"--storyboard", "-"}),
     2,
     {"a storyboard is a folder"},
     {}},
    {"check names every file with --verbose",
     {"check", "--verbose", "--dat-key-file", "demo.key"},
     0,
     {"ok script/wedding.lua", "ok script/fireworks.dat", "ok UIScript/GuestBook.lua",
      "checked 5 files: 0 failed"},
     {}},
    {"check without --verbose names none",
     {"check", "--dat-key-file", "demo.key"},
     0,
     {"checked 5 files"},
     {"ok script/wedding.lua"}},
    {"convert names every file with -v",
     {"convert", "encrypt", "-v", "--dat-key-file", "demo.key"},
     0,
     {"converted UIScript/GuestBook.lua", "converted UIScript/WeddingPanel.lua",
      "encrypt: converted 2, skipped 0"},
     {}},
    {"convert without --verbose names none",
     {"convert", "decrypt", "--dat-key-file", "demo.key"},
     0,
     {"decrypt: converted 0, skipped 2"},
     {"skipped UIScript"}},
    {"convert says which files it skipped",
     {"convert", "decrypt", "--verbose", "--dat-key-file", "demo.key"},
     0,
     {"skipped UIScript/GuestBook.lua", "skipped UIScript/WeddingPanel.lua"},
     {}},
    {"convert says which files failed",
     {"convert", "encrypt", "--verbose"},
     1,
     {"failed UIScript/GuestBook.lua", "encrypt: converted 0, skipped 0, failed 2"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConventionsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConventionCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name, and the names must differ. "misspelt verb, letters swapped"
                             // becomes misspelt_verb__letters_swapped, so two descriptions that
                             // differ only in punctuation would collide.
                             std::string name;
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
