/*
 * Gives the script file tests their shared fixtures: fixed keys, a log recorder, a temporary
 * folder, and helpers that build, damage and decrypt encoded images. LogRecorder takes over
 * role::ScriptMgrSlot for as long as it lives, and DatFileTest holds one while it sets up and
 * clears the key settings around each test. Encode goes through the reference encoder, whereas
 * DecryptPayload calls OpenSSL directly, so a payload can be checked without the codec's own
 * decoder.
 */
#include "DatTestUtil.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "script_files/DatCodec.h"

namespace dattest {
namespace {

// The result is bounded: vsnprintf writes at most 4095 characters and a terminator, so a longer
// line is cut. It uses up args, which the caller still has to end.
std::string Format(const char* fmt, va_list args) {
    char line[4096];
    std::vsnprintf(line, sizeof line, fmt, args);
    return line;
}

}  // namespace

dat::DatKey FixtureKey() {
    dat::DatKey key;
    EXPECT_TRUE(dat::ParseDatKey(kKey, kIv, key));
    return key;
}

dat::DatKey OtherKey() {
    dat::DatKey key;
    EXPECT_TRUE(dat::ParseDatKey(kOtherKey, kOtherIv, key));
    return key;
}

// The former occupant is remembered and put back by the destructor, so recorders that overlap must
// be destroyed in reverse order of creation.
LogRecorder::LogRecorder() : previous(role::ScriptMgrSlot) {
    role::ScriptMgrSlot = this;
}

LogRecorder::~LogRecorder() {
    role::ScriptMgrSlot = previous;
}

void LogRecorder::LogError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    errors.push_back(Format(fmt, args));
    va_end(args);
}

void LogRecorder::LogDebug(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    debugs.push_back(Format(fmt, args));
    va_end(args);
}

void DatFileTest::SetUp() {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable string
    // ending in them; dir takes the result afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "datXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    unsetenv("SCRIPTBRIDGE_DAT_KEY");
    unsetenv("SCRIPTBRIDGE_DAT_IV");
    ASSERT_TRUE(SetDatKeySettings(kKey, kIv));
}

void DatFileTest::TearDown() {
    ClearDatKeySettings();
    std::error_code ignored;
    // The error_code overload is used so that a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(dir, ignored);
}

std::string DatFileTest::PathOf(const std::string& name) const {
    return (dir / name).string();
}

std::string RandomBytes(size_t size, uint32_t seed) {
    // The standard fixes the output of mt19937, so one seed gives the same bytes on every
    // platform.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string Encode(const std::string& plain, const dat::DatKey& key) {
    std::string image(dat::EncodedDatSize(plain.size()), '\0');
    size_t written = 0;
    EXPECT_EQ(dat::EncodeDatReference(plain.data(), plain.size(),
                                      reinterpret_cast<uint8_t*>(image.data()), image.size(), key,
                                      written),
              dat::DatStatus::Ok);
    // The buffer was sized by EncodedDatSize beforehand, so this ties the predicted size to the
    // size really written.
    EXPECT_EQ(written, image.size());
    return image;
}

std::string DecryptPayload(const std::string& payload, const dat::DatKey& key) {
    EXPECT_EQ(payload.size(), dat::kPayloadSize);
    std::string plain(payload.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv), 1);
    // With padding on, OpenSSL would hold back the last 16-byte block and report 496 of 512 bytes;
    // with it off, the one update call returns them all and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                reinterpret_cast<const unsigned char*>(payload.data()),
                                static_cast<int>(payload.size())),
              1);
    EXPECT_EQ(n, static_cast<int>(payload.size()));
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

int32_t RecordLength(const std::string& image, size_t record) {
    const size_t at = dat::kSignatureSize + record * dat::kRecordSize;
    // The field is little-endian, so the loop starts at the highest byte: 2C 01 00 00 gives 0x12C,
    // or 300. The uint8_t cast stops a negative char from spreading its sign over the upper bits.
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(image.at(at + i));
    return static_cast<int32_t>(value);
}

void SetRecordLength(std::string& image, size_t record, int32_t length) {
    const size_t at = dat::kSignatureSize + record * dat::kRecordSize;
    // Shifting the unsigned form keeps negative lengths well defined: -1 is stored as four FF
    // bytes. An index past the image makes at() throw.
    const auto value = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        image.at(at + i) = static_cast<char>(value >> (8 * i));
}

}  // namespace dattest
