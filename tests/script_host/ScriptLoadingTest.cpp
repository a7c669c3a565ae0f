// Finding, reading and compiling script files: folders, the ".dat" fallback,
// the lower-case retry, packed resources, DoFileEx/DoFileNew/GetRootPath, and
// precompiled chunks refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>

#include "engine/sim/Sim.h"
#include "scene/SceneTestUtil.h"
#include "script_files/DatCodec.h"
#include "script_files/DatTestUtil.h"
#include "support/ChildProcess.h"

namespace {

class ScriptLoadingTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        ASSERT_TRUE(SetDatKeySettings(dattest::kKey, dattest::kIv));
    }
    void TearDown() override {
        ClearDatKeySettings();
        SceneTest::TearDown();
    }

    // Writes an encrypted script at a path below the working folder.
    void WriteDat(const std::string& path, const std::string& plain) {
        WriteTextFile(workDir / path, dattest::Encode(plain, dattest::FixtureKey()));
    }

    // A running scene whose object is the global `scene` of the host state.
    LuaSceneScript* Host(const char* name = "host.lua") {
        LuaSceneScript* s = Start(name, "scene = GetScene()\nscene:WaitMilSec(100000)\n");
        EXPECT_NE(s, nullptr);
        return s;
    }

    // The message of the last "lua error" report ("" when none).
    std::string LastError() {
        const sim::Entry* report = sim::LastEntry("Report");
        return report ? report->args[1]["err_msg"].s : std::string();
    }

    // The bytes of a compiled chunk, from Lua itself.
    std::string Bytecode() {
        lua_State* L = State();
        Lua("dumped = string.dump(function() pwned = 1 end)");
        lua_getglobal(L, "dumped");
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        std::string text(bytes, length);
        lua_pop(L, 1);
        EXPECT_EQ(text[0], '\x1b');
        return text;
    }
};

