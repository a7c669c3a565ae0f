// Tests of the test verb: it runs the case files of tests/tools/fixtures/
// testverb (copied to a temporary folder) with the built scene-player and
// reads its lines, exit status, golden files and reports. Beside them, tests
// of the line diff it shows, compiled in.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolTestUtil.h"
#include "tools/scene_player/CaseFile.h"
#include "tools/scene_player/LineDiff.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// ---- a strict reader of the XML the JUnit report uses -------------------------------
// Elements, attributes in double quotes, text, the five entities and
// character references. Anything else (a bare '<' or '&', a control
// character, a tag that does not match) is an error, so a report that is
// not well-formed fails the test.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<XmlElement> children;

    std::vector<const XmlElement*> All(const std::string& childName) const {
        std::vector<const XmlElement*> found;
        for (const XmlElement& child : children)
            if (child.name == childName) found.push_back(&child);
        return found;
    }
};

class XmlReader {
public:
    explicit XmlReader(const std::string& xml) : xml(xml) {}

    bool Parse(XmlElement& root) {
        if (xml.rfind("<?xml", 0) == 0) {
            const size_t end = xml.find("?>");
            if (end == std::string::npos) return Fail("unterminated declaration");
            at = end + 2;
        }
        SkipBlanks();
        if (!Element(root)) return false;
        SkipBlanks();
        return at == xml.size() || Fail("text after the root element");
    }

    std::string error;

private:
    bool Fail(const std::string& what) {
        if (error.empty()) error = what + " at byte " + std::to_string(at);
        return false;
    }
    void SkipBlanks() {
        while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at])))
            ++at;
    }
    bool Name(std::string& out) {
        const size_t start = at;
        while (at < xml.size() &&
               (std::isalnum(static_cast<unsigned char>(xml[at])) || xml[at] == '_' ||
                xml[at] == '-' || xml[at] == '.' || xml[at] == ':'))
            ++at;
        out = xml.substr(start, at - start);
        return !out.empty() || Fail("a name expected");
    }
    // Text up to `stop`, entities decoded.
    bool Text(char stop, std::string& out) {
        while (at < xml.size() && xml[at] != stop) {
            const unsigned char c = static_cast<unsigned char>(xml[at]);
            if (c == '<') return Fail("a bare '<'");
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return Fail("a control character");
            if (c != '&') {
                out += xml[at++];
                continue;
            }
            const size_t semicolon = xml.find(';', at);
            if (semicolon == std::string::npos) return Fail("a bare '&'");
            const std::string entity = xml.substr(at + 1, semicolon - at - 1);
            static const std::map<std::string, std::string> named = {
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
            if (auto found = named.find(entity); found != named.end()) {
                out += found->second;
            } else if (entity.size() > 1 && entity[0] == '#' &&
                       std::all_of(entity.begin() + 1, entity.end(), ::isdigit)) {
                const long code = std::strtol(entity.c_str() + 1, nullptr, 10);
                if (code >= 0x80) return Fail("only ASCII character references are read here");
                out += static_cast<char>(code);
            } else {
                return Fail("unknown entity &" + entity + ";");
            }
            at = semicolon + 1;
        }
        return true;
    }
    bool Element(XmlElement& out) {
        if (at >= xml.size() || xml[at] != '<') return Fail("'<' expected");
        ++at;
        if (!Name(out.name)) return false;
        while (true) {
            SkipBlanks();
            if (xml.compare(at, 2, "/>") == 0) {
                at += 2;
                return true;
            }
            if (at < xml.size() && xml[at] == '>') {
                ++at;
                break;
            }
            std::string attribute;
            if (!Name(attribute)) return false;
            if (xml.compare(at, 2, "=\"") != 0) return Fail("=\" expected");
            at += 2;
            std::string value;
            if (!Text('"', value)) return false;
            if (at >= xml.size()) return Fail("unterminated attribute");
            ++at;
            if (!out.attributes.emplace(attribute, value).second) return Fail("attribute twice");
        }
        while (true) {
            if (!Text('<', out.text)) return false;
            if (at >= xml.size()) return Fail("unterminated element " + out.name);
            if (xml.compare(at, 2, "</") == 0) {
                at += 2;
                std::string closing;
                if (!Name(closing)) return false;
                if (closing != out.name)
                    return Fail("</" + closing + "> closes <" + out.name + ">");
                if (at >= xml.size() || xml[at] != '>') return Fail("'>' expected");
                ++at;
                return true;
            }
            out.children.emplace_back();
            if (!Element(out.children.back())) return false;
        }
    }

    const std::string& xml;
    size_t at = 0;
};

// ---- the verb --------------------------------------------------------------------------

class TestVerbTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = MakeFolder();
        cases = work / "testverb";
        fs::copy(fs::path(SB_TOOLS_FIXTURES) / "testverb", cases, fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ec;
        for (const fs::path& folder : folders)
            fs::remove_all(folder, ec);
    }

    fs::path MakeFolder() {
        std::string pattern = (fs::temp_directory_path() / "scene-player-testverb-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        folders.push_back(pattern);
        return pattern;
    }

    // The test verb run in `cwd` (default: the copied fixture folder), with
    // standard output and error together unless `stdoutOnly`.
    CommandRun Test(const std::vector<std::string>& args, const fs::path& cwd = {},
                    bool stdoutOnly = false) {
        std::string command = "cd " + Quote((cwd.empty() ? cases : cwd).string()) + " && " +
                              Quote(SB_SCENE_PLAYER) + " test";
        for (const std::string& arg : args)
            command += " " + Quote(arg);
        if (stdoutOnly) command = "( " + command + " 2>/dev/null )";
        return Shell(command);
    }

    fs::path work;
    fs::path cases;
    std::vector<fs::path> folders;
};

struct VerbRow {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // texts the verb's output must hold
    std::vector<std::string> absent = {};
};

// Cases that state expectations without a golden file, malformed case files
// and mistakes on the verb's own command line.
TEST_F(TestVerbTest, ExpectationsCaseFilesAndUsage) {
    const std::vector<VerbRow> rows = {
        {{"expect/texts.case.lua"},
         0,
         {"PASS  expect/texts.case.lua\n", "cases: 1 passed, 0 failed\n"}},
        {{"expect/failing-scene.case.lua"}, 0, {"PASS  expect/failing-scene.case.lua\n"}},
        {{"expect/usage.case.lua"}, 0, {"PASS  expect/usage.case.lua\n"}},
        {{"expect/wrong-status.case.lua"},
         1,
         {"FAIL  expect/wrong-status.case.lua\n", "    exit status 1, expected 0\n", "NoSuchMethod",
          "cases: 0 passed, 1 failed\n"}},
        {{"expect/missing-text.case.lua"},
         1,
         {"FAIL  expect/missing-text.case.lua\n", "    the output lacks \"goodbye for ever\"\n"},
         {"lacks \"hello\""}},
        {{"expect/forbidden-text.case.lua"},
         1,
         {"FAIL  expect/forbidden-text.case.lua\n", "    the output holds \"bye\" (line ",
          "PostLuaMsg"}},
        {{"malformed/typo.case.lua"},
         1,
         {"ERROR malformed/typo.case.lua: unknown field 'scnee' (known: scene, game,",
          "cases: 0 passed, 1 failed\n"}},
        {{"malformed/syntax.case.lua"}, 1, {"ERROR malformed/syntax.case.lua:3: '}' expected"}},
        {{"malformed/not-table.case.lua"},
         1,
         {"ERROR malformed/not-table.case.lua: the file must return a table"}},
        {{"malformed/no-scene.case.lua"},
         1,
         {"ERROR malformed/no-scene.case.lua: scene: required"}},
        {{"malformed/no-game.case.lua"},
         1,
         {"ERROR malformed/no-game.case.lua: game: no folder ../nowhere"}},
        {{"malformed/no-world.case.lua"},
         1,
         {"ERROR malformed/no-world.case.lua: world: no file missing-world.lua"}},
        {{"malformed/owned-option.case.lua"},
         1,
         {"ERROR malformed/owned-option.case.lua: args: --game is set by the test verb"}},
        {{"malformed/bad-golden.case.lua"},
         1,
         {"ERROR malformed/bad-golden.case.lua: golden: expected \"timeline\", \"trace\" or "
          "false"}},
        {{"malformed/bad-status.case.lua"}, 1, {"ERROR malformed/bad-status.case.lua: status:"}},
        {{"malformed/bad-list.case.lua"},
         1,
         {"ERROR malformed/bad-list.case.lua: contains[2]: expected a string, got number"}},
        {{"malformed/endless.case.lua"},
         1,
         {"ERROR malformed/endless.case.lua: the case file runs too long"}},
        // A whole folder: every case in it, in name order.
        {{"expect"},
         1,
         {"PASS  expect/failing-scene.case.lua\nFAIL  expect/forbidden-text.case.lua\n",
          "cases: 3 passed, 3 failed\n"}},
        {{"no-such-folder"}, 2, {"no such folder or case file: no-such-folder"}},
        {{"game"}, 2, {"no case files (*.case.lua) below game"}},
        {{"game/script/greet.lua"}, 2, {"not a case file"}},
        {{"--jobs", "0", "expect"}, 2, {"--jobs"}},
    };
    for (const VerbRow& row : rows) {
        const CommandRun run = Test(row.args);
        SCOPED_TRACE(row.args.back() + "\n" + run.output);
        EXPECT_EQ(run.status, row.status);
        for (const std::string& text : row.shown)
            EXPECT_NE(run.output.find(text), std::string::npos) << text;
        for (const std::string& text : row.absent)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text;
    }
}

