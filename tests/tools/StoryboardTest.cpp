// The storyboard of a run: the built scene-player plays a copy of the demo
// game with --storyboard, and the pictures, the index and (when Debian's
// chromium is installed) the page in a headless browser are checked.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include "support/LuaTestUtil.h"
#include "tools/ToolTestUtil.h"

namespace {

namespace fs = std::filesystem;

CommandRun RunPlayer(const std::vector<std::string>& args) {
    std::string command = Quote(SB_SCENE_PLAYER);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Shell(command);
}

// One picture as the index lists it.
struct Listed {
    uint32_t t = 0;
    uint64_t frame = 0;
    std::string steps;
    std::string reasons;
    std::string events;  // "input problem step message speech", those it has
    size_t folded = 0;   // later frames kept for the time that showed the same
    std::string svg;     // the picture's file, read
};

std::vector<Listed> ReadIndex(const fs::path& board) {
    static const std::regex heading(
        R"re(data-events="([^"]*)" data-folded="(\d+)">\n<h2>(\d+) ms &middot; frame (\d+) &middot; (.*?) <span class="why">\((.*?)\)</span></h2>\n<img class="picture" src="([^"]+)")re");
    const std::string html = ReadTextFile(board / "index.html");
    std::vector<Listed> pictures;
    for (std::sregex_iterator it(html.begin(), html.end(), heading), end; it != end; ++it) {
        Listed listed;
        listed.events = (*it)[1];
        listed.folded = std::stoul((*it)[2]);
        listed.t = static_cast<uint32_t>(std::stoul((*it)[3]));
        listed.frame = std::stoull((*it)[4]);
        listed.steps = (*it)[5];
        listed.reasons = (*it)[6];
        listed.svg = ReadTextFile(board / (*it)[7].str());
        pictures.push_back(std::move(listed));
    }
    return pictures;
}

// The number after a status line's prefix ("== end at 16203 ms" -> 16203).
long NumberAfter(const std::string& output, const std::string& prefix) {
    const size_t at = output.find(prefix);
    return at == std::string::npos ? -1
                                   : std::strtol(output.c_str() + at + prefix.size(), nullptr, 10);
}

const Listed* FirstWith(const std::vector<Listed>& pictures, const std::string& reason) {
    for (const Listed& p : pictures) {
        if (p.reasons.find(reason) != std::string::npos) return &p;
    }
    return nullptr;
}

std::string FindChromium() {
#ifdef _WIN32
    return "";  // a program of the build machine, which Wine cannot start
#else
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path candidate = fs::path(dir) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return "";
#endif
}

class StoryboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("sb-storyboard-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        game = root / "game";
        fs::copy(SB_DEMO_DIR, game, fs::copy_options::recursive);
        board = root / "board";
    }
    void TearDown() override { fs::remove_all(root); }

    CommandRun PlayWedding(std::vector<std::string> extra) {
        std::vector<std::string> args = {"run",
                                         "--game",
                                         game.string(),
                                         "--dat-key-file",
                                         (game / "demo.key").string(),
                                         "wedding.lua",
                                         "--storyboard",
                                         board.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunPlayer(args);
    }

    fs::path root;
    fs::path game;
    fs::path board;
};

TEST_F(StoryboardTest, WeddingHasAPictureEveryHalfSecondAndForEveryNewThing) {
    const CommandRun run = PlayWedding({"--click", "0@12000"});
    ASSERT_EQ(run.status, 0) << run.output;

    const std::vector<Listed> pictures = ReadIndex(board);
    const long announced = NumberAfter(run.output, "== storyboard: ");
    ASSERT_GT(announced, 0) << run.output;
    ASSERT_EQ(pictures.size(), static_cast<size_t>(announced));
    size_t files = 0;
    for (const auto& file : fs::directory_iterator(board))
        files += file.path().extension() == ".svg";
    EXPECT_EQ(files, pictures.size());

    // One picture on the first frame of every 500 ms, up to the last frame,
    // or folded into the picture before when it shows nothing new: only
    // frames kept for the time are folded.
    const long endMs = NumberAfter(run.output, "== end at ");
    ASSERT_GT(endMs, 10000);
    size_t timed = 0;
    size_t folded = 0;
    uint32_t previous = 0;
    for (const Listed& p : pictures) {
        EXPECT_GE(p.t, previous);
        previous = p.t;
        folded += p.folded;
        if (p.reasons.find("every 500 ms") == std::string::npos) continue;
        EXPECT_LT(p.t % 500, 33u) << p.t;  // frames are 33 ms apart
        ++timed;
    }
    EXPECT_EQ(timed + folded, static_cast<size_t>(endMs / 500 + 1));
    EXPECT_GT(folded, 0u);  // the wait for the click shows the same for seconds
    EXPECT_EQ(pictures.front().t, 0u);

    // Each kind of thing that opens gets its picture, showing it.
    const Listed* talk = FirstWith(pictures, "new: talk window");
    ASSERT_NE(talk, nullptr);
    EXPECT_NE(talk->svg.find("Friends, welcome to the wedding of Aldo and Bea!"),
              std::string::npos);
    EXPECT_NE(talk->svg.find("talk window: DialogNorMsg"), std::string::npos);
    EXPECT_NE(talk->svg.find("face: Face7"), std::string::npos);
    EXPECT_NE(talk->steps.find("wedding.lua: step 1"), std::string::npos);
    EXPECT_GE(CountOf(ReadTextFile(board / "index.html"), "new: talk window"), 3u);  // three opens

    const Listed* button = FirstWith(pictures, "button 0");
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->svg.find(">Toss the bouquet<"), std::string::npos);
    EXPECT_NE(button->svg.find("button, slot 0"), std::string::npos);
    EXPECT_NE(button->steps.find("step 3"), std::string::npos);

