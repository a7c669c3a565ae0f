/*
 * Checks where the key and IV come from and what happens when they are missing or malformed. Three
 * sources compete: a call to SetDatKeySettings, the environment, then values set by the build.
 * Most tests work through process-wide settings, so they clear the call's values before they try
 * another source, and they judge the key in force by comparing a written .dat with Encode under a
 * known key. The last test hands the sources straight to ResolveDatKeyFrom and needs no such
 * preparation.
 */
#include "script_files/DatKeySettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "DatTestUtil.h"
#include "script_files/DatCodec.h"

namespace {

using namespace dattest;

// Compares key and IV byte by byte, since two settings that differ only in the IV are still
// different.
bool SameKey(const dat::DatKey& a, const dat::DatKey& b) {
    return std::memcmp(a.key, b.key, sizeof a.key) == 0 &&
           std::memcmp(a.iv, b.iv, sizeof a.iv) == 0;
}

class DatKeySettingsTest : public DatFileTest {
protected:
    // Clears every run-time source; skips when the build supplies the values.
    void ClearAllSources() {
        // With the run-time values gone, a key that still resolves can only come from the build.
        // The missing-settings case cannot be produced then.
        ClearDatKeySettings();
        dat::DatKey key;
        std::string problem;
        if (dat::ResolveDatKey(key, problem)) GTEST_SKIP() << "this build sets the key";
    }
};

// Both a read and the two conversions must fail without a key, each with one line that names both
// settings. Stopping at the first missing one would make the user find the second by another
// failed run.
TEST_F(DatKeySettingsTest, MissingSettingsFailEveryReadAndWriteWithOneLine) {
    WriteBytes(PathOf("x.dat"), Encode("a = 1", FixtureKey()));
    WriteBytes(PathOf("y.lua"), "b = 2");
    ClearAllSources();
    // GTEST_SKIP returns only from the helper that contains it, so the test has to ask and leave
    // by itself.
    if (IsSkipped()) return;

    int32_t length = -1;
    auto buffer = DecryptDatFile(PathOf("x.dat").c_str(), length);
    // The caller gets a buffer even without a key. The failure shows in length 0 and in the log.
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(LuaToDatFile(PathOf("y.lua").c_str()));
    EXPECT_FALSE(DatToLuaFile(PathOf("x.dat").c_str()));
    EXPECT_FALSE(Exists(PathOf("y.dat")));
    EXPECT_FALSE(Exists(PathOf("x.lua")));
    ASSERT_EQ(log.errors.size(), 3u) << "one line per read or write";
    for (const std::string& line : log.errors) {
        EXPECT_NE(line.find("SCRIPTBRIDGE_DAT_KEY is not set"), std::string::npos) << line;
        EXPECT_NE(line.find("SCRIPTBRIDGE_DAT_IV is not set"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST_F(DatKeySettingsTest, MalformedValuesAreRefusedNamedAndNeverShown) {
    struct Case {
        const char* key;
        const char* iv;
        const char* named;
    };
    // A key is 16 printable ASCII characters and an IV is 32 hex digits. The IVs here have 31 and
    // 33 digits, then 32 characters with a "g" or an "x" among them. The key literals are split
    // before "f" because "\x01f" would be read as one escape, turning two characters into one.
    const Case cases[] = {
        {"0123456789abcde", kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},    // 15 characters
        {"0123456789abcdefg", kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},  // 17
        {"0123456789abcd\x01"
         "f",
         kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},
        {"0123456789abcd\x7F"
         "f",
         kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},
        {"0123456789abcd\xC3\xA9", kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},  // 16 bytes, not ASCII
        {nullptr, kOtherIv, "SCRIPTBRIDGE_DAT_KEY"},
        {kOtherKey, "0f0e0d0c0b0a0908070605040302010", "SCRIPTBRIDGE_DAT_IV"},
        {kOtherKey, "0f0e0d0c0b0a090807060504030201000", "SCRIPTBRIDGE_DAT_IV"},
        {kOtherKey, "0f0e0d0c0b0a0908070605040302010g", "SCRIPTBRIDGE_DAT_IV"},
        {kOtherKey, "0x0e0d0c0b0a09080706050403020100", "SCRIPTBRIDGE_DAT_IV"},
        {kOtherKey, nullptr, "SCRIPTBRIDGE_DAT_IV"},
    };
    const std::string expected = Encode("same", FixtureKey());
    WriteBytes(PathOf("same.lua"), "same");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        log.errors.clear();
        EXPECT_FALSE(SetDatKeySettings(c.key, c.iv));
        ASSERT_EQ(log.errors.size(), 1u);
        const std::string& line = log.errors[0];
        EXPECT_NE(line.find(std::string(c.named) + " is malformed"), std::string::npos) << line;
        // Neither value may appear in the log, whether it was the bad one or not. Null entries are
        // skipped because find cannot take a null pointer.
        for (const char* value : {c.key, c.iv}) {
            if (value != nullptr) {
                EXPECT_EQ(line.find(value), std::string::npos) << line;
            }
        }
        EXPECT_EQ(line.find(kOtherKey), std::string::npos) << "the good half is not shown either";
        // The fixture values stay in force.
        ASSERT_TRUE(LuaToDatFile(PathOf("same.lua").c_str()));
        // Encoding again shows that a refused pair changes nothing. A valid key given with a bad
        // IV must not be adopted on its own.
        EXPECT_EQ(ReadBytes(PathOf("same.dat")), expected);
    }
    // Without its escapes the key has 16 characters, and it includes the space and "~", the two
    // ends of the printable ASCII range.
    EXPECT_TRUE(SetDatKeySettings("a b~\"'\\%s{}<>|;!", "0F0E0D0C0B0A09080706050403020100"))
        << "any printable key and upper-case hex";
}

TEST_F(DatKeySettingsTest, EnvironmentSuppliesTheValuesAndTheCallWins) {
    WriteBytes(PathOf("s.lua"), "return 'env'");
    // Values set by a call rank above the environment, so they must be cleared or the variables
    // below would have no effect.
    ClearDatKeySettings();  // the environment wins over any build setting
    setenv("SCRIPTBRIDGE_DAT_KEY", kOtherKey, 1);
    setenv("SCRIPTBRIDGE_DAT_IV", kOtherIv, 1);
    ASSERT_TRUE(LuaToDatFile(PathOf("s.lua").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("s.dat")), Encode("return 'env'", OtherKey()));

    // The other values were already taken from the environment by the write above. A call must
    // outrank those as well.
    ASSERT_TRUE(SetDatKeySettings(kKey, kIv));
    ASSERT_TRUE(LuaToDatFile(PathOf("s.lua").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("s.dat")), Encode("return 'env'", FixtureKey()));
    EXPECT_TRUE(log.errors.empty());
}

// Only the key is malformed, and x.dat would decode with the fixture's values, so length 0 comes
// from the refused setting. The line names the variable and its source but shows neither the bad
// key nor the good IV.
TEST_F(DatKeySettingsTest, MalformedEnvironmentValueIsAnErrorNotAFallback) {
    WriteBytes(PathOf("x.dat"), Encode("a = 1", FixtureKey()));
    ClearDatKeySettings();  // the environment wins over any build setting
    setenv("SCRIPTBRIDGE_DAT_KEY", "secretshort", 1);
    setenv("SCRIPTBRIDGE_DAT_IV", kIv, 1);
    int32_t length = -1;
    auto buffer = DecryptDatFile(PathOf("x.dat").c_str(), length);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(log.errors.size(), 1u);
    const std::string& line = log.errors[0];
    EXPECT_NE(line.find("SCRIPTBRIDGE_DAT_KEY (environment) is malformed"), std::string::npos)
        << line;
    EXPECT_EQ(line.find("secretshort"), std::string::npos) << line;
    EXPECT_EQ(line.find(kIv), std::string::npos) << line;
}

// Once read, the environment settings are gone from the environment, their
// bytes overwritten where they lay, and the values read stay in force.
TEST_F(DatKeySettingsTest, EnvironmentValuesAreTakenOutOfTheEnvironment) {
    // On POSIX systems putenv keeps the pointer it is given, so these arrays become part of the
    // environment. They are static because they must outlive the test, and writable so that the
    // overwriting can be seen in them.
    static char keyEntry[] = "SCRIPTBRIDGE_DAT_KEY=fedcba9876543210";
    static char ivEntry[] = "SCRIPTBRIDGE_DAT_IV=0f0e0d0c0b0a09080706050403020100";
    WriteBytes(PathOf("s.lua"), "return 'env'");
    ClearDatKeySettings();  // the environment wins over any build setting
    ASSERT_EQ(putenv(keyEntry), 0);
    ASSERT_EQ(putenv(ivEntry), 0);
#ifdef _WIN32
    // Confirms that the values reached the process's own block. Otherwise their absence after the
    // read would prove nothing.
    ASSERT_TRUE(ProcessEnvironmentHas("SCRIPTBRIDGE_DAT_KEY"));
#endif
    dat::DatKey key;
    std::string problem;
    ASSERT_TRUE(dat::ResolveDatKey(key, problem)) << problem;
    EXPECT_TRUE(SameKey(key, OtherKey()));
    EXPECT_EQ(getenv("SCRIPTBRIDGE_DAT_KEY"), nullptr);
    EXPECT_EQ(getenv("SCRIPTBRIDGE_DAT_IV"), nullptr);
#ifdef _WIN32
    // putenv copies the entry there, so the buffer given is not the
    // environment: the process's own block must have lost the values too.
    EXPECT_FALSE(ProcessEnvironmentHas("SCRIPTBRIDGE_DAT_KEY"));
    EXPECT_FALSE(ProcessEnvironmentHas("SCRIPTBRIDGE_DAT_IV"));
#else
    EXPECT_STREQ(keyEntry, "SCRIPTBRIDGE_DAT_KEY=");
    // The string comparison above stops at the first zero and so sees just one byte of the value.
    // This one covers the whole array: 21 characters of name and "=", 16 overwritten bytes and the
    // terminator.
    EXPECT_EQ(std::string(keyEntry, sizeof keyEntry),
              std::string("SCRIPTBRIDGE_DAT_KEY=") + std::string(16, '\0') + '\0')
        << "every byte of the value is overwritten";
    EXPECT_STREQ(ivEntry, "SCRIPTBRIDGE_DAT_IV=");
#endif

    // Later reads and writes still use the values taken.
    ASSERT_TRUE(LuaToDatFile(PathOf("s.lua").c_str()));
    // The variables are gone by now, so this key can only be the copy kept from the first read.
    EXPECT_EQ(ReadBytes(PathOf("s.dat")), Encode("return 'env'", OtherKey()));
    // A value set again later is taken again and wins over the one before.
    setenv("SCRIPTBRIDGE_DAT_KEY", kKey, 1);
    setenv("SCRIPTBRIDGE_DAT_IV", kIv, 1);
    ASSERT_TRUE(LuaToDatFile(PathOf("s.lua").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("s.dat")), Encode("return 'env'", FixtureKey()));
    EXPECT_EQ(getenv("SCRIPTBRIDGE_DAT_KEY"), nullptr);
    // Forgetting the settings forgets the values taken too.
    ClearDatKeySettings();
    // Resolving may still succeed here with values from the build. What must not come back is the
    // fixture key taken from the environment.
    EXPECT_FALSE(dat::ResolveDatKey(key, problem) && SameKey(key, FixtureKey()));
    EXPECT_TRUE(log.errors.empty());
}

TEST(DatKeyPrecedence, CallThenEnvironmentThenBuildForEachSetting) {
    const dat::DatKey fixture = FixtureKey();
    const dat::DatKey other = OtherKey();
    dat::DatKey mixed = other;  // key from the environment, IV from the build
    std::memcpy(mixed.iv, fixture.iv, sizeof mixed.iv);
    struct Case {
        const char* what;
        // In order: the key given by a call, then key and IV from the environment, then key and IV
        // from the build. A call supplies both halves at once, while the other sources are settled
        // for each half separately.
        dat::DatSettingSources sources;
        std::optional<dat::DatKey> expected;
        const char* problem;  // a part of the line when resolution fails
    };
    // A malformed value fails only when its turn comes: behind a call the "bad" entries go
    // unnoticed, but a short environment key is an error even with a good build key behind it. An
    // empty string counts as unset, in the build as in the environment.
    const Case cases[] = {
        {"call over all", {&fixture, kOtherKey, kOtherIv, kOtherKey, kOtherIv}, fixture, ""},
        {"call over malformed", {&fixture, "bad", "bad", "bad", "bad"}, fixture, ""},
        {"environment over build", {nullptr, kOtherKey, kOtherIv, kKey, kIv}, other, ""},
        {"build alone", {nullptr, nullptr, nullptr, kKey, kIv}, fixture, ""},
        {"empty environment is unset", {nullptr, "", "", kKey, kIv}, fixture, ""},
        {"each setting apart", {nullptr, kOtherKey, nullptr, kKey, kIv}, mixed, ""},
        {"malformed environment",
         {nullptr, "short", kIv, kKey, kIv},
         std::nullopt,
         "SCRIPTBRIDGE_DAT_KEY (environment) is malformed"},
        {"malformed build",
         {nullptr, nullptr, nullptr, kKey, "00"},
         std::nullopt,
         "SCRIPTBRIDGE_DAT_IV (build) is malformed"},
        {"only the key",
         {nullptr, nullptr, nullptr, kKey, ""},
         std::nullopt,
         "SCRIPTBRIDGE_DAT_IV is not set"},
        {"nothing", {}, std::nullopt, "SCRIPTBRIDGE_DAT_KEY is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dat::DatKey out;
        std::string problem;
        const bool ok = dat::ResolveDatKeyFrom(c.sources, out, problem);
        // Has to be an ASSERT, since the branch below dereferences expected on the strength of
        // this match.
        ASSERT_EQ(ok, c.expected.has_value()) << problem;
        if (ok) {
            EXPECT_TRUE(SameKey(out, *c.expected));
            EXPECT_TRUE(problem.empty());
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // Holds also when one half was good, as in "only the key": a caller that ignores the
            // result must not end up with half a setting.
            EXPECT_TRUE(SameKey(out, dat::DatKey())) << "nothing is handed out on failure";
        }
    }
}

}  // namespace