// A golden case: missing at first, written by --update, then passing; a
// changed golden file fails with a diff that shows just the change; --update
// approves the run again.
TEST_F(TestVerbTest, GoldenTimelineMissingWrittenComparedAndUpdated) {
    const fs::path golden = cases / "golden" / "greet.case.timeline";
    CommandRun run = Test({"golden/greet.case.lua"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("FAIL  golden/greet.case.lua\n    no approved timeline "
                              "golden/greet.case.timeline: run `scene-player test --update`"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(golden));

    run = Test({"--update", "golden/greet.case.lua"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("PASS  golden/greet.case.lua (golden file written)\n"
                              "golden files written: 1\ncases: 1 passed, 0 failed\n"),
              std::string::npos)
        << run.output;
    ASSERT_TRUE(fs::exists(golden));
    const std::string approved = ReadFile(golden);

    // The golden file is the run verb's timeline of the case, the game
    // folder shown as ".".
    const fs::path game = fs::canonical(cases / "game");
    CommandRun direct = Shell("cd " + Quote(game.string()) + " && " + Quote(SB_SCENE_PLAYER) +
                              " run --game . greet.lua 2>/dev/null");
    ASSERT_EQ(direct.status, 0) << direct.output;
    ReplaceAll(direct.output, game.string(), ".");
    std::string kept;  // without the lines the case ignores
    for (const std::string& line : Lines(direct.output))
        if (line.find("NotifyDelete") == std::string::npos) kept += line + "\n";
    EXPECT_EQ(approved, kept);
    EXPECT_NE(approved.find("PostLuaMsg"), std::string::npos) << approved;

    run = Test({"golden/greet.case.lua"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("PASS  golden/greet.case.lua\n"), std::string::npos) << run.output;

    // A changed line: the diff shows it once as removed, once as added.
    std::string changed = approved;
    ReplaceAll(changed, "\"hello\"", "\"hallo\"");
    ASSERT_NE(changed, approved);
    WriteFile(golden, changed);
    run = Test({"golden/greet.case.lua"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("FAIL  golden/greet.case.lua\n    the timeline differs from the "
                              "approved golden/greet.case.timeline"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("    --- golden/greet.case.timeline (approved)\n"
                              "    +++ golden/greet.case.lua (this run)\n    @@ -"),
              std::string::npos)
        << run.output;
    size_t removed = 0, added = 0;
    for (const std::string& line : Lines(run.output)) {
        if (line.rfind("    -", 0) == 0 && line.rfind("    ---", 0) != 0) {
            ++removed;
            EXPECT_NE(line.find("\"hallo\""), std::string::npos) << line;
        }
        if (line.rfind("    +", 0) == 0 && line.rfind("    +++", 0) != 0) {
            ++added;
            EXPECT_NE(line.find("\"hello\""), std::string::npos) << line;
        }
    }
    EXPECT_EQ(removed, 1u) << run.output;
    EXPECT_EQ(added, 1u) << run.output;

    run = Test({"--update", "golden/greet.case.lua"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("PASS  golden/greet.case.lua (golden file updated)\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile(golden), approved);
}

#ifndef _WIN32
// A golden file that is no regular file (a FIFO would block its reading,
// /dev/zero never ends) is an error of the case, not a wait; --update puts
// a regular file in its place.
TEST_F(TestVerbTest, AGoldenFileThatIsNoRegularFileIsAnErrorNotAWait) {
    const fs::path golden = cases / "golden" / "greet.case.timeline";
    for (const std::string kind : {"fifo", "device"}) {
        SCOPED_TRACE(kind);
        fs::remove(golden);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(golden.c_str(), 0644), 0);
        } else {
            fs::create_symlink("/dev/zero", golden);
        }
        CommandRun run = Test({"golden/greet.case.lua"});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("ERROR golden/greet.case.lua\n"
                                  "    golden/greet.case.timeline: cannot be read"),
                  std::string::npos)
            << run.output;
        run = Test({"--update", "golden/greet.case.lua"});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(golden))) << run.output;
    }
}
#endif

// A run nothing inside it stops (this case turns the budget and the time
// limit off, and its scene loops) is ended at the verb's --timeout and fails
// its case; the verb goes on with the next case.
TEST_F(TestVerbTest, ARunPastTheTimeoutIsEndedAndFailsItsCaseAlone) {
    WriteFile(cases / "game" / "script" / "hang.lua", "while true do end\n");
    fs::create_directories(cases / "hang");
    WriteFile(cases / "hang" / "a.case.lua",
              "return { scene = 'hang.lua', game = '../game', golden = false,\n"
              "         args = { '--budget', '0', '--time-limit', '0' } }\n");
    WriteFile(
        cases / "hang" / "b.case.lua",
        "return { scene = 'greet.lua', game = '../game', golden = false, contains = 'bye' }\n");
    const CommandRun run = Test({"--timeout", "3", "--jobs", "1", "hang"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("FAIL  hang/a.case.lua\n    the run took longer than 3 s and was "
                              "ended (--timeout)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("PASS  hang/b.case.lua\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("cases: 1 passed, 1 failed"), std::string::npos) << run.output;
    EXPECT_EQ(Test({"--timeout", "-1", "hang"}).status, 2) << "a negative time is bad usage";
}

// A case file that fails to load is its own case's error, in the console
// lines and in both reports, and the verb goes on to its summary: one whose
// finalizer loops (Lua runs finalizers with the count hook off, so the
// reader's instruction cap cannot stop it) is ended at --timeout like a run.
TEST_F(TestVerbTest, CaseFilesThatFailToLoadAreTheirCasesErrorsInEveryReport) {
    fs::create_directories(cases / "loading");
    WriteFile(cases / "loading" / "a.case.lua",
              "getmetatable(newproxy(true)).__gc = function() while true do end end\n"
              "return { scene = 'greet.lua', game = '../game', golden = false }\n");
    WriteFile(cases / "loading" / "b.case.lua", "error('no case today')\n");
    WriteFile(cases / "loading" / "c.case.lua",
              "return { scene = 'greet.lua', game = '../game', golden = false }\n");
    // Before the reading was ended, the verb hung: the shell's timeout ends it
    // (Windows' shell has none; the suite's own timeout stands in there).
#ifdef _WIN32
    const std::string guard;
#else
    const std::string guard = "timeout 60 ";
#endif
    const CommandRun run =
        Shell("( cd " + Quote(cases.string()) + " && " + guard + Quote(SB_SCENE_PLAYER) +
              " test --timeout 3 --jobs 1 --junit report.xml --json loading "
              "2>console.txt )");
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string timedOut =
        "loading/a.case.lua: reading the case file took longer than 3 s and was ended "
        "(--timeout)";
    EXPECT_EQ(ReadFile(cases / "console.txt"),
              "ERROR " + timedOut +
                  "\nERROR loading/b.case.lua:1: no case today\nPASS  loading/c.case.lua\n"
                  "cases: 1 passed, 2 failed\n");

    const json report = json::parse(run.output);
    const json& list = report.at("cases");
    ASSERT_EQ(list.size(), 3u) << run.output;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"error", timedOut}, {"error", "loading/b.case.lua:1: no case today"}, {"pass", ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i].at("result"), expected[i].first) << list[i].dump();
        if (expected[i].second.empty()) continue;
        EXPECT_EQ(list[i].at("failures"), json::array({expected[i].second}));
        EXPECT_TRUE(list[i].at("exit_status").is_null());
    }

    const std::string xml = ReadFile(cases / "report.xml");
    XmlElement root;
    XmlReader reader(xml);
    ASSERT_TRUE(reader.Parse(root)) << reader.error << "\n" << xml;
    EXPECT_EQ(root.attributes["tests"], "3");
    EXPECT_EQ(root.attributes["errors"], "2");
    const auto testcases = root.All("testsuite").at(0)->All("testcase");
    ASSERT_EQ(testcases.size(), 3u);
    ASSERT_EQ(testcases[0]->All("error").size(), 1u);
    EXPECT_EQ(testcases[0]->All("error")[0]->attributes.at("message"), timedOut);
    EXPECT_EQ(testcases[1]->All("error").size(), 1u);
    EXPECT_TRUE(testcases[2]->children.empty());
}

// A case may compare its trace instead, with lines it ignores left out.
TEST_F(TestVerbTest, GoldenTraceLeavesIgnoredLinesOut) {
    CommandRun run = Test({"--update", "golden/trace.case.lua"});
    ASSERT_EQ(run.status, 0) << run.output;
    const fs::path golden = cases / "golden" / "trace.case.trace";
    ASSERT_TRUE(fs::exists(golden)) << run.output;
    bool hello = false;
    const std::vector<std::string> lines = Lines(ReadFile(golden));
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        const json entry = json::parse(line);
        EXPECT_NE(entry.value("drawing", false), true) << line;
        hello =
            hello || (entry["op"] == "GameInterface::PostLuaMsg" && entry["args"][0] == "hello");
    }
    EXPECT_TRUE(hello);
    run = Test({"golden/trace.case.lua"});
    EXPECT_EQ(run.status, 0) << run.output;
}

// Approved in one copy of the game, a golden file passes in another copy at
// another path: nothing of where the folder is shows in it.
TEST_F(TestVerbTest, GoldenFilesHoldNoPathOfTheirCopy) {
    ASSERT_EQ(Test({"--update", "golden"}).status, 0);
    const fs::path other = MakeFolder() / "a" / "deeper" / "clone";
    fs::create_directories(other.parent_path());
    fs::copy(cases, other, fs::copy_options::recursive);
    for (const char* name : {"greet.case.timeline", "trace.case.trace"}) {
        const std::string text = ReadFile(cases / "golden" / name);
        EXPECT_EQ(text.find(cases.string()), std::string::npos) << text;
        EXPECT_EQ(text.find(work.string()), std::string::npos) << text;
        EXPECT_EQ(text, ReadFile(other / "golden" / name));
    }
    const CommandRun run = Test({"golden"}, other);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("cases: 2 passed, 0 failed\n"), std::string::npos) << run.output;
}

// The JUnit report, read back with a strict XML reader: every case in order,
// failures with their diff, a malformed case file as an error, and the
// characters XML reserves escaped.
TEST_F(TestVerbTest, JunitReportIsWellFormedAndComplete) {
    ASSERT_EQ(Test({"--update", "golden/greet.case.lua"}).status, 0);
    const fs::path golden = cases / "golden" / "greet.case.timeline";
    WriteFile(golden, ReadFile(golden) + "<tag> & \"x\" 'y' \x01 ]]>\n");

    const CommandRun run = Test(
        {"--junit", "report.xml", "expect", "golden/greet.case.lua", "malformed/typo.case.lua"});
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string xml = ReadFile(cases / "report.xml");
    XmlElement root;
    XmlReader reader(xml);
    ASSERT_TRUE(reader.Parse(root)) << reader.error << "\n" << xml;
    EXPECT_EQ(root.name, "testsuites");
    EXPECT_EQ(root.attributes["tests"], "8");
    EXPECT_EQ(root.attributes["failures"], "4");
    EXPECT_EQ(root.attributes["errors"], "1");
    const auto suites = root.All("testsuite");
    ASSERT_EQ(suites.size(), 1u);
    const auto testcases = suites[0]->All("testcase");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"expect", "failing-scene"}, {"expect", "forbidden-text"}, {"expect", "missing-text"},
        {"expect", "texts"},         {"expect", "usage"},          {"expect", "wrong-status"},
        {"golden", "greet"},         {"malformed", "typo"}};
    ASSERT_EQ(testcases.size(), expected.size()) << xml;
    for (size_t i = 0; i < expected.size(); ++i) {
        const XmlElement& testcase = *testcases[i];
        EXPECT_EQ(testcase.attributes.at("classname"), expected[i].first);
        EXPECT_EQ(testcase.attributes.at("name"), expected[i].second);
        EXPECT_EQ(testcase.attributes.at("file"),
                  expected[i].first + "/" + expected[i].second + ".case.lua");
        EXPECT_EQ(testcase.attributes.count("time"), 1u);
    }
    EXPECT_TRUE(testcases[0]->children.empty());
    const auto missing = testcases[2]->All("failure");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]->attributes.at("message"), "the output lacks \"goodbye for ever\"");

    const auto greet = testcases[6]->All("failure");
    ASSERT_EQ(greet.size(), 1u);
    EXPECT_NE(greet[0]->attributes.at("message").find("the timeline differs"), std::string::npos);
    const std::string& diff = greet[0]->text;
    EXPECT_NE(diff.find("--- golden/greet.case.timeline (approved)\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("\n-<tag> & \"x\" 'y' \\x01 ]]>\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("\n == end at "), std::string::npos) << diff;  // context lines

    const auto typo = testcases[7]->All("error");
    ASSERT_EQ(typo.size(), 1u);
    EXPECT_NE(typo[0]->attributes.at("message").find("unknown field 'scnee'"), std::string::npos);
}

// The JSON report on standard output: the case lines go to standard error,
// so what is printed parses whole.
TEST_F(TestVerbTest, JsonReportParsesWhole) {
    const CommandRun run = Test({"--json", "expect", "malformed/typo.case.lua"}, {}, true);
    EXPECT_EQ(run.status, 1);
    const json report = json::parse(run.output);
    const json& list = report.at("cases");
    ASSERT_EQ(list.size(), 7u) << run.output;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"expect/failing-scene.case.lua", "pass"}, {"expect/forbidden-text.case.lua", "fail"},
        {"expect/missing-text.case.lua", "fail"},  {"expect/texts.case.lua", "pass"},
        {"expect/usage.case.lua", "pass"},         {"expect/wrong-status.case.lua", "fail"},
        {"malformed/typo.case.lua", "error"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i].at("case"), expected[i].first);
        EXPECT_EQ(list[i].at("result"), expected[i].second) << list[i].dump();
    }
    EXPECT_EQ(list[0].at("exit_status"), 1);
    EXPECT_EQ(list[0].at("scene"), "broken.lua");
    EXPECT_EQ(list[0].at("failures").size(), 0u);
    EXPECT_EQ(list[4].at("exit_status"), 2);
    EXPECT_EQ(list[2].at("failures"), json::array({"the output lacks \"goodbye for ever\""}));
    EXPECT_TRUE(list[6].at("exit_status").is_null());
    EXPECT_NE(list[6].at("failures")[0].get<std::string>().find("unknown field 'scnee'"),
              std::string::npos);
    EXPECT_EQ(report.at("summary"),
              json({{"total", 7}, {"passed", 3}, {"failed", 4}, {"golden_written", 0}}));
}

