// The run verb's tail of the host's log folder: it lists the folder again
// only when its entries change, so every change of them must still be seen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/scene_player/HostLog.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Messages(player::HostLogTail& tail) {
    std::vector<std::string> messages;
    for (const player::HostLogLine& line : tail.NewLines())
        messages.push_back(line.message);
    return messages;
}

void Append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

using Lines = std::vector<std::string>;

TEST(HostLogTail, SeesEveryFileThatComesGoesOrGrows) {
    const fs::path root = fs::temp_directory_path() / ("sb-hostlog-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path folder = root / "debug";
    player::HostLogTail tail(folder.string());

    tail.SkipExisting();  // no folder yet
    EXPECT_EQ(Messages(tail), Lines{});
    fs::create_directory(folder);
    Append(folder / "lua1_x64.log", "--debug [1 2] one\n");
    EXPECT_EQ(Messages(tail), Lines{"one"}) << "the folder made after the start";

    Append(folder / "lua1_x64.log", "two\nthr");
    EXPECT_EQ(Messages(tail), Lines{"two"}) << "a line being written waits";
    Append(folder / "lua1_x64.log", "ee\n");
    EXPECT_EQ(Messages(tail), Lines{"three"});
    EXPECT_EQ(Messages(tail), Lines{});

    Append(folder / "lua0_x64.log", "older\n");
    Append(folder / "lua2_x64.log", "newer\n");
    Append(folder / "notes.txt", "no log\n");
    Append(folder / "lua1_x64.log", "four\n");
    EXPECT_EQ(Messages(tail), (Lines{"older", "four", "newer"})) << "new files, in name order";

    Append(root / "lua3_x64.log", "moved in\n");
    fs::rename(root / "lua3_x64.log", folder / "lua3_x64.log");
    EXPECT_EQ(Messages(tail), Lines{"moved in"});

    fs::remove(folder / "lua2_x64.log");
    Append(folder / "lua2_x64.log", "re\n");
    EXPECT_EQ(Messages(tail), Lines{"re"}) << "a file replaced by a shorter one";

    fs::remove_all(folder);
    EXPECT_EQ(Messages(tail), Lines{});
    fs::create_directory(folder);
    Append(folder / "lua4_x64.log", "new folder\n");
    EXPECT_EQ(Messages(tail), Lines{"new folder"}) << "the folder removed and made again";

    // A folder moved away is followed no more: what it gets later is not
    // the log's, what the new folder in its place gets is.
    fs::rename(folder, root / "old");
    EXPECT_EQ(Messages(tail), Lines{});
    Append(root / "old" / "lua5_x64.log", "moved away\n");
    fs::create_directory(folder);
    Append(folder / "lua6_x64.log", "in its place\n");
    EXPECT_EQ(Messages(tail), Lines{"in its place"}) << "the folder moved away, a new one made";
    fs::rename(folder, root / "older");
    fs::rename(root / "old", folder);
    EXPECT_EQ(Messages(tail), Lines{"moved away"}) << "a folder moved in";
    Append(folder / "lua7_x64.log", "later\n");
    EXPECT_EQ(Messages(tail), Lines{"later"});
    fs::remove_all(root);
}

// A log file deleted and made again under its name is a new file, read from
// its start however long it is; what the old one got before it went is read
// first. Where files have no identity (Windows), only a shorter new file is
// told from the old one, as the first test shows.
TEST(HostLogTail, ReadsAFileMadeAgainUnderItsNameWholeAfterTheOldOnesLastLines) {
#if defined(_WIN32)
    GTEST_SKIP() << "files are told apart by their identity only where they have one";
#else
    const fs::path root =
        fs::temp_directory_path() / ("sb-hostlog-again-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "debug");
    const fs::path log = root / "debug" / "lua1_x64.log";
    Append(log, "before the start\n");
    player::HostLogTail tail((root / "debug").string());
    tail.SkipExisting();
    Append(log, "one\n");
    EXPECT_EQ(Messages(tail), Lines{"one"});

    Append(log, "last of the old file\n");
    fs::remove(log);
    Append(log, "a longer first line of the new file\nsecond\n");
    EXPECT_EQ(Messages(tail),
              (Lines{"last of the old file", "a longer first line of the new file", "second"}));
    Append(log, "third\n");
    EXPECT_EQ(Messages(tail), Lines{"third"});

    // Made again between two calls with nothing new in the old one, and
    // exactly as long as what was read of it.
    fs::remove(log);
    const size_t readOfIt =
        std::string("a longer first line of the new file\nsecond\nthird\n").size();
    const std::string sameSize(readOfIt - 1, 'x');
    Append(log, sameSize + "\n");
    EXPECT_EQ(Messages(tail), Lines{sameSize});

    // A file replaced by a rename is new as well.
    Append(root / "next.log", "renamed in\n");
    fs::rename(root / "next.log", log);
    EXPECT_EQ(Messages(tail), Lines{"renamed in"});

    // Deleted and not made again: its last lines are still read.
    Append(log, "gone with its file\n");
    fs::remove(log);
    EXPECT_EQ(Messages(tail), Lines{"gone with its file"});
    EXPECT_EQ(Messages(tail), Lines{});
    fs::remove_all(root);
#endif
}

// Closing an inotify instance waits for the kernel to reap its marks, so the
// tail keeps one for its life however often the folder comes and goes.
TEST(HostLogTail, KeepsOneWatchWhileTheFolderComesAndGoes) {
    const fs::path root =
        fs::temp_directory_path() / ("sb-hostlog-one-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path folder = root / "debug";
    player::HostLogTail tail(folder.string());
    tail.SkipExisting();
    for (int round = 0; round < 3; ++round) {
        for (int call = 0; call < 5; ++call)
            EXPECT_EQ(Messages(tail), Lines{}) << "no folder, round " << round;
        fs::create_directory(folder);
        const std::string line = "round " + std::to_string(round);
        Append(folder / ("lua" + std::to_string(round) + "_x64.log"), line + "\n");
        EXPECT_EQ(Messages(tail), Lines{line});
        fs::remove_all(folder);
    }
#if defined(__linux__)
    EXPECT_EQ(tail.InstancesOpened(), 1);
#else
    EXPECT_EQ(tail.InstancesOpened(), 0);
#endif
    fs::remove_all(root);
}

// A run asks the tail after every engine call. While its folder is missing,
// the tail waits for it to appear instead of looking for it every time, and
// still reads the first line written once it is there, also after it went
// again, and also when the folder it would appear in is missing too.
TEST(HostLogTail, WaitsForAMissingFolderWithoutListingItAtEveryCall) {
    const fs::path root =
        fs::temp_directory_path() / ("sb-hostlog-wait-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    for (const fs::path& folder : {root / "debug", root / "game" / "debug"}) {
        player::HostLogTail tail(folder.string());
        tail.SkipExisting();
        for (int round = 0; round < 2; ++round) {
            const int before = tail.Listings();
            for (int call = 0; call < 50; ++call)
                EXPECT_EQ(Messages(tail), Lines{}) << folder << ", round " << round;
#if defined(__linux__)
            if (folder.parent_path() == root) {
                EXPECT_LE(tail.Listings() - before, 1) << folder;
            }
#endif
            fs::create_directories(folder);
            const std::string line = "round " + std::to_string(round);
            Append(folder / ("lua" + std::to_string(round) + "_x64.log"), line + "\n");
            EXPECT_EQ(Messages(tail), Lines{line}) << folder;
            fs::remove_all(folder.parent_path() == root ? folder : folder.parent_path());
        }
    }
    fs::remove_all(root);
}

}  // namespace