TEST_F(ScriptLoadingTest, SceneFileFallsBackToTheDatNameOnlyWhenTheLuaFileIsMissing) {
    host->SetDebugEnabled(true);
    struct Case {
        const char* name;
        const char* present;  // encrypted file written in script/
    } cases[] = {
        {"a.lua", "a.dat"},
        {"x.lua.bak", "x.dat.bak"},  // the first ".lua", anywhere in the name
        {"y.lua.lua", "y.dat.lua"},
    };
    for (const Case& c : cases) {
        WriteDat(std::string("script/") + c.present, "ran = '" + std::string(c.present) + "'");
        ASSERT_TRUE(host->RunScript(c.name, 0, 0, nullptr)) << c.name << ": " << LastError();
        LuaSceneScript* scene = host->scenes.back();
        EXPECT_EQ(Text("ran"), c.present);
        EXPECT_EQ(scene->GetFileName(), c.name);  // scenes are found by the requested name
    }

    // No ".lua" in the name: no fallback, the name itself is tried.
    WriteDat("script/noext.dat", "ran = 'noext'");
    EXPECT_FALSE(host->RunScript("noext", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "cannot open script/noext");

    // A plain file of the requested name wins.
    WriteScript("b.lua", "plainRan = 1");
    WriteDat("script/b.dat", "plainRan = 2");
    EXPECT_TRUE(host->RunScript("b.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("plainRan"), 1);
}

TEST_F(ScriptLoadingTest, UnreadableDatScriptsFailToLoad) {
    host->SetDebugEnabled(true);
    WriteScript("plain.dat", "ran = 1");  // no signature
    WriteDat("script/good.dat", "ran = 2");
    std::string damaged = dattest::Encode("ran = 3", dattest::FixtureKey());
    dattest::SetRecordLength(damaged, 0, 600);  // a length field out of range
    WriteTextFile(workDir / "script" / "damaged.dat", damaged);
    for (const char* name : {"plain.lua", "damaged.lua"}) {
        EXPECT_FALSE(host->RunScript(name, 0, 0, nullptr)) << name;
        EXPECT_EQ(LastError(),
                  "cannot decrypt script/" +
                      std::string(name).replace(std::string(name).find(".lua"), 4, ".dat"));
    }
    // Without the fixture key the file does not decrypt (to anything runnable).
    ClearDatKeySettings();
    unsetenv("SCRIPTBRIDGE_DAT_KEY");
    unsetenv("SCRIPTBRIDGE_DAT_IV");
    EXPECT_FALSE(host->RunScript("good.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("ran"), -1);
}

TEST_F(ScriptLoadingTest, IncludedDatFilesAreDecryptedToo) {
    WriteDat("script/enc.dat", "fromEx = (fromEx or 0) + 1");
    WriteDat("lib/enc.dat", "fromNew = 1");
    Host();
    sim::ClearJournal();
    Lua("scene:DoFileEx('enc.lua', 0)\n"
        "scene:DoFileNew('lib/enc.lua')\n"
        "assert(fromEx == 1 and fromNew == 1)");
    // DoFileNew announces the decrypted buffer before freeing it.
    EXPECT_EQ(sim::CountEntries("NotifyDelete"), 1u);
}

TEST_F(ScriptLoadingTest, ChunkNamesKeepThePath) {
    host->SetDebugEnabled(true);
    WriteScript("bad.lua", "x = 1\nerror('boom')\n");
    EXPECT_FALSE(host->RunScript("bad.lua", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "script/bad.lua:2: boom");
    WriteScript("syntax.lua", "x = = 1\n");
    EXPECT_FALSE(host->RunScript("syntax.lua", 0, 0, nullptr));
    EXPECT_EQ(sim::LastEntry("Report")->args[1]["err_type"].s,
              "syntax error during pre-compilation");
    EXPECT_EQ(LastError().rfind("script/syntax.lua:1:", 0), 0u) << LastError();
    WriteScript("shebang.lua", "#!/usr/bin/lua\nerror('line two')\n");
    EXPECT_FALSE(host->RunScript("shebang.lua", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "script/shebang.lua:2: line two");
}

TEST_F(ScriptLoadingTest, PrecompiledChunksAreRefusedOnEveryPath) {
    host->SetDebugEnabled(true);
    std::string bytecode = Bytecode();
    WriteScript("bin.lua", bytecode);
    WriteScript("hashbin.lua", "#!/usr/bin/lua\n" + bytecode);
    EXPECT_FALSE(host->RunScript("bin.lua", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "script/bin.lua: precompiled chunks are refused");
    EXPECT_FALSE(host->RunScript("hashbin.lua", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "script/hashbin.lua: precompiled chunks are refused");
    WriteDat("script/encbin.dat", bytecode);  // decrypted first, then refused
    EXPECT_FALSE(host->RunScript("encbin.lua", 0, 0, nullptr));
    EXPECT_EQ(LastError(), "script/encbin.dat: precompiled chunks are refused");

    Host();
    Lua("scene:DoFileEx('bin.lua', 0)");
    EXPECT_EQ(LastError(), "script/bin.lua: precompiled chunks are refused");
    Lua("scene:DoFileNew('script/bin.lua')");
    EXPECT_EQ(LastError(), "./script/bin.lua: precompiled chunks are refused");
    EXPECT_EQ(Number("pwned"), -1);
}

TEST_F(ScriptLoadingTest, DoFileExSearchesTheFolderOfItsKind) {
    host->SetDebugEnabled(true);
    WriteTextFile(workDir / "script" / "inc.lua", "where = 'script'");
    WriteTextFile(workDir / "UIScript" / "inc.lua", "where = 'UIScript'");
    WriteTextFile(workDir / "UIscriptTask" / "inc.lua", "where = 'UIscriptTask'");
    WriteTextFile(workDir / "inc.lua", "where = 'root'");
    Host();
    struct Case {
        int kind;
        const char* where;
    } cases[] = {{0, "script"}, {1, "UIScript"}, {2, "UIscriptTask"}, {7, "root"}, {-1, "root"}};
    for (const Case& c : cases) {
        Lua("where = nil; scene:DoFileEx('inc.lua', " + std::to_string(c.kind) + ")");
        EXPECT_EQ(Text("where"), c.where) << c.kind;
    }
    sim::ClearJournal();
    Lua("assert(select('#', scene:DoFileEx('none.lua', 0)) == 0)");
    EXPECT_EQ(LastError(), "cannot open script/none.lua");
    Lua("assert(select('#', scene:DoFileEx('inc.lua')) == 0)");  // wrong count: nothing
    EXPECT_NE(DebugLog().find("expect num = 2, file: unknown!"), std::string::npos);
}

TEST_F(ScriptLoadingTest, DoFileNewRetriesInLowerCase) {
    host->SetDebugEnabled(true);
    WriteTextFile(workDir / "lib" / "util.lua", "utilRan = (utilRan or 0) + 1");
    Host();
    Lua("scene:DoFileNew('lib/util.lua')");
    Lua("scene:DoFileNew('LIB/Util.LUA')");
    EXPECT_EQ(Number("utilRan"), 2);
    sim::ClearJournal();
    Lua("scene:DoFileNew('lib/none.lua')");
    EXPECT_EQ(LastError(), "cannot find lib/none.lua");
    LuaResult r = RunLua(State(), "scene:DoFileNew({})");
    EXPECT_NE(r.message.find("string expected, got table"), std::string::npos) << r.message;
}

TEST_F(ScriptLoadingTest, PackedResourcesOfferOnlyDatScripts) {
    host->SetDebugEnabled(true);
    WriteTextFile(workDir / "lib" / "util.lua", "utilRan = 1");
    Host();
    sim::SetPackedResources(true);
    EXPECT_EQ(host->scenes[0]->ResolveScriptPath("lib/util.lua"), nullptr);
    WriteTextFile(workDir / "lib" / "util.dat", "encrypted");
    const char* path = host->scenes[0]->ResolveScriptPath("lib/util.lua");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "lib/util.dat");
    sim::SetPackedResources(false);
    path = host->scenes[0]->ResolveScriptPath("LIB/UTIL.LUA");
    ASSERT_NE(path, nullptr);
#ifdef _WIN32
    // The name as given is tried first, and Windows finds the file by it.
    EXPECT_STREQ(path, "./LIB/UTIL.LUA");
#else
    EXPECT_STREQ(path, "./lib/util.lua");
#endif
}

TEST_F(ScriptLoadingTest, RootPathAppendsExactlyOneSlash) {
    Host();
    struct Case {
        const char* root;
        bool packed;
        const char* path;
    } cases[] = {
        {"game", false, "game/"}, {"game/", false, "game//"}, {"", false, "/"}, {"game", true, ""}};
    for (const Case& c : cases) {
        sim::SetRootFolder(c.root);
        sim::SetPackedResources(c.packed);
        Lua(std::string("assert(scene:GetRootPath() == '") + c.path + "', scene:GetRootPath())");
    }
}

// Called from a side coroutine, DoFileEx still runs the file on the scene's
// main thread; what it defines is visible to every coroutine.
TEST_F(ScriptLoadingTest, IncludedFilesRunOnTheMainThread) {
    WriteScript("inc.lua",
                "ranOn = coroutine.running()\n"
                "function Included() return 'yes' end\n");
    LuaSceneScript* scene = Start("main.lua",
                                  "mainThread = coroutine.running()\n"
                                  "function OnClickLuaButton()\n"
                                  "  GetScene():DoFileEx('inc.lua', 0)\n"
                                  "  sideSees = Included()\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(1000)\n"
                                  "mainSees = Included()\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    Lua("assert(rawequal(ranOn, mainThread))");
    EXPECT_EQ(Text("sideSees"), "yes");
    Frame(1000);
    EXPECT_EQ(Text("mainSees"), "yes");
    EXPECT_EQ(scene->GetState(), 1u);
}

// While an included file runs on the suspended main thread, that thread is
// busy: a resume from inside the file fails (and ends the scene) instead of
// resuming a thread in the middle of a call.
TEST_F(ScriptLoadingTest, IncludedFileCannotResumeTheBusyMainLine) {
    host->SetDebugEnabled(true);
    WriteScript("wake.lua", "GetScene():EndWaitMain()\nwakeDone = 1\n");
    LuaSceneScript* scene = Start("main.lua",
                                  "function OnClickLuaButton()\n"
                                  "  GetScene():DoFileEx('wake.lua', 0)\n"
                                  "  sideGoesOn = 1\n"
                                  "end\n"
                                  "GetScene():WaitMilSec(1000)\n"
                                  "mainGoesOn = 1\n");
    ASSERT_NE(scene, nullptr);
    host->OnClickLuaButton(0);
    EXPECT_EQ(LastError(), "cannot resume non-suspended coroutine");
    EXPECT_EQ(scene->GetState(), 1u);
    EXPECT_EQ(Number("wakeDone"), 1);
    EXPECT_EQ(Number("mainGoesOn"), -1);
    EXPECT_EQ(Number("sideGoesOn"), 1);  // its scene finished under it; it runs on to its end
    Frame(1000);
    EXPECT_TRUE(host->scenes.empty());
}

// The signature alone is the encoding of the empty text: it loads and runs
// as an empty chunk on every path, with nothing reported.
TEST_F(ScriptLoadingTest, SignatureOnlyDatFilesRunAsEmptyScripts) {
    host->SetDebugEnabled(true);
    for (const char* path : {"script/empty.dat", "UIScript/empty.dat", "lib/empty.dat"})
        WriteDat(path, "");
    ASSERT_EQ(dattest::ReadBytes((workDir / "lib" / "empty.dat").string())->size(), 8u);
    EXPECT_TRUE(host->RunScript("empty.lua", 0, 0, nullptr)) << LastError();
    Host();
    Lua("scene:DoFileEx('empty.lua', 1)\n"
        "scene:DoFileNew('lib/empty.lua')\n"
        "included = 1");
    EXPECT_EQ(Number("included"), 1);
    EXPECT_EQ(sim::CountEntries("Report"), 0u) << LastError();
}

// A FIFO named like a script is no script: every path refuses it at once
// instead of waiting for a writer (the child process ends a hang).
TEST_F(ScriptLoadingTest, FifosNamedLikeScriptsAreRefusedAtOnce) {
    SB_SKIP_WITHOUT_FIFOS();
    host->SetDebugEnabled(true);
    WriteScript("real.lua", "real = 1");
    ASSERT_TRUE(MakeFifo((workDir / "script" / "pipe.lua").string()));
    ASSERT_TRUE(MakeFifo((workDir / "script" / "sealed.dat").string()));
    Host();
    EXPECT_EQ(
        RunInChild([&]() -> std::string {
            if (host->RunScript("pipe.lua", 0, 0, nullptr)) return "pipe.lua started";
            if (host->RunScript("sealed.lua", 0, 0, nullptr)) return "sealed.lua started";
            for (const char* code :
                 {"scene:DoFileEx('pipe.lua', 0)", "scene:DoFileEx('sealed.lua', 0)",
                  "scene:DoFileNew('script/pipe.lua')", "scene:DoFileNew('script/sealed.lua')"}) {
                const LuaResult r = RunLua(State(), code);
                if (!r.ok) return std::string(code) + ": " + r.message;
            }
            if (!host->RunScript("real.lua", 0, 0, nullptr)) return "real.lua failed";
            return "";
        }),
        "");
}

// The key settings leave the environment before any script runs: a script
// reading them with os.getenv gets nothing, and the bytes of the environment
// entries are overwritten, not only unlinked.
TEST_F(ScriptLoadingTest, ScriptsCannotReadTheKeyFromTheEnvironment) {
    static char keyEntry[] = "SCRIPTBRIDGE_DAT_KEY=0123456789abcdef";
    static char ivEntry[] = "SCRIPTBRIDGE_DAT_IV=000102030405060708090a0b0c0d0e0f";
    ClearDatKeySettings();
    ASSERT_EQ(putenv(keyEntry), 0);
    ASSERT_EQ(putenv(ivEntry), 0);
    ASSERT_NE(getenv("SCRIPTBRIDGE_DAT_KEY"), nullptr);
    WriteScript("peek.lua",
                "seenKey = os.getenv('SCRIPTBRIDGE_DAT_KEY') or 'none'\n"
                "seenIv = os.getenv('SCRIPTBRIDGE_DAT_IV') or 'none'\n");
    ASSERT_TRUE(host->RunScript("peek.lua", 0, 0, nullptr));
    EXPECT_EQ(Text("seenKey"), "none");
    EXPECT_EQ(Text("seenIv"), "none");
    EXPECT_EQ(getenv("SCRIPTBRIDGE_DAT_KEY"), nullptr);
    EXPECT_EQ(getenv("SCRIPTBRIDGE_DAT_IV"), nullptr);
#ifdef _WIN32
    // putenv copies the entry there: the process's own block is checked.
    EXPECT_FALSE(ProcessEnvironmentHas("SCRIPTBRIDGE_DAT_KEY"));
    EXPECT_FALSE(ProcessEnvironmentHas("SCRIPTBRIDGE_DAT_IV"));
#else
    EXPECT_EQ(std::strstr(keyEntry, "0123456789abcdef"), nullptr) << "the value is overwritten";
    EXPECT_EQ(std::strstr(ivEntry, "000102"), nullptr);
#endif
    // The values taken stay in force for encrypted scripts.
    WriteDat("script/sealed.dat", "sealed = 'ran'");
    ASSERT_TRUE(host->RunScript("sealed.lua", 0, 0, nullptr)) << LastError();
    EXPECT_EQ(Text("sealed"), "ran");
}

}  // namespace

namespace {

// Under a root folder: the scene and its includes, plain and encrypted, come
// from the root, even when a folder on the way is named like a ".dat" file.
TEST_F(ScriptLoadingTest, ScriptsUnderARootFolderNamedLikeADatFile) {
    sim::SetRootFolder("my.data");
    WriteTextFile(workDir / "my.data" / "script" / "root.lua",
                  "scene = GetScene()\n"
                  "scene:DoFileEx('inc.lua', 0)\n"
                  "rootRan = 1\n"
                  "scene:WaitMilSec(100000)\n");
    WriteDat("my.data/script/inc.dat", "included = 1");
    EXPECT_TRUE(host->RunScript("root.lua", 0, 0, nullptr)) << LastError();
    EXPECT_EQ(Number("rootRan"), 1);
    EXPECT_EQ(Number("included"), 1) << LastError();
    sim::SetRootFolder(".");
}

}  // namespace