// Cases end in any order when they run at once; their lines come out in the
// order of their paths all the same, the same with one job or four.
TEST_F(TestVerbTest, CaseLinesKeepPathOrderWhateverOrderRunsEnd) {
    const fs::path many = cases / "many";
    fs::create_directory(many);
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "c" + std::to_string(i) + ".case.lua";
        names.push_back(name);
        // The first case takes by far the longest (a frame a millisecond),
        // so those after it end first; every third one fails.
        const std::string args = i == 0 ? "args = { \"--frame-ms\", \"1\" }," : "";
        const std::string contains = i % 3 == 2 ? "contains = \"not there\"," : "";
        WriteFile(many / name, "return { scene = \"" + std::string(i == 0 ? "slow" : "greet") +
                                   ".lua\", game = \"../game\", golden = false, " + args +
                                   contains + " }\n");
    }
    const CommandRun four = Test({"--jobs", "4", "many"});
    EXPECT_EQ(four.status, 1) << four.output;
    std::vector<std::string> order;
    for (const std::string& line : Lines(four.output)) {
        if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0)
            order.push_back(line.substr(6 + std::string("many/").size()));
    }
    EXPECT_EQ(order, names) << four.output;
    EXPECT_NE(four.output.find("cases: 7 passed, 3 failed\n"), std::string::npos) << four.output;

    const CommandRun one = Test({"--jobs", "1", "many"});
    EXPECT_EQ(one.output, four.output);
    EXPECT_EQ(Test({"-j", "4", "many"}).output, four.output);
}

