#include "script_files/ScriptFolderConverter.h"

#include <optional>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "DatTestUtil.h"
#include "engine/sim/Journal.h"
#include "support/ChildProcess.h"
#include "support/LuaTestUtil.h"

namespace dat {
// Lets a failed comparison print its counts. It has to live in the namespace of ConvertResult,
// where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const ConvertResult& r) {
    return out << "{converted " << r.converted << ", skipped " << r.skipped << ", failed "
               << r.failed << ", kept " << r.kept << "}";
}
}  // namespace dat

namespace {

using namespace dattest;

// A working folder holding the three user-interface folders and the scene
// folder, with the fixture key set.
class ScriptFolderConverterTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Both variables are removed so that the environment the tests are started from has no say
        // in the key.
        unsetenv("SCRIPTBRIDGE_DAT_KEY");
        unsetenv("SCRIPTBRIDGE_DAT_IV");
        ASSERT_TRUE(SetDatKeySettings(kKey, kIv));
        for (const auto& [path, text] : sources)
            WriteBytes(path, text);
        // This file is neither ".lua" nor ".dat", so it accounts for one skipped file in the
        // expected counts.
        WriteBytes("UIScript/readme.txt", "not a script");
        WriteBytes("script/scene.lua", "scene = 1");
    }
    void TearDown() override {
        ClearDatKeySettings();
        WorldTest::TearDown();
    }

    // Swaps the last three characters, so "UIScript/a.lua" becomes "UIScript/a.dat"; the path must
    // end in a three-letter extension.
    static std::string Twin(const std::string& lua) {
        return lua.substr(0, lua.size() - 3) + "dat";
    }

    // The sizes cover a text shorter than one 512-byte payload, one that fills it exactly, and one
    // of 1500 bytes that needs three. The map's key order is also the order in which the converter
    // visits the files.
    const std::map<std::string, std::string> sources = {
        {"UIScript/a.lua", "a = 1"},
        {"UIScript/sub/b.lua", RandomBytes(1500, 2)},
        {"UIscriptTask/c.lua", std::string(512, 'c')},
        {"luaui/deep/er/d.lua", "d = {}"},
    };
    LogRecorder log;
};

TEST_F(ScriptFolderConverterTest, EncryptStripAndRestoreTheFolders) {
    // Four sources are encrypted and the readme is skipped; the kept count is left at its default.
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(2), (dat::ConvertResult{4, 1, 0}));
    for (const auto& [path, text] : sources)
        EXPECT_EQ(ReadBytes(Twin(path)), Encode(text, FixtureKey()));
    EXPECT_FALSE(Exists("script/scene.dat")) << "the scene folder is not touched";

    // The four sources are deleted. The readme and the four new ".dat" files make up the five
    // skipped ones.
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(0), (dat::ConvertResult{4, 5, 0}));
    for (const auto& [path, text] : sources)
        EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists("script/scene.lua"));
    EXPECT_TRUE(Exists("UIScript/readme.txt"));
    // Folders in their order, each in name order.
    const auto deletes = sim::FindEntries("DeleteFileA");
    ASSERT_EQ(deletes.size(), 4u);
    EXPECT_EQ(deletes[0]->args[0].s, "UIScript/a.lua");
    EXPECT_EQ(deletes[1]->args[0].s, "UIScript/sub/b.lua");
    EXPECT_EQ(deletes[2]->args[0].s, "UIscriptTask/c.lua");
    EXPECT_EQ(deletes[3]->args[0].s, "luaui/deep/er/d.lua");

    ConvertScriptFolders(1);
    for (const auto& [path, text] : sources)
        EXPECT_EQ(ReadBytes(path), text);
    // A second restore finds each ".lua" already holding the right text and still counts it as
    // converted. The readme and the four ".lua" files are the five skipped.
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{4, 5, 0}));
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(ScriptFolderConverterTest, StripKeepsSourcesWithoutAFaithfulTwin) {
    ASSERT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 4);
    // From here three sources lose their faithful twin in different ways: a.lua is edited after
    // encryption, b.lua has no ".dat", and the ".dat" of c.lua is plain text. The empty pair added
    // below is faithful and may go.
    WriteBytes("UIScript/a.lua", "a = 2");
    std::filesystem::remove("UIScript/sub/b.dat");
    WriteBytes("UIscriptTask/c.dat", "not encrypted at all");
    WriteBytes("luaui/empty.lua", "");
    WriteBytes("luaui/empty.dat", Encode("", FixtureKey()));
    log.errors.clear();

    // Mode 7 is expected to act as mode 0 does. The second pass finds d.lua and empty.lua already
    // gone, while the three failures repeat because failing changes nothing on disk.
    for (int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        log.errors.clear();
        EXPECT_EQ(dat::ConvertScriptFoldersCounted(mode).failed, 3);
        EXPECT_TRUE(Exists("UIScript/a.lua"));
        EXPECT_TRUE(Exists("UIScript/sub/b.lua"));
        EXPECT_TRUE(Exists("UIscriptTask/c.lua"));
        EXPECT_FALSE(Exists("luaui/deep/er/d.lua"));
        EXPECT_FALSE(Exists("luaui/empty.lua")) << "an empty text has a faithful empty twin";
        // There is one line for each kept source, in visiting order, so each index below can be
        // matched to its own reason.
        ASSERT_EQ(log.errors.size(), 3u);
        EXPECT_NE(log.errors[0].find("kept 'UIScript/a.lua'"), std::string::npos) << log.errors[0];
        EXPECT_NE(log.errors[0].find("not decrypt to the same"), std::string::npos);
        EXPECT_NE(log.errors[1].find("kept 'UIScript/sub/b.lua'"), std::string::npos);
        EXPECT_NE(log.errors[1].find("cannot be opened"), std::string::npos);
        EXPECT_NE(log.errors[2].find("kept 'UIscriptTask/c.lua'"), std::string::npos);
        EXPECT_NE(log.errors[2].find("signature"), std::string::npos);
    }
    EXPECT_EQ(ReadBytes("UIScript/a.lua"), "a = 2");
}

