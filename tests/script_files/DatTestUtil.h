// Helpers of the script file tests: a recorder of the host's log lines, a
// temporary folder, fixture key material and byte-level file access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/RoleModule.h"
#include "script_files/DatKeySettings.h"

namespace dattest {

// Fixture values only; never the shipped ones.
inline constexpr const char kKey[] = "0123456789abcdef";
inline constexpr const char kIv[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr const char kOtherKey[] = "fedcba9876543210";
inline constexpr const char kOtherIv[] = "0f0e0d0c0b0a09080706050403020100";

dat::DatKey FixtureKey();
dat::DatKey OtherKey();

// Stands in for the host in role::ScriptMgrSlot and keeps its log lines.
class LogRecorder : public ILuaScriptMgr {
public:
    LogRecorder();
    ~LogRecorder() override;

    std::vector<std::string> errors;
    std::vector<std::string> debugs;

    bool IsQutMode() override { return false; }
    bool IsRunning() override { return false; }
    bool IsShowNpc() override { return false; }
    bool IsHideRole(const char*) override { return false; }
    bool RunScript(const std::string&, unsigned, unsigned, IScriptListener*) override {
        return false;
    }
    void AddPendingStart(PendingStart&) override {}
    void StopScript(const std::string&, bool) override {}
    void StopSceneCoroutines(const std::string&) override {}
    void WakeSceneCoroutines(const std::string&) override {}
    void EndAllMainWaits() override {}
    bool IsHideNpcType(unsigned) override { return false; }
    void SetOptionText(std::string) override {}
    void SetExtraText(std::string) override {}
    const std::string& GetOptionText() override { return empty; }
    const std::string& GetExtraText() override { return empty; }
    unsigned GetOptionValue() override { return 0; }
    bool IsHeroShow() override { return true; }
    void SetDebugEnabled(bool) override {}
    void LogError(const char* fmt, ...) override;
    void LogDebug(const char* fmt, ...) override;

private:
    ILuaScriptMgr* previous;
    std::string empty;
};

// A temporary folder with the fixture key set through SetDatKeySettings and
// the key environment variables unset; a log recorder is registered.
class DatFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Path of a file in the temporary folder.
    std::string PathOf(const std::string& name) const;

    std::filesystem::path dir;
    LogRecorder log;
};

// Deterministic bytes of every value 0..255.
std::string RandomBytes(size_t size, uint32_t seed);
void WriteBytes(const std::string& path, const std::string& bytes);
// Null when the file cannot be read.
std::optional<std::string> ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// The encoding of `plain` with a key (through the reference encoder).
std::string Encode(const std::string& plain, const dat::DatKey& key);
// Decrypts one 512-byte payload by itself with a fresh chain.
std::string DecryptPayload(const std::string& payload, const dat::DatKey& key);
// The record length field at a record index of an encoded image.
int32_t RecordLength(const std::string& image, size_t record);
void SetRecordLength(std::string& image, size_t record, int32_t length);

}  // namespace dattest