// A worker runs its cases one after another in one folder of links: what a
// run leaves there (a file its scene wrote, what it put in its debug folder)
// is gone before the next run, as in a folder of its own, and no folder stays
// behind.
TEST_F(TestVerbTest, EachRunStartsInAFolderAsFresh) {
    const fs::path game = cases / "leftovers";
    fs::create_directories(game / "script");
    fs::create_directories(game / "tests");
    WriteFile(game / "script" / "leave.lua",
              "local found = false\n"
              "for _, name in ipairs({ 'left.txt', 'debug/left.txt' }) do\n"
              "    local f = io.open(name, 'r')\n"
              "    if f then found = true f:close() end\n"
              "end\n"
              "GetScene():DebugMsg(found and 'found a leftover' or 'started clean')\n"
              "local w = io.open('left.txt', 'w') w:write('x') w:close()\n"
              "w = io.open('debug/left.txt', 'w')\n"
              "if w then w:write('x') w:close() GetScene():DebugMsg('left a note') end\n");
    for (const char* name : {"a", "b", "c"}) {
        WriteFile(game / "tests" / (std::string(name) + ".case.lua"),
                  "return { scene = \"leave.lua\", game = \"..\", golden = false, "
                  "args = { \"--trusted\" }, "
                  "contains = { \"started clean\", \"left a note\" }, "
                  "excludes = \"found a leftover\" }\n");
    }
    const fs::path temporary = MakeFolder();
    // TMPDIR names the temporary folder on Linux, TMP and TEMP on Windows.
    const std::string folder = temporary.string();
    const CommandRun run =
        Shell("cd " + Quote(game.string()) + " && " +
              WithVariables({{"TMPDIR", folder}, {"TMP", folder}, {"TEMP", folder}}) +
              Quote(SB_SCENE_PLAYER) + " test --jobs 1 tests");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("cases: 3 passed, 0 failed"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(game / "left.txt")) << "the scene wrote into its own folder";
    EXPECT_TRUE(fs::is_empty(temporary)) << "every run folder is removed";
}