TEST_F(ScriptFolderConverterTest, FailedFilesAreCountedAndTheRestGoesOn) {
    // Cutting the image to 100 bytes leaves no room for a whole record, whose payload alone is 512
    // bytes.
    WriteBytes("UIScript/bad.dat", Encode("x = 1", FixtureKey()).substr(0, 100));
    WriteBytes("UIScript/good.dat", Encode("y = 2", FixtureKey()));
    WriteBytes("UIScript/none.dat", Encode("", FixtureKey()));
    // good.dat and none.dat are converted and bad.dat fails. The readme and the four sources are
    // the five skipped, as none of the sources has been encrypted in this test.
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{2, 5, 1}));
    EXPECT_EQ(ReadBytes("UIScript/good.lua"), "y = 2");
    EXPECT_FALSE(Exists("UIScript/bad.lua"));
    EXPECT_EQ(ReadBytes("UIScript/none.lua"), "") << "the signature alone is the empty text";
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("UIScript/bad.dat"), std::string::npos);
}

// Decrypting leaves every ".lua" whose text differs from its ".dat" as it is
// (an author's edit, or something that is no regular file), logs why and
// counts it apart; a ".lua" that already holds the text counts as converted.
TEST_F(ScriptFolderConverterTest, DecryptKeepsSourcesThatDifferFromTheirDat) {
    SB_SKIP_WITHOUT_FIFOS();
    ASSERT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 4);
    WriteBytes("UIScript/a.lua", "a = 2 -- not saved anywhere else");
    std::filesystem::remove("UIscriptTask/c.lua");
    WriteBytes("luaui/pipe.dat", Encode("pipe = 1", FixtureKey()));
    ASSERT_TRUE(MakeFifo("luaui/pipe.lua"));
    log.errors.clear();
    // Opening a fifo that has no writer blocks the reader, so the first run takes place in a child
    // process. Its files remain, but its log lines stay in its own memory, which is why the run is
    // repeated below.
    EXPECT_EQ(RunInChild([&]() -> std::string {
                  const dat::ConvertResult result = dat::ConvertScriptFoldersCounted(1);
                  std::ostringstream shown;
                  shown << result;
                  // Of five ".dat" files, b, c and d are converted while a and pipe are kept.
                  // Skipped are the readme and the ".lua" files of a, b and d; the fifo is not
                  // counted.
                  return result == dat::ConvertResult{3, 4, 0, 2} ? "" : shown.str();
              }),
              "");
    EXPECT_EQ(ReadBytes("UIScript/a.lua"), "a = 2 -- not saved anywhere else");
    EXPECT_EQ(ReadBytes("UIscriptTask/c.lua"), sources.at("UIscriptTask/c.lua"));
    EXPECT_EQ(std::filesystem::status("luaui/pipe.lua").type(), std::filesystem::file_type::fifo);

    // Again in this process, for the log lines (c.lua is there now).
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{3, 5, 0, 2}));
    ASSERT_EQ(log.errors.size(), 2u);
    EXPECT_NE(log.errors[0].find("kept 'UIScript/a.lua'"), std::string::npos) << log.errors[0];
    EXPECT_NE(log.errors[1].find("kept 'luaui/pipe.lua'"), std::string::npos) << log.errors[1];
    EXPECT_EQ(ReadBytes("UIScript/a.lua"), "a = 2 -- not saved anywhere else");
}

