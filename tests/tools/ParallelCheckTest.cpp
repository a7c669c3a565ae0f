// `scene-player check` on several threads prints what it prints on one,
// byte for byte: a game folder with syntax errors, flagged calls (some of
// them of functions other files define), .dat files, a file that cannot be
// read and a link to no file, checked with several --jobs counts and forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/ToolTestUtil.h"
#include "tools/scene_player/GameFolder.h"

namespace {

namespace fs = std::filesystem;

class ParallelCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        game = fs::temp_directory_path() / ("sb-parcheck-" + std::to_string(getpid()));
        fs::remove_all(game);
        const fs::path fixtures = SB_TOOLS_FIXTURES;
        fs::copy(fixtures / "apicheck", game, fs::copy_options::recursive);
        fs::copy(fixtures / "check", game,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Enough files that the threads take them in no fixed order; each
        // calls what the one before defines, every fifth misspells it, every
        // seventh calls a method no class has, every eleventh does not compile.
        for (int i = 0; i < 48; ++i) {
            const char* folder = i % 3 == 0 ? "luaui" : i % 3 == 1 ? "UIScript/many" : "script";
            fs::create_directories(game / folder);
            std::ofstream out(game / folder / fmt::format("file{:02d}.lua", i));
            out << fmt::format("function Step{:02d}(x)\n    local scene = GetScene()\n", i);
            if (i > 0) out << fmt::format("    Step{:02d}{}(x)\n", i - 1, i % 5 == 0 ? "x" : "");
            if (i % 7 == 0) out << "    scene:OpenTalkWindow(1)\n";
            if (i % 11 == 0) out << "    local = 1\n";
            out << "    scene:WaitMilSec(100)\nend\n";
        }
        const std::string key = (fixtures / "test.key").string();
        const CommandRun convert = Shell(Quote(SB_SCENE_PLAYER) + " convert encrypt --game " +
                                         Quote(game.string()) + " --dat-key-file " + Quote(key));
        ASSERT_EQ(convert.status, 0) << convert.output;
        ASSERT_TRUE(fs::exists(game / "luaui" / "file03.dat"));
        // A .dat cut short, a file whose reading fails (reading a process's
        // memory at address 0 does, even for root) and a link to nothing.
        fs::copy_file(game / "luaui" / "file06.dat", game / "script" / "cut.dat");
        fs::resize_file(game / "script" / "cut.dat", 100);
#ifndef _WIN32
        // Windows (and Wine) makes no symbolic links for a common user, and
        // has no file whose reading fails: the check runs without these two.
        fs::create_symlink("/proc/self/mem", game / "script" / "unreadable.lua");
        fs::create_symlink(game / "script" / "nowhere.lua", game / "script" / "gone.lua");
#endif
        keyArgs = "--dat-key-file " + Quote(key);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(game, ec);
    }

    // Standard output alone, then the exit status and standard error.
    CommandRun Check(const std::string& args) const {
        const fs::path err = game.string() + ".err";
        CommandRun run =
            Shell("( " + Quote(SB_SCENE_PLAYER) + " check --game " + Quote(game.string()) + " " +
                  args + " 2>" + Quote(err.string()) + " )");
        std::ifstream in(err);
        run.output += "\n--- status " + std::to_string(run.status) + ", standard error:\n" +
                      std::string(std::istreambuf_iterator<char>(in), {});
        return run;
    }

    fs::path game;
    std::string keyArgs;
};

TEST_F(ParallelCheckTest, OutputIsTheSameForAnyNumberOfJobs) {
    struct Row {
        std::string args;
        std::vector<std::string> holds;  // in the one-thread output: what the folder gives
    };
    const Row rows[] = {
        {keyArgs,
         {"script/broken.lua:2: unexpected symbol near '='",
          "luaui/file00.dat:4: '<name>' expected near '='",
          "script/file05.lua:3:5: call of undefined global 'Step04x'; did you mean Step04?",
          "luaui/file21.dat:4:11: unknown method 'OpenTalkWindow'",
          "UIscriptTask/compiled.lua: precompiled chunks are refused",
          "script/cut.dat: cannot decrypt: ",
#ifndef _WIN32
          "script/unreadable.lua: cannot be read",
#endif
          "calls flagged\n"}},
        {keyArgs + " --json", {"\"code\": \"W113\"", "\"code\": \"E001\"", "calls flagged"}},
        {"", {"luaui/file03.dat: cannot decrypt without the .dat key settings"}},
        {keyArgs + " --no-api script luaui", {"script/cut.dat", " 0 calls flagged"}},
        {keyArgs + " --global Step04x UIScript script", {"script/broken.lua:2:"}},
    };
    for (const Row& row : rows) {
        const CommandRun serial = Check("--jobs 1 " + row.args);
        EXPECT_EQ(serial.status, 1) << row.args << "\n" << serial.output;
        for (const std::string& text : row.holds)
            EXPECT_NE(serial.output.find(text), std::string::npos) << text << "\n" << serial.output;
        EXPECT_EQ(serial.output.find("gone.lua"), std::string::npos) << "no file, no script";
        for (const char* jobs : {"-j 2", "-j 7", "--jobs 64", ""}) {
            EXPECT_EQ(Check(std::string(jobs) + " " + row.args).output, serial.output)
                << row.args << " with " << jobs;
        }
    }
}

// The check sorts a folder's files by their names with PathOrderLess; the
// names must come out in the order of the paths themselves, part by part,
// with characters below and above the separator and parts that are
// prefixes of one another.
TEST(CheckFileOrderTest, NamesSortAsTheirPathsCompare) {
    std::mt19937 random(11);
    const std::string characters = "ab!-._0~";
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        std::string name;
        const int parts = 1 + static_cast<int>(random() % 4);
        for (int p = 0; p < parts; ++p) {
            if (p > 0) name += '/';
            const int length = 1 + static_cast<int>(random() % 3);
            for (int c = 0; c < length; ++c)
                name += characters[random() % characters.size()];
        }
        names.push_back(name);
    }
    int wrong = 0;
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            const bool expected = fs::path(a) < fs::path(b);
            if (player::PathOrderLess(a, b) != expected && ++wrong <= 3)
                ADD_FAILURE() << a << " < " << b << " should be " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