#ifndef _WIN32
// ---- the verb ended early ----------------------------------------------------------------

// The verb in a process group of its own, so that the test sees whether any
// of its runs outlives it, with TMPDIR a folder of the test's own, so that
// it never looks at the machine's temporary folder. A game whose scenes note
// each run in log/started.txt; the busy one then stays busy until the test
// makes log/go (at most a minute of processor time, so that nothing runs for
// ever when a run is left behind). The scenes keep their notes in files: they
// run as a trusted tool's, without the sandbox.
class EndedEarlyTest : public TestVerbTest {
protected:
    void SetUp() override {
        TestVerbTest::SetUp();
        game = cases / "ended";
        for (const char* folder : {"script", "log", "tests"})
            fs::create_directories(game / folder);
        const std::string note =
            "local note = io.open('log/started.txt', 'a') note:write('run\\n') note:close()\n";
        WriteFile(game / "script" / "quick.lua", note + "GetScene():DebugMsg('quick')\n");
        WriteFile(game / "script" / "busy.lua", note +
                                                    "local limit = os.clock() + 60\n"
                                                    "while os.clock() < limit do\n"
                                                    "    local go = io.open('log/go', 'r')\n"
                                                    "    if go then go:close() break end\n"
                                                    "end\n"
                                                    "GetScene():DebugMsg('went on')\n");
        temporary = MakeFolder();
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);  // what a failing run left behind
            if (!reaped) ::waitpid(pid, nullptr, 0);
        }
        TestVerbTest::TearDown();
    }

    // Case files a.case.lua, b.case.lua, ... of these scenes, run in that order.
    void WriteCases(const std::vector<std::string>& scenes) {
        char name = 'a';
        for (const std::string& scene : scenes) {
            WriteFile(game / "tests" / (std::string(1, name++) + ".case.lua"),
                      "return { scene = \"" + scene +
                          "\", game = \"..\", golden = false, args = { \"--budget\", \"0\", "
                          "\"--time-limit\", \"0\", \"--trusted\" } }\n");
        }
    }

    // Starts `scene-player test --jobs 1 tests` in the game folder, its
    // standard output to `out`, its standard error to err.txt.
    void Start(int out) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::string(*variable).rfind("TMPDIR=", 0) != 0) environment.push_back(*variable);
        }
        environment.push_back("TMPDIR=" + temporary.string());
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {"scene-player", "test", "--jobs", "1", "tests"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, out, 1);
        posix_spawn_file_actions_addopen(&files, 2, (work / "err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&files, game.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&signals, signal);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int failed =
            posix_spawn(&pid, SB_SCENE_PLAYER, &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(failed, 0);
        reaped = false;
    }

    // How the verb ended, as waitpid says.
    int Wait() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        return status;
    }

    // The runs started so far.
    size_t Runs() { return CountOf(ReadFile(game / "log" / "started.txt"), "run\n"); }

    // True once the busy run is under way; false when the verb ended first
    // or it never started (a guard against a hung test, not a timing).
    bool BusyRunStarted() {
        for (int tries = 0; tries < 60000; ++tries) {
            if (Runs() != 0) return true;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                reaped = true;
                return false;
            }
            ::usleep(1000);
        }
        return false;
    }

    // What the verb left: every entry of its temporary folder, and whether
    // a process of its group still runs.
    void ExpectNothingLeft() {
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
        EXPECT_NE(::kill(-pid, 0), 0) << "a run of the verb still runs";
    }

    fs::path game;
    fs::path temporary;
    pid_t pid = -1;
    bool reaped = true;
};

