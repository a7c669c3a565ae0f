// Every malformed shape of a ".dat" scene file, through the real loading
// path (RunScript of a scene whose only file is the ".dat"): the load fails
// with a report, nothing of the script runs, the host keeps running. A file
// with records but no text (a first record of length 0) is refused the same
// way; the signature alone is no malformed shape but the empty script.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reliability/ReliabilityTestUtil.h"
#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"

namespace {

using reliability::HostTest;

// Fixture values only; never the shipped ones.
constexpr char kKey[] = "0123456789abcdef";
constexpr char kIv[] = "000102030405060708090a0b0c0d0e0f";

struct Shape {
    std::string name;
    std::string bytes;
};

class DatInputTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(SetDatKeySettings(kKey, kIv));
        ASSERT_TRUE(dat::ParseDatKey(kKey, kIv, key));
    }
    void TearDown() override {
        ClearDatKeySettings();
        HostTest::TearDown();
    }

    std::string Encode(const std::string& plain) {
        std::vector<uint8_t> out(dat::EncodedDatSize(plain.size()));
        size_t written = 0;
        EXPECT_EQ(dat::EncodeDat(plain.data(), plain.size(), out.data(), out.size(), key, written),
                  dat::DatStatus::Ok);
        return std::string(reinterpret_cast<const char*>(out.data()), written);
    }

    // The malformed shapes of a small valid file.
    std::vector<Shape> Shapes() {
        const std::string good = Encode(kScript);
        std::vector<Shape> shapes;
        for (size_t size = 0; size < good.size(); ++size) {
            if (size == dat::kSignatureSize) continue;  // the empty script, loaded below
            shapes.push_back({"cut to " + std::to_string(size), good.substr(0, size)});
        }
        std::string wrong = good;
        wrong[0] = static_cast<char>(wrong[0] ^ 0x01);
        shapes.push_back({"wrong signature", wrong});
        shapes.push_back({"plain text", kScript});
        for (int32_t length : {0, 513, -1, INT32_MAX, INT32_MIN}) {
            std::string bytes = good;
            std::memcpy(&bytes[8], &length, sizeof length);  // little-endian field
            shapes.push_back({"record length " + std::to_string(length), bytes});
        }
        // Over the 1 MiB working limit: records of two encodings joined (every
        // record is encrypted on its own, so the result is well-formed).
        std::string half = Encode(std::string(600 * 1024, '-') + "\n");
        shapes.push_back({"over 1 MiB of text", half + half.substr(8)});
        shapes.push_back({"over 1 MiB of plain bytes", std::string(1100 * 1024, 'a')});
        return shapes;
    }

    static constexpr const char* kScript = "ran = (ran or 0) + 1\n";
    dat::DatKey key;
};

TEST_F(DatInputTest, TheFixtureItselfRuns) {
    WriteTextFile(workDir / "script" / "bad.dat", Encode(kScript));
    EXPECT_TRUE(host->RunScript("bad.lua", 0, 0, nullptr));
    EXPECT_EQ(Number("ran"), 1);
}

TEST_F(DatInputTest, TheSignatureAloneIsTheEmptyScript) {
    WriteTextFile(workDir / "script" / "bad.dat", Encode(""));
    size_t reportsBefore = Reports().size();
    EXPECT_TRUE(host->RunScript("bad.lua", 0, 0, nullptr));
    EXPECT_EQ(Reports().size(), reportsBefore);
}

TEST_F(DatInputTest, EveryMalformedShapeFailsWithAReport) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        WriteTextFile(workDir / "script" / "bad.dat", shape.bytes);
        size_t reportsBefore = Reports().size();
        EXPECT_FALSE(host->RunScript("bad.lua", 0, 0, nullptr));
        EXPECT_EQ(Number("ran"), -1) << "nothing of the script may run";
        EXPECT_GT(Reports().size(), reportsBefore);
        EXPECT_TRUE(host->scenes.empty());
    }
    EXPECT_TRUE(HostStillRunsAScene());
}

}  // namespace
