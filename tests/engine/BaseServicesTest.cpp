// Base services of the simulated engine: server date, text helpers, random
// numbers and the file system helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/BaseServices.h"
#include "engine/GameBase.h"
#include "engine/MapModule.h"
#include "engine/Platform.h"
#include "engine/sim/Sim.h"
#include "support/ChildProcess.h"

namespace {

class BaseServicesTest : public ::testing::Test {
protected:
    // The clock, the random numbers, the root folder and the journal are global to the simulation,
    // not members of the fixture. Without this reset a test would see what the one before it left.
    void SetUp() override { sim::ResetWorld(); }
};

TEST_F(BaseServicesTest, ServerDateIsTheCalendarTimeOfTheServerClock) {
    // The base is given in seconds, but Advance below takes milliseconds: 2000 moves the clock
    // from 23:59:58 to midnight.
    sim::SetServerTimeBase(1767225598);  // 2025-12-31 23:59:58 UTC
    const std::tm* d = base::GetServerDate();
    ASSERT_NE(d, nullptr);
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    EXPECT_EQ(d->tm_year + 1900, 2025);
    EXPECT_EQ(d->tm_mon + 1, 12);
    EXPECT_EQ(d->tm_mday, 31);
    EXPECT_EQ(d->tm_hour, 23);
    EXPECT_EQ(d->tm_min, 59);
    EXPECT_EQ(d->tm_sec, 58);
    EXPECT_EQ(base::GetServerTimeText(), "2025-12-31 23:59:58");
    sim::Advance(2000);  // two seconds later it is the new year
    EXPECT_EQ(base::GetServerDate()->tm_year + 1900, 2026);
    EXPECT_EQ(base::GetServerTimeText(), "2026-01-01 00:00:00");
}

TEST_F(BaseServicesTest, TextHelpers) {
    struct IntCase {
        const char* text;
        int value;
    };
    // Parsing skips leading blanks, takes a sign and stops at the first character that is no
    // digit, so "-42x" gives -42. Without digits the result is 0, and a number too large for int
    // stops at the nearest limit instead of wrapping.
    for (const IntCase& c : std::initializer_list<IntCase>{{"1", 1},
                                                           {"-42x", -42},
                                                           {"+7", 7},
                                                           {" 12", 12},
                                                           {"x1", 0},
                                                           {"", 0},
                                                           {"-", 0},
                                                           {"99999999999", 2147483647},
                                                           {"-99999999999", -2147483647 - 1}}) {
        EXPECT_EQ(base::TextToInt(c.text), c.value) << c.text;
    }

    struct FormatCase {
        const char* text;
        bool needsFix;
        const char* fixed;
    };
    // A whole conversion with its flags and width becomes one "{}", so "%02d" leaves no digits
    // behind. A false answer does not mean the text stays as it is: "100%% sure" needs no fix, yet
    // FixFormatText turns its "%%" into "%". A percent sign that starts no conversion is kept.
    for (const FormatCase& c :
         std::initializer_list<FormatCase>{{"{} left", false, "{} left"},
                                           {"%d left", true, "{} left"},
                                           {"%02d:%02d of %u:%s", true, "{}:{} of {}:{}"},
                                           {"100%% sure", false, "100% sure"},
                                           {"50% more", false, "50% more"}}) {
        EXPECT_EQ(base::CheckFormatText(c.text), c.needsFix) << c.text;
        std::string text = c.text;
        base::FixFormatText(text);
        EXPECT_EQ(text, c.fixed) << c.text;
    }

    // Two separators in a row keep the empty part between them, and an empty text gives one empty
    // part, not an empty list.
    const auto parts = base::SplitText("1=5||2=x", '|', 65001);
    EXPECT_EQ(parts, (std::vector<std::string>{"1=5", "", "2=x"}));
    EXPECT_EQ(base::SplitText("", '|', 65001), (std::vector<std::string>{""}));

    char small[4];
    // The size counts the terminator, so four bytes hold three characters.
    base::SafeCopy(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
    char buf[6];
    // The full text "12-long text" has 12 characters, of which five fit before the terminator. The
    // result is the count written, unlike snprintf, which would return 12.
    EXPECT_EQ(base::FormatText(buf, sizeof buf, "%d-%s", 12, "long text"), 5);
    EXPECT_STREQ(buf, "12-lo");
    // A null text compares equal to an empty one, and letter case counts.
    EXPECT_EQ(base::StrCompare(nullptr, ""), 0);
    EXPECT_NE(base::StrCompare("a", "A"), 0);

    // Usable text is valid UTF-8 without control characters such as the bell. The bytes c3 a9 form
    // one character, while a c3 at the end lacks its second byte.
    EXPECT_TRUE(base::IsTextUsable("caf\xc3\xa9 ok"));
    EXPECT_FALSE(base::IsTextUsable(nullptr));
    EXPECT_FALSE(base::IsTextUsable("bad \xc3"));
    EXPECT_FALSE(base::IsTextUsable("bell\a"));
    EXPECT_FALSE(base::IsTextUsable("\xc0\xaf"));  // overlong '/'
}

TEST_F(BaseServicesTest, RandomNumbersAreSeededByResetAndCanBeFixed) {
    std::vector<int> first;
    for (int n = 0; n < 20; ++n) {
        const int v = base::RandomBetween(5, -5);  // bounds in either order
        EXPECT_GE(v, -5);
        EXPECT_LE(v, 5);
        first.push_back(v);
    }
    // The reset restarts the sequence that SetUp began, so the same 20 numbers return. This loop
    // passes the bounds the other way round, which shows that their order does not change the
    // result.
    sim::ResetWorld();
    for (int n = 0; n < 20; ++n)
        EXPECT_EQ(base::RandomBetween(-5, 5), first[n]);
    // A fixed answer is returned as it is, even outside the bounds asked for: 3 for 10 to 20.
    sim::SetRandomAnswer(3);
    EXPECT_EQ(base::RandomBetween(10, 20), 3);
    sim::ClearRandomAnswer();
    // Equal bounds leave one possible result, so a fixed 3 still in force would show.
    EXPECT_EQ(base::RandomBetween(4, 4), 4);
}

class FileHelpersTest : public BaseServicesTest {
protected:
    void SetUp() override {
        BaseServicesTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folders. A later process can get the same id, so leftovers are removed first.
        root = std::filesystem::temp_directory_path() /
               ("sb_sim_files_" + std::to_string(platform::GetCurrentProcessId()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "luaui" / "sub" / "deeper");
        for (const char* name : {"luaui/b.lua", "luaui/a.lua", "luaui/sub/z.dat",
                                 "luaui/sub/deeper/m.lua", "luaui/a_b.lua"}) {
            // Each file contains its own relative name, and the byte counts in the tests below
            // come from that. The temporary stream closes at the end of the statement, so the text
            // is on disk before a test reads it.
            std::ofstream(root / name) << name;
        }
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path root;
};

TEST_F(FileHelpersTest, ListFolderFilesIsRecursiveSortedAndPrefixedWithTheFolder) {
    // The listing spells every separator "/" (on Windows too), whichever the
    // folder was given with (the client writes backslashes).
    const std::string folder = (root / "luaui").generic_string();
    // The order is by character over the whole path: '.' sorts before '_', so a.lua precedes
    // a_b.lua, and the files under sub come last.
    const std::vector<std::string> expected = {folder + "/a.lua", folder + "/a_b.lua",
                                               folder + "/b.lua", folder + "/sub/deeper/m.lua",
                                               folder + "/sub/z.dat"};
    EXPECT_EQ(base::ListFolderFiles(folder.c_str()), expected);
    EXPECT_EQ(base::ListFolderFiles((folder + "/").c_str()), expected);
    std::string backslashed = folder + "\\";
    // This turns every separator of the path, including those above luaui, and the result must
    // still match the listing with "/".
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(base::ListFolderFiles(backslashed.c_str()), expected);
    // A missing folder and a path that names a file both give an empty list.
    EXPECT_TRUE(base::ListFolderFiles((root / "missing").string().c_str()).empty());
    EXPECT_TRUE(base::ListFolderFiles((folder + "/a.lua").c_str()).empty());
}

TEST_F(FileHelpersTest, FilesOpenReadSeekAndDelete) {
    const std::string path = (root / "luaui/sub/z.dat").string();
    EXPECT_TRUE(base::FileExists(path.c_str()));
    base::BaseFile* f = base::FileOpen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(base::FileSeek(f, 0, SEEK_END), 0);
    // The content "luaui/sub/z.dat" is 15 bytes. Seeking to 6 skips "luaui/" and leaves 9, so the
    // read returns fewer than the 16 asked for, and the zeroed buffer ends the text.
    EXPECT_EQ(base::FileTell(f), 15);
    EXPECT_EQ(base::FileSeek(f, 6, SEEK_SET), 0);
    char buf[16] = {};
    EXPECT_EQ(base::FileRead(buf, 1, sizeof buf, f), 9u);
    EXPECT_STREQ(buf, "sub/z.dat");
    // The file must be closed before it is deleted below, as Windows does not normally delete an
    // open file.
    base::FileClose(f);

    EXPECT_EQ(base::FileOpen((root / "none.lua").string().c_str(), "rb"), nullptr);
    EXPECT_TRUE(platform::DeleteFileA(path.c_str()));
    EXPECT_FALSE(platform::DeleteFileA(path.c_str()));
    EXPECT_FALSE(base::FileExists(path.c_str()));
    EXPECT_EQ(platform::MakeDir((root / "new").string().c_str()), 0);
    EXPECT_EQ(platform::MakeDir((root / "new").string().c_str()), -1);
    // Both deletions are in the journal, the failed one too.
    EXPECT_EQ(sim::CountEntries("DeleteFileA"), 2u);
}

// A FIFO (or a folder) named like a script is never opened: opening a FIFO
// for reading would wait for a writer forever.
TEST_F(FileHelpersTest, OnlyRegularFilesAreOpened) {
    SB_SKIP_WITHOUT_FIFOS();
    const std::string fifo = (root / "luaui" / "pipe.lua").string();
    ASSERT_TRUE(MakeFifo(fifo));
    const std::string folder = (root / "luaui" / "sub").string();
    // The attempts run in a child process, so an open that waits on the FIFO would not hang the
    // test program itself. The child answers with the first path that was wrongly accepted, or
    // with an empty text.
    EXPECT_EQ(RunInChild([&]() -> std::string {
                  for (const std::string& path : {fifo, folder}) {
                      if (base::FileExists(path.c_str())) return path + " exists";
                      if (base::FileOpen(path.c_str(), "rb") != nullptr) return path + " opens";
                      if (platform::OpenRegularFile(path.c_str(), "rb") != nullptr)
                          return path + " opens directly";
                  }
                  return "";
              }),
              "");
    // A regular file in the same folder still opens both ways, so the refusals above come from the
    // kind of file.
    const std::string file = (root / "luaui" / "a.lua").string();
    EXPECT_TRUE(base::FileExists(file.c_str()));
    base::BaseFile* f = base::FileOpen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(base::FileRead(buf, 1, sizeof buf, f), 11u);
    EXPECT_STREQ(buf, "luaui/a.lua");
    base::FileClose(f);
    std::FILE* direct = platform::OpenRegularFile(file.c_str(), "rb");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, direct), 11u);
    std::fclose(direct);
    EXPECT_EQ(platform::OpenRegularFile(file.c_str(), "wb"), nullptr) << "reading modes only";
}

TEST_F(BaseServicesTest, RootFolderAndPrefix) {
    EXPECT_EQ(base::GetRootFolder(), ".");
    EXPECT_EQ(base::GetRootPrefix("script/a.lua"), "");
    EXPECT_FALSE(base::IsPackedResources());
    sim::SetRootFolder("/game");
    EXPECT_EQ(base::GetRootPrefix("script/a.lua"), "/game/");
    sim::SetPackedResources(true);
    // With packed resources the prefix is empty even though the root folder is still "/game".
    EXPECT_EQ(base::GetRootPrefix("script/a.lua"), "");
    sim::ResetWorld();
    EXPECT_EQ(base::GetRootFolder(), ".");
}

// NotifyDelete writes a name, never an address: engine objects go by their
// journal name, other objects by their place among the unnamed ones. Two runs
// that announce the same objects in the same order write the same entries,
// wherever the objects happen to lie in memory.
TEST_F(BaseServicesTest, NotifyDeleteNamesObjectsTheSameOnEveryRun) {
    auto announce = [] {
        // Resetting before the effects are made starts both counts at 1. Engine objects share one
        // count across their types, hence effect#1 and screeneffect#2, while unnamed objects are
        // numbered apart as they are announced.
        sim::ResetWorld();
        auto effect = std::make_unique<C3DMapEffect>();
        auto screen = std::make_unique<CScreen3DEffect>();
        auto first = std::make_unique<int>(1);
        auto second = std::make_unique<std::string>("buffer");
        base::NotifyDelete(first.get());
        base::NotifyDelete(effect.get());
        base::NotifyDelete(second.get());
        base::NotifyDelete(screen.get());
        base::NotifyDelete(first.get());  // the same address again: a new object
        base::NotifyDelete(nullptr);
        EXPECT_EQ(sim::DeleteNoticeName(effect.get()), effect->JournalName());
        // The address was announced twice, as object#1 and later as object#3, and the lookup gives
        // the latest name.
        EXPECT_EQ(sim::DeleteNoticeName(first.get()), "object#3");
        std::vector<std::string> names;
        for (const sim::Entry* entry : sim::FindEntries("NotifyDelete")) {
            // The name is the entry's target, and nothing else is written that could differ
            // between runs.
            EXPECT_TRUE(entry->args.empty()) << entry->ToString();
            names.push_back(entry->target);
        }
        return names;
    };
    const std::vector<std::string> expected = {"object#1",       "effect#1", "object#2",
                                               "screeneffect#2", "object#3", "null"};
    EXPECT_EQ(announce(), expected);
    // Objects of the second run lie elsewhere (the first run's are still
    // held while these are made): the names stay.
    auto held = std::make_unique<std::vector<int>>(1000);
    EXPECT_EQ(announce(), expected);
    // A deleted engine object is no longer known by its old name.
    sim::ResetWorld();
    auto effect = std::make_unique<C3DMapEffect>();
    // Only the address is kept, and it is never read through. Once the effect is deleted, its
    // notice counts as the first unnamed object since the reset.
    const void* gone = effect.get();
    effect.reset();
    base::NotifyDelete(gone);
    EXPECT_EQ(sim::DeleteNoticeName(gone), "object#1");
    // An address that was never announced has an empty name.
    EXPECT_EQ(sim::DeleteNoticeName(held.get()), "");
}

}  // namespace