// A signal while a case runs (sent to the verb alone, as a CI runner
// does): the run is ended, no case starts after it, the run folders are
// removed, and the verb ends as killed by that signal.
TEST_F(EndedEarlyTest, SignalEndsRunsRemovesFoldersAndEndsTheVerbBySignal) {
    WriteCases({"busy.lua", "quick.lua", "quick.lua"});
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(game / "log" / "started.txt");
        const int out =
            ::open((work / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        Start(out);
        ::close(out);
        ASSERT_TRUE(BusyRunStarted()) << ReadFile(work / "err.txt");
        ASSERT_EQ(::kill(pid, signal), 0);
        const int status = Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Runs(), 1u);
        EXPECT_NE(ReadFile(work / "err.txt").find("scene-player test: ended by "),
                  std::string::npos)
            << ReadFile(work / "err.txt");
        ExpectNothingLeft();
        ::kill(-pid, SIGKILL);
    }
}

// Standard output closed after the first line (`scene-player test | head
// -1`): the next line cannot be written, which the verb says once on
// standard error; it ends its runs, removes their folders and exits 2.
TEST_F(EndedEarlyTest, ClosedOutputIsAnErrorAndLeavesNoFolder) {
    WriteCases({"quick.lua", "busy.lua", "quick.lua", "quick.lua"});
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Start(pipeFds[1]);
    ::close(pipeFds[1]);
    std::string first;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        first += c;
    EXPECT_EQ(first, "PASS  tests/a.case.lua");
    ::close(pipeFds[0]);
    WriteFile(game / "log" / "go", "");  // the busy run ends, and its line is written
    const int status = Wait();
    ExpectNothingLeft();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadFile(work / "err.txt");
    EXPECT_EQ(CountOf(err, "scene-player test: cannot write the output: "), 1u) << err;
}
#endif  // _WIN32

// ---- the line diff -----------------------------------------------------------------------

// The texts the diff lines give back: old from kept and removed lines, new
// from kept and added ones.
std::pair<std::string, std::string> Rebuilt(const std::vector<player::DiffLine>& lines) {
    std::string oldText, newText;
    for (const player::DiffLine& line : lines) {
        if (line.kind != player::DiffLine::kAdded) oldText += line.text;
        if (line.kind != player::DiffLine::kRemoved) newText += line.text;
    }
    return {oldText, newText};
}

size_t Edits(const std::vector<player::DiffLine>& lines) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.kind != player::DiffLine::kSame;
    }));
}

// The fewest edits, by the longest common subsequence (for small texts).
size_t FewestEdits(const std::string& a, const std::string& b) {
    const auto x = player::SplitLines(a);
    const auto y = player::SplitLines(b);
    std::vector<std::vector<size_t>> lcs(x.size() + 1, std::vector<size_t>(y.size() + 1, 0));
    for (size_t i = 1; i <= x.size(); ++i)
        for (size_t j = 1; j <= y.size(); ++j)
            lcs[i][j] = x[i - 1] == y[j - 1] ? lcs[i - 1][j - 1] + 1
                                             : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return x.size() + y.size() - 2 * lcs[x.size()][y.size()];
}

// One text a letter a line: "abc" is "a\nb\nc\n".
std::string LetterLines(const std::string& letters) {
    std::string text;
    for (char c : letters)
        text += std::string(1, c) + "\n";
    return text;
}

// Cases start longest first, by the size of their approved output; cases
// of equal size (and those without golden files) keep their path order.
TEST_F(TestVerbTest, CasesStartLongestFirstByTheirGoldenFiles) {
    const fs::path folder = MakeFolder();
    struct Case {
        const char* name;
        size_t timelineBytes;  // 0: no golden timeline
        size_t traceBytes;     // 0: no golden trace
    };
    const Case table[] = {
        {"a", 0, 0},      // nothing approved yet: short
        {"b", 10, 0},     //
        {"c", 0, 500},    // the longest: a large trace
        {"d", 10, 0},     // ties with b: after it, in path order
        {"e", 200, 200},  // timeline and trace together: 400
        {"f", 0, 0},      // ties with a
    };
    std::vector<fs::path> files;
    for (const Case& c : table) {
        files.push_back(folder / (std::string(c.name) + ".case.lua"));
        WriteFile(files.back(), "return { scene = \"wedding.lua\" }\n");
        if (c.timelineBytes != 0)
            WriteFile(folder / (std::string(c.name) + ".case.timeline"),
                      std::string(c.timelineBytes, 'x'));
        if (c.traceBytes != 0)
            WriteFile(folder / (std::string(c.name) + ".case.trace"),
                      std::string(c.traceBytes, 'x'));
    }
    // A golden file of another case's name, or a folder, does not count.
    WriteFile(folder / "a.timeline", std::string(1000, 'x'));
    fs::create_directory(folder / "f.case.trace");

    const std::vector<size_t> order = player::CaseStartOrder(files);
    std::string names;
    for (size_t index : order)
        names += table[index].name;
    EXPECT_EQ(names, "cebdaf");
    EXPECT_TRUE(player::CaseStartOrder({}).empty());
}