// An empty script survives encrypt, strip and decrypt: the signature alone is
// its encoding, and decrypting writes the empty text back.
TEST_F(ScriptFolderConverterTest, EmptyScriptsSurviveARoundTrip) {
    WriteBytes("UIScript/empty.lua", "");
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 5);
    EXPECT_EQ(ReadBytes("UIScript/empty.dat")->size(), dat::kSignatureSize);
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(0).converted, 5);
    EXPECT_FALSE(Exists("UIScript/empty.lua"));
    // Stripping has removed all the ".lua" files, so only the readme is left to skip.
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{5, 1, 0}));
    EXPECT_EQ(ReadBytes("UIScript/empty.lua"), "");
    for (const auto& [path, text] : sources)
        EXPECT_EQ(ReadBytes(path), text);
    EXPECT_TRUE(log.errors.empty());

    // Records without text are a damaged file, which the loader refuses: the
    // empty source beside it is kept.
    std::string zeroed = Encode("z = 1", FixtureKey());
    // The record stays in the image but claims to hold no text, unlike a true empty encoding,
    // which is the signature alone.
    SetRecordLength(zeroed, 0, 0);
    WriteBytes("UIScript/zeroed.dat", zeroed);
    WriteBytes("UIScript/zeroed.lua", "");
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(0).failed, 1);
    EXPECT_TRUE(Exists("UIScript/zeroed.lua"));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("kept 'UIScript/zeroed.lua'"), std::string::npos);
}

// Temporary files an interrupted run left behind are no scripts: every mode
// removes them and converts nothing from them. Other ".tmp" files stay.
TEST_F(ScriptFolderConverterTest, LeftoverTemporaryFilesAreRemovedNotConverted) {
    ASSERT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 4);
    WriteBytes("UIScript/notes.tmp", "an author's file");
    // Mode 0 has to come last, since it deletes the sources that mode 2 reads. The leftovers are
    // written anew on each pass because the pass before removed them.
    for (int mode : {2, 1, 0}) {
        SCOPED_TRACE(mode);
        WriteBytes("UIScript/a.lua.tmp", "a = 'half writ");
        WriteBytes("luaui/deep/er/d.dat.tmp", Encode("d = 'half'", FixtureKey()).substr(0, 300));
        // The two removed leftovers count as skipped, together with the readme, notes.tmp and the
        // four files of the kind that the mode does not read: 2 + 2 + 4 = 8.
        EXPECT_EQ(dat::ConvertScriptFoldersCounted(mode), (dat::ConvertResult{4, 8, 0}));
        EXPECT_FALSE(Exists("UIScript/a.lua.tmp"));
        EXPECT_FALSE(Exists("luaui/deep/er/d.dat.tmp"));
        EXPECT_FALSE(Exists("UIScript/a.lua.dat")) << "nothing is made from a temporary file";
        EXPECT_FALSE(Exists("luaui/deep/er/d.dat.lua"));
        EXPECT_EQ(ReadBytes("UIScript/notes.tmp"), "an author's file");
        EXPECT_EQ(ReadBytes("UIScript/a.dat"), Encode("a = 1", FixtureKey()));
    }
    EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? "" : log.errors[0]);
}

TEST_F(ScriptFolderConverterTest, MissingSettingsFailTheRunWithOneLine) {
    ClearDatKeySettings();
    dat::DatKey key;
    std::string problem;
    // A build may bring its own key, and then the missing-key path cannot be reached.
    if (dat::ResolveDatKey(key, problem)) GTEST_SKIP() << "this build sets the key";
    for (int mode : {2, 0}) {
        SCOPED_TRACE(mode);
        log.errors.clear();
        // Each of the four sources counts as failed, yet the cause is logged once for the whole
        // run. Mode 1 is left out because there is no ".dat" here to decrypt.
        EXPECT_EQ(dat::ConvertScriptFoldersCounted(mode), (dat::ConvertResult{0, 1, 4}));
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_NE(log.errors[0].find("SCRIPTBRIDGE_DAT_KEY is not set"), std::string::npos);
    }
    for (const auto& [path, text] : sources) {
        EXPECT_EQ(ReadBytes(path), text);
        EXPECT_FALSE(Exists(Twin(path)));
    }
}

}  // namespace

namespace {

// "x.lua.bak" encrypts to "x.lua.dat", which names its own output: a second
// run leaves it as it is (before, it encrypted the encrypted file over
// itself), and decrypting gives back the original text.
TEST_F(ScriptFolderConverterTest, AFileNamedAsItsOwnOutputIsNeverConvertedOverItself) {
    const std::string plain = "kept = 'the original'";
    WriteBytes("UIScript/x.lua.bak", plain);
    ASSERT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 5);
    const std::optional<std::string> encrypted = ReadBytes("UIScript/x.lua.dat");
    ASSERT_EQ(encrypted, Encode(plain, FixtureKey()));
    dat::ConvertScriptFoldersCounted(2);
    EXPECT_EQ(ReadBytes("UIScript/x.lua.dat"), encrypted);
    dat::ConvertScriptFoldersCounted(0);
    EXPECT_EQ(ReadBytes("UIScript/x.lua.dat"), encrypted);
    dat::ConvertScriptFoldersCounted(1);
    EXPECT_EQ(ReadBytes("UIScript/x.lua.lua"), plain);
    EXPECT_TRUE(log.errors.empty());
}

}  // namespace
