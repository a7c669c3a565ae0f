// The scene-player's output depends on nothing but the game folder, the world
// and the inputs: the demo played several times, from game folders at
// different places on the machine, in another environment and with the
// process laid out afresh in memory each time, prints the same bytes, traces
// the same bytes and draws the same storyboard files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/LuaTestUtil.h"
#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

// What one run left: its standard output, its standard error, the trace and
// every storyboard file by its path inside the storyboard folder.
struct RunFiles {
    int status = -1;
    std::string out;
    std::string err;
    std::string trace;
    std::map<std::string, std::string> board;
};

class DeterminismTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("sb-determinism-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Copies the demo to `place`/demo and plays the wedding there, in the
    // working folder `place`, with the paths on the command line relative to
    // it or absolute.
    RunFiles PlayWedding(const fs::path& place, const std::string& environment, bool absolute) {
        const std::string at = absolute ? (place / "").string() : "";
        if (!fs::exists(place / "demo")) {
            fs::create_directories(place);
            fs::copy(SB_DEMO_DIR, place / "demo", fs::copy_options::recursive);
        }
        fs::remove_all(place / "board");
        const std::string command =
            "cd " + Quote(place.string()) + " && " + environment + Quote(SB_SCENE_PLAYER) +
            " run --game " + Quote(at + "demo") + " --dat-key-file " + Quote(at + "demo/demo.key") +
            " --plot 5:Cato@4000 --click 0@12000 --trace " + Quote(at + "trace.jsonl") +
            " --storyboard " + Quote(at + "board") + " --every 700 wedding.lua >out.txt 2>err.txt";
        RunFiles files;
        files.status = Shell(command).status;  // the player's, as the last command
        files.out = ReadTextFile(place / "out.txt");
        files.err = ReadTextFile(place / "err.txt");
        files.trace = ReadTextFile(place / "trace.jsonl");
        for (const auto& entry : fs::recursive_directory_iterator(place / "board")) {
            if (!entry.is_regular_file()) continue;
            files.board[fs::relative(entry.path(), place / "board").string()] =
                ReadTextFile(entry.path());
        }
        return files;
    }

    fs::path root;
};

TEST_F(DeterminismTest, TheDemoGivesTheSameBytesOnEveryRunFromEveryFolder) {
    struct Case {
        const char* what;
        fs::path place;
        std::string environment;
        bool absolute = false;  // the paths on the command line
    };
    // A long variable moves the stack and the heap of the process; the
    // time zone and the locale change what the wall clock would print.
    const std::string padding(5000, 'x');
    const std::vector<Case> cases = {
        {"first run", root / "a", ""},
        {"second run in the same folder", root / "a", ""},
        {"another folder, deeper, absolute paths", root / "elsewhere" / "deeper" / "clone", "",
         true},
        {"another environment", root / "b",
         WithVariables({{"TZ", "Pacific/Kiritimati"}, {"LC_ALL", "C"}, {"SB_PADDING", padding}})},
    };
    const RunFiles first = PlayWedding(cases[0].place, cases[0].environment, cases[0].absolute);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_FALSE(first.trace.empty());
    ASSERT_GT(first.board.size(), 2u);  // index.html and the pictures
    ASSERT_EQ(first.board.count("index.html"), 1u);
    // What made runs differ before: addresses, and the folders they ran in.
    EXPECT_NE(first.out.find("NotifyDelete"), std::string::npos);
    for (const std::string* text : {&first.out, &first.trace, &first.board.at("index.html")}) {
        EXPECT_EQ(text->find(root.string()), std::string::npos) << *text;
        EXPECT_EQ(text->find("0x"), std::string::npos) << *text;
    }

    for (size_t n = 1; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].what);
        const RunFiles again = PlayWedding(cases[n].place, cases[n].environment, cases[n].absolute);
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(again.err, first.err);
        EXPECT_EQ(again.trace, first.trace);
        ASSERT_EQ(again.board.size(), first.board.size());
        for (const auto& [name, bytes] : first.board) {
            ASSERT_EQ(again.board.count(name), 1u) << name;
            EXPECT_EQ(again.board.at(name), bytes) << name;
        }
    }
}

}  // namespace