TEST(LineDiff, UnifiedHunksWithContext) {
    struct Row {
        std::string oldText, newText, diff;
    };
    const std::vector<Row> rows = {
        {"a\nb\n", "a\nb\n", ""},
        {LetterLines("abcdefghij"), LetterLines("abcdeXghij"),
         "--- old\n+++ new\n@@ -3,7 +3,7 @@\n c\n d\n e\n-f\n+X\n g\n h\n i\n"},
        // Changes six kept lines apart share a hunk; further apart they do not.
        {LetterLines("abcdefghijkl"), LetterLines("aXcdefghYjkl"),
         "--- old\n+++ new\n@@ -1,12 +1,12 @@\n a\n-b\n+X\n c\n d\n e\n f\n g\n h\n-i\n+Y\n "
         "j\n k\n l\n"},
        {LetterLines("abcdefghijklmn"), LetterLines("aXcdefghijYlmn"),
         "--- old\n+++ new\n@@ -1,5 +1,5 @@\n a\n-b\n+X\n c\n d\n e\n@@ -8,7 +8,7 @@\n h\n i\n j\n"
         "-k\n+Y\n l\n m\n n\n"},
        // Lines added at the start, removed at the end.
        {LetterLines("abc"), LetterLines("XYabc"),
         "--- old\n+++ new\n@@ -1,3 +1,5 @@\n+X\n+Y\n a\n b\n c\n"},
        {LetterLines("abcde"), LetterLines("ab"),
         "--- old\n+++ new\n@@ -1,5 +1,2 @@\n a\n b\n-c\n-d\n-e\n"},
        // Into an empty text and out of it.
        {"", "a\nb\n", "--- old\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"a\n", "", "--- old\n+++ new\n@@ -1 +0,0 @@\n-a\n"},
        // A last line without its newline differs from one with it.
        {"a\nb", "a\nb\n",
         "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oldText + "|" + row.newText);
        EXPECT_EQ(player::UnifiedDiff(row.oldText, row.newText, "old", "new"), row.diff);
    }
}

TEST(LineDiff, EditScriptIsShortestAndRebuildsBothTexts) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"abcabba", "cbabac"},  // the example of Myers' paper: 5 edits
        {"", ""},
        {"aaaa", "aa"},
        {"abab", "baba"},
        {"xyz", "abc"},
        {"the quick brown fox", "quick the fox brown"},
        {"aabbccddeeff", "ffeeddccbbaa"},
    };
    for (const auto& [a, b] : pairs) {
        const std::string oldText = LetterLines(a), newText = LetterLines(b);
        const auto lines = player::DiffLines(oldText, newText);
        SCOPED_TRACE(a + " -> " + b);
        EXPECT_EQ(Rebuilt(lines), std::make_pair(oldText, newText));
        EXPECT_EQ(Edits(lines), FewestEdits(oldText, newText));
    }
    EXPECT_EQ(Edits(player::DiffLines(LetterLines("abcabba"), LetterLines("cbabac"))), 5u);

    // Generated pairs: every edit count the diff finds is the fewest.
    unsigned seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 200; ++round) {
        std::string a, b;
        for (unsigned i = next() % 12; i > 0; --i)
            a += static_cast<char>('a' + next() % 4);
        for (unsigned i = next() % 12; i > 0; --i)
            b += static_cast<char>('a' + next() % 4);
        const auto lines = player::DiffLines(LetterLines(a), LetterLines(b));
        ASSERT_EQ(Rebuilt(lines), std::make_pair(LetterLines(a), LetterLines(b))) << a << " " << b;
        ASSERT_EQ(Edits(lines), FewestEdits(LetterLines(a), LetterLines(b))) << a << " " << b;
    }
}

// Past the edit limit the differing middle is shown removed, then added: a
// correct diff still, just not the shortest.
TEST(LineDiff, PastTheEditLimitStillRebuildsBothTexts) {
    const std::string oldText = LetterLines("pabcdefq"), newText = LetterLines("pghijklq");
    const auto lines = player::DiffLines(oldText, newText, 3);
    EXPECT_EQ(Rebuilt(lines), std::make_pair(oldText, newText));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.front().kind, player::DiffLine::kSame);
    EXPECT_EQ(lines[1].kind, player::DiffLine::kRemoved);
    EXPECT_EQ(lines[7].kind, player::DiffLine::kAdded);
    EXPECT_EQ(lines.back().kind, player::DiffLine::kSame);
    EXPECT_EQ(lines.back().oldLine, 8u);
    EXPECT_EQ(lines.back().newLine, 8u);
}

}  // namespace
