// Hostile scenes through the built scene-player: scripts written to take the
// host down (self-starting scenes, runs ended where Lua cannot yield,
// yielding includes, raising __gc metamethods, loops for the budget, growth
// for the memory limit, odd uses of the bound classes, huge numbers and
// texts, and the standard library's ways out of the sandbox). Each must end in a
// reported error or a clean run: exit status 0 or 1, never a crash, a hang
// or a sanitizer report (the suite runs under AddressSanitizer too).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

struct HostileScene {
    const char* file;
    int status;            // the run's exit status
    const char* reported;  // a text the run's reports show ("" for none)
    bool trusted = false;  // run without the sandbox (--trusted)
};

class HostileScenesTest : public ::testing::TestWithParam<HostileScene> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hostile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
        fs::copy(fs::path(SB_TOOLS_FIXTURES) / "hostile", work / "hostile",
                 fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    fs::path work;
};

TEST_P(HostileScenesTest, EndsInAReportedErrorOrACleanRun) {
    const HostileScene& scene = GetParam();
    const std::string command = "cd " + Quote(work.string()) + " && " + Quote(SB_SCENE_PLAYER) +
                                " run --game hostile --seconds 3 --budget 1000000 --memory 64 " +
                                (scene.trusted ? "--trusted " : "") + Quote(scene.file);
    const CommandRun run = Shell(command);
    EXPECT_EQ(run.status, scene.status) << run.output.substr(0, 4000);
    // Sanitizer and Lua panic reports, which an exit status alone may hide.
    static const std::regex trouble(
        "AddressSanitizer|LeakSanitizer|: runtime error: |PANIC: unprotected error");
    EXPECT_FALSE(std::regex_search(run.output, trouble)) << run.output.substr(0, 4000);
    EXPECT_NE(run.output.find("== result:"), std::string::npos) << run.output.substr(0, 4000);
    if (*scene.reported != '\0') {
        EXPECT_NE(run.output.find(scene.reported), std::string::npos) << run.output.substr(0, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, HostileScenesTest,
    ::testing::Values(
        HostileScene{"self_start.lua", 1, "C stack overflow"},
        HostileScene{"event_in_metamethod.lua", 1,
                     "attempt to yield across metamethod/C-call boundary"},
        HostileScene{"repeat.lua", 0, ""},
        HostileScene{"include_yield.lua", 1, "attempt to yield across metamethod/C-call boundary"},
        HostileScene{"bare_object.lua", 0, ""},
        HostileScene{"gc_errors.lua", 1, "boom in __gc", true},
        HostileScene{"budget.lua", 1, "budget_handler.lua:1: instruction budget exceeded"},
        HostileScene{"budget_coroutines.lua", 1,
                     "budget_coroutines.lua:4: instruction budget exceeded"},
        HostileScene{"budget_starts.lua", 1, "budget_starts.lua:3: instruction budget exceeded"},
        HostileScene{"grow.lua", 1,
                     "grow.lua:4: not enough memory (the scripts' memory limit of 64 MiB is "
                     "reached)"},
        HostileScene{"binding.lua", 1, "big error"}, HostileScene{"roleset_growth.lua", 0, ""},
        HostileScene{"sandbox_pattern.lua", 1, "sandbox_pattern.lua:2: pattern too complex"},
        HostileScene{"sandbox_backtrack.lua", 1,
                     "sandbox_backtrack.lua:2: instruction budget exceeded"},
        HostileScene{"sandbox_exit.lua", 1, "os.exit is not available to scene scripts"},
        HostileScene{"sandbox_mem.lua", 1, "scene scripts may only read files (mode 'r+b')"},
        HostileScene{"sandbox_bytecode.lua", 1, "attempt to load a binary chunk"},
        HostileScene{"sandbox_hook.lua", 1, "sandbox_hook.lua:3: instruction budget exceeded"},
        HostileScene{"sandbox_print.lua", 0, "xxxx... (cut)"}),
    [](const ::testing::TestParamInfo<HostileScene>& info) {
        // self_start.lua -> SelfStart
        std::string name;
        bool upper = true;
        for (const char* c = info.param.file; *c != '\0' && *c != '.'; ++c) {
            if (*c == '_') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        }
        return name;
    });

}  // namespace