    const Listed* waitBar = FirstWith(pictures, "wait bar");
    ASSERT_NE(waitBar, nullptr);
    EXPECT_NE(waitBar->svg.find(">wait bar<"), std::string::npos);

    const Listed* effect = FirstWith(pictures, "screen effect fireworks");
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(effect->svg.find("screen effect: fireworks"), std::string::npos);
    EXPECT_GE(effect->t, 12000u);

    const Listed* progress = FirstWith(pictures, "progress bar");
    ASSERT_NE(progress, nullptr);
    EXPECT_NE(progress->svg.find("progress bar: WeddingBar 20%"), std::string::npos);

    bool shaking = false;
    for (const Listed& p : pictures)
        shaking = shaking || p.svg.find(">screen shake<") != std::string::npos;
    EXPECT_TRUE(shaking);

    // The map: the hero, the real roles and the scene's copies, the map's
    // objects and effects, the view.
    const std::string& map = pictures.front().svg;
    for (const char* part :
         {"hero Aldo #1001 at (100, 100), hidden", "Bea #1002 at (104, 100)", "Bea #400200",
          "map object altar.obj at (103, 98)", "map item WeddingLamp at (101, 98)",
          "map effect wedding_petals at (103, 100)", ">view<"}) {
        EXPECT_NE(map.find(part), std::string::npos) << part;
    }

    // The timeline lines between the pictures, the click among them.
    const std::string html = ReadTextFile(board / "index.html");
    EXPECT_NE(html.find("OnClickLuaButton"), std::string::npos);
    EXPECT_NE(html.find("MySendMessage"), std::string::npos);
}

