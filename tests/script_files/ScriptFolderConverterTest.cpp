#include "script_files/ScriptFolderConverter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "DatTestUtil.h"
#include "engine/sim/Journal.h"
#include "support/LuaTestUtil.h"

namespace dat {
std::ostream& operator<<(std::ostream& out, const ConvertResult& r) {
    return out << "{converted " << r.converted << ", skipped " << r.skipped << ", failed "
               << r.failed << "}";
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
        unsetenv("SCRIPTBRIDGE_DAT_KEY");
        unsetenv("SCRIPTBRIDGE_DAT_IV");
        ASSERT_TRUE(SetDatKeySettings(kKey, kIv));
        for (const auto& [path, text] : sources)
            WriteBytes(path, text);
        WriteBytes("UIScript/readme.txt", "not a script");
        WriteBytes("script/scene.lua", "scene = 1");
    }
    void TearDown() override {
        ClearDatKeySettings();
        WorldTest::TearDown();
    }

    static std::string Twin(const std::string& lua) {
        return lua.substr(0, lua.size() - 3) + "dat";
    }

    const std::map<std::string, std::string> sources = {
        {"UIScript/a.lua", "a = 1"},
        {"UIScript/sub/b.lua", RandomBytes(1500, 2)},
        {"UIscriptTask/c.lua", std::string(512, 'c')},
        {"luaui/deep/er/d.lua", "d = {}"},
    };
    LogRecorder log;
};

TEST_F(ScriptFolderConverterTest, EncryptStripAndRestoreTheFolders) {
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(2), (dat::ConvertResult{4, 1, 0}));
    for (const auto& [path, text] : sources)
        EXPECT_EQ(ReadBytes(Twin(path)), Encode(text, FixtureKey()));
    EXPECT_FALSE(Exists("script/scene.dat")) << "the scene folder is not touched";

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
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{4, 5, 0}));
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(ScriptFolderConverterTest, StripKeepsSourcesWithoutAFaithfulTwin) {
    ASSERT_EQ(dat::ConvertScriptFoldersCounted(2).converted, 4);
    WriteBytes("UIScript/a.lua", "a = 2");
    std::filesystem::remove("UIScript/sub/b.dat");
    WriteBytes("UIscriptTask/c.dat", "not encrypted at all");
    WriteBytes("luaui/empty.lua", "");
    WriteBytes("luaui/empty.dat", Encode("", FixtureKey()));
    log.errors.clear();

    for (int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        log.errors.clear();
        EXPECT_EQ(dat::ConvertScriptFoldersCounted(mode).failed, 3);
        EXPECT_TRUE(Exists("UIScript/a.lua"));
        EXPECT_TRUE(Exists("UIScript/sub/b.lua"));
        EXPECT_TRUE(Exists("UIscriptTask/c.lua"));
        EXPECT_FALSE(Exists("luaui/deep/er/d.lua"));
        EXPECT_FALSE(Exists("luaui/empty.lua")) << "an empty text has a faithful empty twin";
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
    WriteBytes("UIScript/bad.dat", Encode("x = 1", FixtureKey()).substr(0, 100));
    WriteBytes("UIScript/good.dat", Encode("y = 2", FixtureKey()));
    WriteBytes("UIScript/none.dat", Encode("", FixtureKey()));
    EXPECT_EQ(dat::ConvertScriptFoldersCounted(1), (dat::ConvertResult{1, 6, 1}));
    EXPECT_EQ(ReadBytes("UIScript/good.lua"), "y = 2");
    EXPECT_FALSE(Exists("UIScript/bad.lua"));
    EXPECT_FALSE(Exists("UIScript/none.lua"));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("UIScript/bad.dat"), std::string::npos);
}

TEST_F(ScriptFolderConverterTest, MissingSettingsFailTheRunWithOneLine) {
    ClearDatKeySettings();
    dat::DatKey key;
    std::string problem;
    if (dat::ResolveDatKey(key, problem)) GTEST_SKIP() << "this build sets the key";
    for (int mode : {2, 0}) {
        SCOPED_TRACE(mode);
        log.errors.clear();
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