TEST_F(StoryboardTest, EverySetsTheIntervalAndTheQuietEndingIsDark) {
    // An earlier run's pictures go; other files stay.
    fs::create_directories(board);
    std::ofstream(board / "frame-999999.svg") << "<svg/>";
    std::ofstream(board / "notes.txt") << "mine";
    const CommandRun run = PlayWedding({"--every", "2000"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(fs::exists(board / "frame-999999.svg"));
    EXPECT_TRUE(fs::exists(board / "notes.txt"));
    const std::vector<Listed> pictures = ReadIndex(board);
    const long endMs = NumberAfter(run.output, "== end at ");
    size_t timed = 0;
    bool dark = false;
    for (const Listed& p : pictures) {
        timed += p.reasons.find("every 2000 ms") != std::string::npos;
        timed += p.folded;
        dark = dark || p.svg.find(">dark screen 60<") != std::string::npos;
    }
    EXPECT_EQ(timed, static_cast<size_t>(endMs / 2000 + 1));
    EXPECT_TRUE(dark);
    EXPECT_EQ(FirstWith(pictures, "screen effect"), nullptr);  // no click, no fireworks
}

// A frame of a great many calls: the index keeps the first 20000 timeline
// lines before a picture and counts the rest, which only the timeline shows.
TEST_F(StoryboardTest, ThePagePerPictureIsBoundedAndCountsWhatItLeavesOut) {
    constexpr int kCalls = 30000;
    WriteTextFile(game / "script" / "flood.lua",
                  "local scene = GetScene()\n"
                  "for i = 1, " +
                      std::to_string(kCalls) +
                      " do scene:SendMsgLua('m' .. i) end\n"
                      "scene:WaitMilSec(100)\n"
                      "scene:SendMsgLua('after')\n");
    const CommandRun run =
        RunPlayer({"run", "--game", game.string(), "flood.lua", "--storyboard", board.string()});
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(CountOf(run.output, "GameInterface::PostLuaMsg"), kCalls + 1u);

    const std::string html = ReadTextFile(board / "index.html");
    const size_t summary = html.find(" timeline lines up to the first picture</summary>");
    ASSERT_NE(summary, std::string::npos);
    const size_t counted = std::stoul(html.substr(html.rfind('>', summary) + 1));
    const std::string note = "... and ";
    const size_t noteAt = html.find(note, summary);
    ASSERT_NE(noteAt, std::string::npos);
    const size_t leftOut = std::stoul(html.substr(noteAt + note.size()));
    EXPECT_EQ(counted, 20000 + leftOut);
    EXPECT_GT(counted, static_cast<size_t>(kCalls));
    const size_t pre = html.find("<pre>", summary);
    ASSERT_LT(pre, noteAt);
    EXPECT_EQ(CountOf(html.substr(pre, noteAt - pre), "\n"), 20000u);
    // Texts are escaped in the page.
    EXPECT_NE(html.find("&quot;m1&quot;"), std::string::npos);
    EXPECT_EQ(html.find("&quot;m" + std::to_string(kCalls) + "&quot;"), std::string::npos);
    EXPECT_NE(html.find("&quot;after&quot;"), std::string::npos);  // a later picture's lines
}

// Everything a file of the folder holds, by name.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& file : fs::directory_iterator(folder))
        files[file.path().filename().string()] = ReadTextFile(file.path());
    return files;
}

// The text with the numbers of the NotifyDelete lines left out: they are
// the addresses of the objects deleted, which differ from run to run.
std::string WithoutAddresses(const std::string& text) {
    static const std::regex address(R"(NotifyDelete( +)- +\d+)");
    return std::regex_replace(text, address, "NotifyDelete");
}

// The section of the page that shows frame f.
std::string Section(const std::string& html, uint64_t frame) {
    const size_t at = html.find("<section class=\"frame\" id=\"f" + std::to_string(frame) + "\"");
    if (at == std::string::npos) return "";
    return html.substr(at, html.find("</section>", at) - at);
}

TEST_F(StoryboardTest, TheViewerNamesRolesSpeechMessagesAndInputs) {
    const CommandRun run = PlayWedding({"--plot", "5:Cato@4000", "--click", "0@12000"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Listed> pictures = ReadIndex(board);
    const std::string html = ReadTextFile(board / "index.html");

    // The click: its own picture, named in the caption, the button marked,
    // the message it caused in the strip of that frame.
    const Listed* click = FirstWith(pictures, "input");
    ASSERT_NE(click, nullptr);
    for (; click != &pictures.back() && click->frame != 364; ++click) {
    }
    ASSERT_EQ(click->frame, 364u) << "the click is sent at 12000 ms, frame 364";
    EXPECT_NE(click->events.find("input"), std::string::npos);
    const std::string section = Section(html, click->frame);
    EXPECT_NE(section.find("Input: click on button slot 0 &quot;Toss the bouquet&quot;"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("<ul class=\"messages\""), std::string::npos);
    EXPECT_NE(section.find("<li>The bouquet flies!</li>"), std::string::npos);
    EXPECT_NE(click->svg.find("class=\"clicked\""), std::string::npos);
    EXPECT_NE(click->svg.find("input: click on button slot 0"), std::string::npos);

    // The late guest's speech: a bubble at the speaker, on the screen and
    // the map, and in the page beside the picture, until it fades.
    const Listed* speech = FirstWith(pictures, "speech");
    ASSERT_NE(speech, nullptr);
    EXPECT_GE(speech->t, 4000u);
    EXPECT_GE(CountOf(speech->svg, "<g class=\"bubble\">"), 2u);
    EXPECT_NE(speech->svg.find(">Sorry I am late!<"), std::string::npos);
    EXPECT_NE(Section(html, speech->frame).find("<li>Cato: Sorry I am late!</li>"),
              std::string::npos);
    EXPECT_EQ(pictures.back().svg.find("Sorry I am late!"), std::string::npos);

    // Who is who: names beside the figures, puppets and the hero told apart.
    const std::string& first = pictures.front().svg;
    for (const char* label : {"> Bea (puppet)</text>", "> Aldo (hero)</text>", "> Bea</text>"})
        EXPECT_NE(first.find(label), std::string::npos) << label;
    EXPECT_GE(CountOf(first, "<g class=\"role\">"), 5u);

    // The steps and inputs to jump to, the pane of problems (none here).
    EXPECT_NE(html.find("<option value=\"f364\">f364: click on button slot 0"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"f243\">f243: wedding.lua: step 3</option>"),
              std::string::npos);
    EXPECT_NE(html.find("<aside id=\"problems\"><b>0 problems</b>"), std::string::npos);
    // The filmstrip counts what each picture folds in.
    EXPECT_NE(html.find(" +"), std::string::npos);
}

TEST_F(StoryboardTest, TheFolderIsTheSameFromRunToRun) {
    const CommandRun first = PlayWedding({"--plot", "5:Cato@4000", "--click", "0@12000"});
    ASSERT_EQ(first.status, 0) << first.output;
    const auto files = FolderFiles(board);
    fs::rename(game, root / "elsewhere");
    game = root / "elsewhere";
    const CommandRun second = PlayWedding({"--plot", "5:Cato@4000", "--click", "0@12000"});
    ASSERT_EQ(second.status, 0) << second.output;
    const auto again = FolderFiles(board);
    ASSERT_EQ(again.size(), files.size());
    for (const auto& [name, text] : files) {
        ASSERT_EQ(again.count(name), 1u) << name;
        EXPECT_TRUE(WithoutAddresses(again.at(name)) == WithoutAddresses(text)) << name;
    }
    // Nothing of where the game or the board lay.
    EXPECT_EQ(files.at("index.html").find(root.string()), std::string::npos);
    EXPECT_EQ(files.at("index.html").find(root.generic_string()), std::string::npos);
}

TEST_F(StoryboardTest, ProblemsAreMarkedOnTheirFrameAndListed) {
    WriteTextFile(game / "script" / "broken.lua",
                  "local scene = GetScene()\n"
                  "scene:WaitMilSec(700)\n"
                  "scene:SendMsgLua(nil .. 'x')\n");
    const CommandRun run = RunPlayer({"run", "--game", game.string(), "broken.lua", "--click",
                                      "5@100", "--storyboard", board.string()});
    ASSERT_EQ(run.status, 1) << run.output;
    const std::vector<Listed> pictures = ReadIndex(board);
    // Two problems: the click on an empty slot (a warning) and the Lua error.
    const Listed* warning = FirstWith(pictures, "problem");
    ASSERT_NE(warning, nullptr);
    EXPECT_LT(warning->t, 700u);
    const Listed* problem = nullptr;
    for (const Listed& p : pictures) {
        if (p.reasons.find("problem") != std::string::npos && p.t >= 700) {
            problem = &p;
            break;
        }
    }
    ASSERT_NE(problem, nullptr);
    EXPECT_GE(problem->t, 700u);
    EXPECT_LT(problem->t, 800u);
    EXPECT_NE(problem->events.find("problem"), std::string::npos);
    EXPECT_NE(problem->svg.find("class=\"problem\""), std::string::npos);
    const std::string html = ReadTextFile(board / "index.html");
    const size_t pane = html.find("<aside id=\"problems\">");
    ASSERT_NE(pane, std::string::npos);
    const std::string list = html.substr(pane, html.find("</aside>", pane) - pane);
    EXPECT_NE(list.find("<li><a href=\"#f" + std::to_string(problem->frame) + "\">!!"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("lua error"), std::string::npos);
    EXPECT_NE(list.find("<li><a href=\"#f" + std::to_string(warning->frame) + "\">??"),
              std::string::npos)
        << list;
    EXPECT_NE(Section(html, problem->frame).find("<span class=\"problem\">!!"), std::string::npos);
    // The click on a slot without a button has a picture that says so.
    size_t emptyClicks = 0;
    for (const Listed& p : pictures) {
        if (p.svg.find("click on slot 5: no button there") == std::string::npos) continue;
        ++emptyClicks;
        EXPECT_NE(p.events.find("input"), std::string::npos);
        EXPECT_NE(Section(html, p.frame).find("Input: click on button slot 5 (no button there)"),
                  std::string::npos);
    }
    EXPECT_EQ(emptyClicks, 1u);
}

TEST_F(StoryboardTest, MaxPicturesThinsALongRunAndSaysSo) {
    constexpr int kFrames = 900;
    WriteTextFile(game / "script" / "chatty.lua",
                  "local scene = GetScene()\n"
                  "for i = 1, " +
                      std::to_string(kFrames) +
                      " do scene:SendMsgLua('m' .. i .. '.'); scene:WaitMilSec(33) end\n");
    const CommandRun run = RunPlayer({"run", "--game", game.string(), "chatty.lua", "--storyboard",
                                      board.string(), "--max-pictures", "40"});
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 2000);
    const std::vector<Listed> pictures = ReadIndex(board);
    EXPECT_LE(pictures.size(), 40u);
    EXPECT_GE(pictures.size(), 20u);
    size_t svgs = 0;
    for (const auto& file : fs::directory_iterator(board))
        svgs += file.path().extension() == ".svg";
    EXPECT_EQ(svgs, pictures.size());
    const long left = NumberAfter(run.output, "/index.html (");
    EXPECT_GT(left, 0) << run.output.substr(run.output.size() - 400);
    EXPECT_NE(run.output.find("more left out, --max-pictures 40)"), std::string::npos);
    const std::string html = ReadTextFile(board / "index.html");
    EXPECT_NE(html.find("<p id=\"thinned\">This run had more pictures than --max-pictures 40: " +
                        std::to_string(left) + " were left out"),
              std::string::npos);
    // Nothing is lost: every message is still in the page, with a picture.
    for (int i = 1; i <= kFrames; ++i) {
        ASSERT_NE(html.find("&quot;m" + std::to_string(i) + ".&quot;"), std::string::npos) << i;
        ASSERT_NE(html.find("<li>m" + std::to_string(i) + ".</li>"), std::string::npos) << i;
    }
    // Without the option the default keeps it to a few hundred.
    const CommandRun unbounded =
        RunPlayer({"run", "--game", game.string(), "chatty.lua", "--storyboard", board.string()});
    ASSERT_EQ(unbounded.status, 0);
    EXPECT_LE(ReadIndex(board).size(), 300u);
    EXPECT_NE(unbounded.output.find("--max-pictures 300)"), std::string::npos);
}

TEST_F(StoryboardTest, BadStoryboardOptionsAreUsageErrors) {
    const std::string key = (game / "demo.key").string();
    fs::create_directories(board.parent_path());
    std::ofstream(root / "a-file") << "x";
    const std::vector<std::vector<std::string>> cases = {
        {"--every", "500"},  // without --storyboard
        {"--storyboard", board.string(), "--every", "0"},
        {"--max-pictures", "10"},  // without --storyboard
        {"--storyboard", board.string(), "--max-pictures", "1"},
        {"--storyboard", (root / "a-file").string()},  // not a folder
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"run", "--game",     game.string(), "--dat-key-file",
                                         key,   "wedding.lua"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandRun run = RunPlayer(args);
        EXPECT_EQ(run.status, 2) << extra.back() << "\n" << run.output;
    }
}

TEST_F(StoryboardTest, HeadlessChromiumShowsEveryPicture) {
    const std::string chromium = FindChromium();
#ifdef _WIN32
    GTEST_SKIP() << "chromium is a program of the build machine, which Wine cannot start";
#endif
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    const CommandRun run = PlayWedding({"--click", "0@12000"});
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t pictures = ReadIndex(board).size();
    ASSERT_GT(pictures, 10u);

    // A fresh profile, nothing fetched from the network.
    std::string browser = Quote(chromium) +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          Quote((root / "profile").string());
    if (geteuid() == 0) browser += " --no-sandbox";  // the sandbox refuses root

    const CommandRun dom =
        Shell(browser + " --dump-dom " + Quote("file://" + (board / "index.html").string()));
    ASSERT_EQ(dom.status, 0) << dom.output;
    const std::string shown = std::to_string(pictures);
    EXPECT_NE(dom.output.find("data-pictures-shown=\"" + shown + "\""), std::string::npos)
        << dom.output.substr(0, 2000);
    EXPECT_NE(dom.output.find(shown + " of " + shown + " pictures shown"), std::string::npos);
    EXPECT_EQ(dom.output.find("pictures shown; not shown"), std::string::npos);

    // One picture drawn to a PNG, as a reader would see it.
    const fs::path png = root / "picture.png";
    const std::string svg = ReadIndex(board).front().svg;
    ASSERT_FALSE(svg.empty());
    const CommandRun shot =
        Shell(browser + " --window-size=1484,768 --screenshot=" + Quote(png.string()) + " " +
              Quote("file://" + (board / "frame-000000.svg").string()));
    ASSERT_EQ(shot.status, 0) << shot.output;
    const std::string image = ReadTextFile(png);
    ASSERT_GT(image.size(), 10000u);
    EXPECT_EQ(image.substr(0, 4), "\x89PNG");
}

}  // namespace
