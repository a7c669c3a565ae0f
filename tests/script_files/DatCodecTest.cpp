/*
 * Runs the script codec on files on disk and on images held in memory. An image is an 8-byte
 * signature followed by 516-byte records, each a 4-byte length and a 512-byte encrypted payload.
 * The file tests write a source into the fixture's directory, convert it, then check the output,
 * leftover temporaries and the lines in log. The memory tests build images with Encode or
 * Concatenate, often damage them, and hold DecodeFast against DecodeReference. DecryptToText reads
 * one path through both DecryptDatText and DecryptDatFile and demands the same result from them.
 */
#include "script_files/DatCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DatTestUtil.h"
#include "engine/sim/Sim.h"
#include "support/ChildProcess.h"

namespace {

using namespace dattest;
using dat::DatStatus;

// Cuts out the ciphertext of one record, skipping its length field. Record 1, for example, begins
// at 8 + 516 = 524, so its payload runs from 528 up to 1040. The record must exist: substr throws
// when the start lies past the end of the image.
std::string Payload(const std::string& image, size_t record) {
    return image.substr(dat::kSignatureSize + record * dat::kRecordSize + dat::kLengthFieldSize,
                        dat::kPayloadSize);
}

// Keeps the status beside the text so that a test can check both, above all that a failed decode
// hands out no text.
struct Decoded {
    DatStatus status;
    std::string text;
};

// The text is cut at the reported length whatever the status, so comparing it with "" after a
// failure also proves that the decoder reported length 0.
Decoded DecodeFast(const std::string& image, size_t capacity = dat::kWorkingLimit) {
    std::string out(capacity, '\0');
    const auto r = dat::DecodeDat(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                                  out.data(), out.size(), FixtureKey());
    return {r.status, out.substr(0, static_cast<size_t>(r.length))};
}

// Takes the key as a parameter, which DecodeFast does not, so that an image made with another key
// can also be read with that key.
Decoded DecodeReference(const std::string& image, const dat::DatKey& key = FixtureKey()) {
    std::string out(dat::kWorkingLimit, '\0');
    const auto r = dat::DecodeDatReference(reinterpret_cast<const uint8_t*>(image.data()),
                                           image.size(), out.data(), out.size(), key);
    return {r.status, out.substr(0, static_cast<size_t>(r.length))};
}

// ---------------------------------------------------------------------------
// Files

class DatCodecTest : public DatFileTest {
protected:
    // DecryptDatFile's result as a text, checking the buffer's zeroed tail,
    // and that DecryptDatText gives the same text and log lines (the lines
    // of one call are kept).
    std::string DecryptToText(const std::string& path) {
        // Marks where this call's log lines begin. The lines of the first reader are copied and
        // then dropped again, so the second reader starts from the same log and a caller that
        // counts errors sees one call's lines, not two.
        const size_t before = log.errors.size();
        int32_t textLength = -1;
        auto text = DecryptDatText(path.c_str(), textLength);
        const std::vector<std::string> textErrors(log.errors.begin() + before, log.errors.end());
        log.errors.resize(before);

        // Starts at a value no successful read gives, so a reader that forgets to store the length
        // is caught below.
        int32_t length = -1;
        auto buffer = DecryptDatFile(path.c_str(), length);
        EXPECT_NE(buffer, nullptr);
        EXPECT_NE(text, nullptr);
        // A function that returns a value cannot use the ASSERT macros, which return nothing, so
        // the null case is reported by EXPECT and left by hand before the pointers are used.
        if (buffer == nullptr || text == nullptr) return {};
        EXPECT_GE(length, 0);
        const size_t end = static_cast<size_t>(length);
        // Looks at up to two payloads, 1024 bytes, past the text and stops at the working limit. A
        // failed read with length 0 goes through here too, so it must also return a buffer with a
        // zeroed start.
        for (size_t i = end; i < std::min(end + 2 * dat::kPayloadSize, dat::kWorkingLimit); ++i)
            if (buffer[i] != '\0') {
                ADD_FAILURE() << "byte " << i << " past the text is not zero";
                break;
            }
        EXPECT_EQ(textLength, length);
        // Comparing under unequal lengths could read past the shorter text.
        if (textLength == length) {
            EXPECT_EQ(std::memcmp(text.get(), buffer.get(), end), 0);
        }
        EXPECT_EQ(std::vector<std::string>(log.errors.begin() + before, log.errors.end()),
                  textErrors);
        return std::string(buffer.get(), end);
    }
};

// The sizes sit around the 512-byte payload: 511 and 512 bytes take one record, 513 takes two,
// 1500 takes three with a short last one, and the largest encodable size fills the format's limit.
TEST_F(DatCodecTest, FilesRoundTripEveryByteAtRecordEdges) {
    for (size_t size : {size_t{1}, size_t{16}, size_t{511}, size_t{512}, size_t{513}, size_t{1500},
                        dat::kMaxEncodablePlain}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<uint32_t>(size));
        const std::string lua = PathOf("s.lua");
        const std::string datPath = PathOf("s.dat");
        WriteBytes(lua, plain);
        ASSERT_TRUE(LuaToDatFile(lua.c_str()));
        EXPECT_EQ(ReadBytes(lua), plain) << "the source stays";
        ASSERT_EQ(ReadBytes(datPath)->size(), dat::EncodedDatSize(size));
        EXPECT_EQ(DecryptToText(datPath), plain);

        // The source has to go first. Were it still there, the comparison below would pass even if
        // the conversion wrote nothing.
        std::filesystem::remove(lua);
        ASSERT_TRUE(DatToLuaFile(datPath.c_str()));
        EXPECT_EQ(ReadBytes(lua), plain);
        EXPECT_FALSE(Exists(lua + ".tmp"));
        EXPECT_FALSE(Exists(datPath + ".tmp"));
    }
    EXPECT_TRUE(log.errors.empty());
}

// Encodes 512 bytes and the same 512 bytes plus one, so that the two images share their first
// record and differ by exactly one more.
TEST_F(DatCodecTest, RecordsFollowTheLayout) {
    const std::string plain = RandomBytes(513, 7);
    WriteBytes(PathOf("a.lua"), plain.substr(0, 512));
    WriteBytes(PathOf("b.lua"), plain);
    ASSERT_TRUE(LuaToDatFile(PathOf("a.lua").c_str()));
    ASSERT_TRUE(LuaToDatFile(PathOf("b.lua").c_str()));
    const std::string one = *ReadBytes(PathOf("a.dat"));
    const std::string two = *ReadBytes(PathOf("b.dat"));

    // 8 + 516 = 524 for one record, and 8 + 2 * 516 = 1040 for two. The single extra byte costs a
    // whole record.
    ASSERT_EQ(one.size(), 524u);
    ASSERT_EQ(two.size(), 1040u);
    for (const std::string* image : {&one, &two})
        EXPECT_EQ(image->compare(0, 8, "\x1F\x2D\xAA\x28\xF4\x98\xAA\xA6"), 0);
    EXPECT_EQ(RecordLength(one, 0), 512);
    EXPECT_EQ(RecordLength(two, 0), 512);
    EXPECT_EQ(RecordLength(two, 1), 1);
    // Each record is a chain of its own from the IV.
    EXPECT_EQ(DecryptPayload(Payload(one, 0), FixtureKey()), plain.substr(0, 512));
    // Equal plain bytes, key and IV give an equal payload. A record that follows has no influence
    // on the one before it.
    EXPECT_EQ(Payload(one, 0), Payload(two, 0));
    const std::string second = DecryptPayload(Payload(two, 1), FixtureKey());
    EXPECT_EQ(second[0], plain[512]);
    // The payload is filled up with zeros before encryption. The length field, here 1, is what
    // tells text from filling.
    EXPECT_EQ(second.substr(1), std::string(511, '\0'));
}

// The source has 2 * 512 + 1 bytes and so makes three records. The first two hold the same plain
// bytes and must match, while the third holds "x" and 511 zeros.
TEST_F(DatCodecTest, IdenticalPlainRecordsEncryptIdentically) {
    const std::string piece = RandomBytes(512, 3);
    WriteBytes(PathOf("twice.lua"), piece + piece + "x");
    ASSERT_TRUE(LuaToDatFile(PathOf("twice.lua").c_str()));
    const std::string image = *ReadBytes(PathOf("twice.dat"));
    EXPECT_EQ(Payload(image, 0), Payload(image, 1));
    EXPECT_NE(Payload(image, 1), Payload(image, 2));
}

// No record of length 0 is written for an empty source. This matters because a leading record of
// length 0 is treated as damage, as LengthFieldsOutOfRangeMakeTheFileCorrupt shows.
TEST_F(DatCodecTest, EmptySourceIsTheSignatureAloneAndDecryptsToAnEmptyFile) {
    WriteBytes(PathOf("e.lua"), "");
    ASSERT_TRUE(LuaToDatFile(PathOf("e.lua").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("e.dat")), std::string("\x1F\x2D\xAA\x28\xF4\x98\xAA\xA6", 8));
    std::filesystem::remove(PathOf("e.lua"));

    EXPECT_TRUE(DatToLuaFile(PathOf("e.dat").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("e.lua")), "") << "the empty text is written back";
    EXPECT_EQ(DecryptToText(PathOf("e.dat")), "");
    EXPECT_TRUE(log.errors.empty()) << "an empty text is no error";
}

// Flips one bit in each signature byte in turn, then tries content that is too short or is plain
// script text. Each read gives an empty text and one log line, which is how a caller can tell it
// from a script that is really empty.
TEST_F(DatCodecTest, FilesWithoutTheSignatureDecryptToNothing) {
    const std::string good = Encode("print('hi')", FixtureKey());
    std::vector<std::pair<std::string, std::string>> cases;  // name, content
    for (size_t i = 0; i < dat::kSignatureSize; ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        cases.emplace_back("flipped" + std::to_string(i) + ".dat", bad);
    }
    cases.emplace_back("short.dat", good.substr(0, 7));
    cases.emplace_back("empty.dat", "");
    cases.emplace_back("plain.dat", "print('hi')\n");
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(PathOf(name), content);
        // Cleared for each file so that the count of 1 below belongs to this read alone. The
        // conversion that follows adds to the log only after the count is taken.
        log.errors.clear();
        EXPECT_EQ(DecryptToText(PathOf(name)), "");
        EXPECT_EQ(log.errors.size(), 1u);
        EXPECT_FALSE(DatToLuaFile(PathOf(name).c_str()));
        // Drops "dat" and appends "lua", the same way the conversion names its output, to show
        // that a refused image creates no file.
        EXPECT_FALSE(Exists(PathOf(name.substr(0, name.size() - 3) + "lua")));
    }
    log.errors.clear();
    EXPECT_EQ(DecryptToText(PathOf("missing.dat")), "");
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("missing.dat"), std::string::npos);
}

// The output name comes from cutting three characters, not from finding an extension: "a.dat.txt"
// becomes "a.dat.lua". The name must still contain the source extension somewhere, so "c.txt" is
// refused in both directions.
TEST_F(DatCodecTest, OutputNamesReplaceTheLastThreeCharacters) {
    const std::string plain = "return 42\n";
    WriteBytes(PathOf("a.dat.txt"), Encode(plain, FixtureKey()));
    ASSERT_TRUE(DatToLuaFile(PathOf("a.dat.txt").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("a.dat.lua")), plain);

    WriteBytes(PathOf("b.lua.txt"), plain);
    ASSERT_TRUE(LuaToDatFile(PathOf("b.lua.txt").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("b.lua.dat")), Encode(plain, FixtureKey()));

    WriteBytes(PathOf("c.txt"), plain);
    EXPECT_FALSE(DatToLuaFile(PathOf("c.txt").c_str()));
    EXPECT_FALSE(LuaToDatFile(PathOf("c.txt").c_str()));
    EXPECT_FALSE(LuaToDatFile(PathOf("missing.lua").c_str()));
    EXPECT_FALSE(DatToLuaFile(nullptr));
    EXPECT_FALSE(LuaToDatFile(nullptr));
    // The five entries are a.dat.txt, a.dat.lua, b.lua.txt, b.lua.dat and c.txt. The refused calls
    // left nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
    // Null paths and names without the extension return false silently. Only a source that cannot
    // be read is logged.
    EXPECT_EQ(log.errors.size(), 1u) << "only the missing source is an error";
}

// The older file has 5000 bytes and the new text 3, so an output written over the old one without
// cutting it would show. The stale temporary must neither block the conversion nor remain after
// it.
TEST_F(DatCodecTest, OutputReplacesAnOlderFileWhole) {
    WriteBytes(PathOf("r.dat"), Encode("new", FixtureKey()));
    WriteBytes(PathOf("r.lua"), std::string(5000, 'o'));
    WriteBytes(PathOf("r.lua.tmp"), "left over from an interrupted run");
    ASSERT_TRUE(DatToLuaFile(PathOf("r.dat").c_str()));
    EXPECT_EQ(ReadBytes(PathOf("r.lua")), "new");
    EXPECT_FALSE(Exists(PathOf("r.lua.tmp")));

    // An output that cannot be put in place leaves the old file and no temporary.
    std::filesystem::create_directories(PathOf("d.dat/inside"));
    // d.dat is now a directory with something in it, which a file cannot be renamed over. The
    // conversion therefore fails at its last step, after the content has been encoded.
    WriteBytes(PathOf("d.lua"), "x");
    EXPECT_FALSE(LuaToDatFile(PathOf("d.lua").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(PathOf("d.dat/inside")));
    EXPECT_FALSE(Exists(PathOf("d.dat.tmp")));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("d.dat"), std::string::npos);
}

// Each step of putting an output in place that fails (made to fail in the
// simulated engine's file operations) leaves the old file, or no file, and
// no temporary; a file system without links falls back to a rename into the
// free name.
TEST_F(DatCodecTest, AFailedStepOfTheWriteLeavesTheOldFileAndNoTemporary) {
    struct Case {
        const char* failing;
        dat::ExistingOutput existing;
        bool olderFile;  // r.lua exists before the call
        DatStatus expected;
        const char* after;  // r.lua afterwards; null: absent
    };
    // The first two rows break a replacement and must leave "old" in place. The last two start
    // without r.lua: a failed write must leave it absent, while a failed link still ends in Ok
    // because the rename takes over.
    const Case cases[] = {
        {"WriteNewFileDurably", dat::ExistingOutput::Replace, true, DatStatus::WriteError, "old"},
        {"RenameFile", dat::ExistingOutput::Replace, true, DatStatus::WriteError, "old"},
        {"WriteNewFileDurably", dat::ExistingOutput::KeepDifferent, false, DatStatus::WriteError,
         nullptr},
        {"LinkFile", dat::ExistingOutput::KeepDifferent, false, DatStatus::Ok, "new"},
    };
    WriteBytes(PathOf("r.dat"), Encode("new", FixtureKey()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Gives each row its own starting state, since the row before may have left r.lua behind.
        std::filesystem::remove(PathOf("r.lua"));
        if (c.olderFile) WriteBytes(PathOf("r.lua"), "old");
        // The failure stays set until ClearFailures. The check between the two is an EXPECT
        // because an ASSERT would leave the test early and carry the failure into later file
        // operations.
        sim::FailOperation(c.failing);
        EXPECT_EQ(dat::DatToLuaFileWith(PathOf("r.dat").c_str(), FixtureKey(), c.existing),
                  c.expected);
        sim::ClearFailures();
        if (c.after != nullptr) {
            EXPECT_EQ(ReadBytes(PathOf("r.lua")), c.after);
        } else {
            EXPECT_FALSE(Exists(PathOf("r.lua")));
        }
        EXPECT_FALSE(Exists(PathOf("r.lua.tmp")));
    }
}

// A FIFO named like a script is refused at once by every file routine,
// never opened to wait for a writer (the child process ends a hang).
TEST_F(DatCodecTest, FifosAreRefusedAtOnce) {
    SB_SKIP_WITHOUT_FIFOS();
    ASSERT_TRUE(MakeFifo(PathOf("pipe.dat")));
    ASSERT_TRUE(MakeFifo(PathOf("pipe.lua.txt")));
    // A directory is tried as well: like the FIFO it has a fitting name but is no regular file.
    std::filesystem::create_directories(PathOf("folder.dat"));
    // The child answers with a text: empty when the calls were refused, otherwise the name of the
    // path that got through. The parent compares that text with "".
    EXPECT_EQ(RunInChild([&]() -> std::string {
                  for (const char* name : {"pipe.dat", "folder.dat"}) {
                      int32_t length = -1;
                      auto buffer = DecryptDatFile(PathOf(name).c_str(), length);
                      // A refused read still returns a buffer, so refusal shows as length 0 and
                      // not as null.
                      if (buffer == nullptr || length != 0) return std::string(name) + " decrypts";
                      if (DatToLuaFile(PathOf(name).c_str()))
                          return std::string(name) + " converts";
                  }
                  if (LuaToDatFile(PathOf("pipe.lua.txt").c_str())) return "pipe.lua.txt converts";
                  return "";
              }),
              "");
    EXPECT_FALSE(Exists(PathOf("pipe.lua")));
    EXPECT_FALSE(Exists(PathOf("pipe.lua.dat")));
}

TEST_F(DatCodecTest, PathsOf255CharactersAreRefused) {
    // dir/ + name; the name is sized so the whole path has the length wanted.
    auto pathOfLength = [&](size_t length, const char* extension) {
        // The 4 is the length of the extension, dot included. The prefix must be shorter than the
        // wanted length by at least those 4 characters, or the unsigned subtraction wraps around
        // and the string constructor throws.
        const std::string prefix = PathOf("");
        return prefix + std::string(length - prefix.size() - 4, 'n') + extension;
    };
    // The two paths differ by one character, on either side of the limit. Both extensions have
    // four characters, so an output path is as long as its source path.
    const std::string fits = pathOfLength(dat::kPathLimit - 1, ".lua");
    const std::string tooLong = pathOfLength(dat::kPathLimit, ".lua");
    WriteBytes(fits, "a = 1");
    WriteBytes(tooLong, "a = 1");
    EXPECT_TRUE(LuaToDatFile(fits.c_str()));
    EXPECT_TRUE(Exists(fits.substr(0, fits.size() - 3) + "dat"));
    EXPECT_TRUE(log.errors.empty());

    EXPECT_FALSE(LuaToDatFile(tooLong.c_str()));
    EXPECT_FALSE(Exists(tooLong.substr(0, tooLong.size() - 3) + "dat"));
    const std::string longDat = tooLong.substr(0, tooLong.size() - 3) + "dat";
    WriteBytes(longDat, Encode("a = 1", FixtureKey()));
    // Removed so that its absence after the refused conversion proves that nothing was written.
    std::filesystem::remove(tooLong);
    EXPECT_FALSE(DatToLuaFile(longDat.c_str()));
    EXPECT_FALSE(Exists(tooLong));
    // One line from each refused conversion, the first from .lua to .dat and the second back.
    ASSERT_EQ(log.errors.size(), 2u);
    EXPECT_NE(log.errors[0].find("255"), std::string::npos);
    // Reading needs no name buffer: the long .dat still decrypts in memory.
    EXPECT_EQ(DecryptToText(longDat), "a = 1");
}

// One byte over the limit is enough. The source is refused as a whole instead of being cut to what
// fits, and no .dat appears.
TEST_F(DatCodecTest, SourcesOverTheRecordLimitAreNotEncrypted) {
    WriteBytes(PathOf("big.lua"), std::string(dat::kMaxEncodablePlain + 1, 'b'));
    EXPECT_FALSE(LuaToDatFile(PathOf("big.lua").c_str()));
    EXPECT_FALSE(Exists(PathOf("big.dat")));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("1 MiB"), std::string::npos);

    // In memory: too many records, or a buffer too small, writes nothing.
    std::vector<uint8_t> out(dat::kWorkingLimit + dat::kRecordSize, 0xEE);
    const std::string plain(dat::kMaxEncodablePlain + 1, 'b');
    // Starts at 1 so that the 0 checked below must have been stored by the encoder.
    size_t written = 1;
    EXPECT_EQ(
        dat::EncodeDat(plain.data(), plain.size(), out.data(), out.size(), FixtureKey(), written),
        DatStatus::TooLarge);
    // 600 bytes need two records and so 1040 bytes of output. A capacity of 1039 is one short and
    // must be refused before the first byte is written.
    EXPECT_EQ(dat::EncodeDat(plain.data(), 600, out.data(), 1039, FixtureKey(), written),
              DatStatus::TooLarge);
    EXPECT_EQ(written, 0u);
    // The buffer was filled with 0xEE. A full count shows that neither call stored a signature or
    // a first record before it gave up.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), static_cast<long>(out.size()));
}

// ---------------------------------------------------------------------------
// Damaged and unusual images

// The records of separate encodings are valid records of any image: every
// record starts its chain from the same IV.
std::string Concatenate(const std::vector<std::string>& pieces) {
    // Writes the signature once and strips it from each encoded piece. A piece that is no multiple
    // of 512 bytes leaves a short record in the middle of the image, which encoding a single text
    // does not do.
    std::string image(reinterpret_cast<const char*>(dat::kSignature), dat::kSignatureSize);
    for (const std::string& piece : pieces)
        image += Encode(piece, FixtureKey()).substr(8);
    return image;
}

// The 600 bytes make record 0 with length 512 and record 1 with length 88. Each case overwrites
// one of the two length fields and leaves the payloads alone, so the expected text follows from
// the length field only.
TEST_F(DatCodecTest, LengthFieldsOutOfRangeMakeTheFileCorrupt) {
    const std::string plain = RandomBytes(600, 11);
    const std::string good = Encode(plain, FixtureKey());
    struct Case {
        size_t record;
        int32_t length;
        DatStatus status;
        std::string text;
    };
    // A length may be anything from 0 to 512. With 100 in record 0 the text is 100 + 88 = 188
    // bytes, because decoding goes on to the next record. With 512 in record 1 the 424 filling
    // zeros become text. A bad length in record 1 also discards the good 512 bytes of record 0.
    const Case cases[] = {
        {1, 0, DatStatus::Ok, plain.substr(0, 512)},  // ends the text there
        {0, 0, DatStatus::Corrupt, ""},               // records without text: damaged, not empty
        {0, 100, DatStatus::Ok, plain.substr(0, 100) + plain.substr(512)},
        {1, 512, DatStatus::Ok, plain + std::string(512 - 88, '\0')},
        {1, 513, DatStatus::Corrupt, ""},
        {0, 513, DatStatus::Corrupt, ""},
        {1, -1, DatStatus::Corrupt, ""},
        {1, INT32_MAX, DatStatus::Corrupt, ""},
        {1, INT32_MIN, DatStatus::Corrupt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "record " << c.record << " length " << c.length);
        std::string image = good;
        SetRecordLength(image, c.record, c.length);
        const Decoded fast = DecodeFast(image);
        EXPECT_EQ(fast.status, c.status);
        EXPECT_EQ(fast.text, c.text);
        const Decoded reference = DecodeReference(image);
        EXPECT_EQ(reference.status, c.status);
        EXPECT_EQ(reference.text, c.text);

        WriteBytes(PathOf("l.dat"), image);
        log.errors.clear();
        EXPECT_EQ(DecryptToText(PathOf("l.dat")), c.text);
        EXPECT_EQ(log.errors.size(), c.status == DatStatus::Ok ? 0u : 1u);
    }
}

// Only cuts at a record boundary decode: 8 leaves no records, 524 leaves one and 1040 leaves both.
// Below 8 the signature is incomplete, and a cut anywhere else splits a record and makes the whole
// image corrupt, with no partial text.
TEST_F(DatCodecTest, TruncationAtEveryByte) {
    const std::string plain = RandomBytes(600, 5);
    const std::string image = Encode(plain, FixtureKey());
    ASSERT_EQ(image.size(), 1040u);
    for (size_t cut = 0; cut <= image.size(); ++cut) {
        SCOPED_TRACE(cut);
        DatStatus status = DatStatus::Corrupt;
        std::string text;
        if (cut < 8) {
            status = DatStatus::BadSignature;
        } else if (cut == 8 || cut == 524 || cut == 1040) {
            status = DatStatus::Ok;
            text = plain.substr(0, cut == 8 ? 0 : cut == 524 ? 512 : 600);
        }
        // ASSERT is used from here on, so the first bad cut ends the loop instead of repeating the
        // failure for up to 1041 cuts.
        const std::string cutImage = image.substr(0, cut);
        const Decoded fast = DecodeFast(cutImage);
        ASSERT_EQ(fast.status, status);
        ASSERT_EQ(fast.text, text);
        ASSERT_EQ(DecodeReference(cutImage).status, status);

        WriteBytes(PathOf("t.dat"), cutImage);
        log.errors.clear();
        ASSERT_EQ(DecryptToText(PathOf("t.dat")), text);
        ASSERT_EQ(log.errors.size(), status == DatStatus::Ok ? 0u : 1u);
    }
}

// Full records of 512 bytes reach 1 MiB after 2048 of them. One record can be repeated that often
// because its decryption does not depend on its place in the image.
TEST_F(DatCodecTest, DecodingStopsAtTheOneMebibyteLimit) {
    const std::string record = Encode(RandomBytes(512, 9), FixtureKey()).substr(8);
    std::string image(reinterpret_cast<const char*>(dat::kSignature), dat::kSignatureSize);
    for (size_t i = 0; i < dat::kWorkingLimit / dat::kPayloadSize; ++i)
        image += record;
    EXPECT_EQ(DecodeFast(image).text.size(), dat::kWorkingLimit) << "exactly 1 MiB fits";

    // A record with a single byte of text now passes the limit. The result is TooLarge and an
    // empty text, not the first 1 MiB.
    image += Encode("x", FixtureKey()).substr(8);
    EXPECT_EQ(DecodeFast(image).status, DatStatus::TooLarge);
    EXPECT_EQ(DecodeReference(image).status, DatStatus::TooLarge);
    WriteBytes(PathOf("huge.dat"), image);
    EXPECT_EQ(DecryptToText(PathOf("huge.dat")), "");
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("1 MiB"), std::string::npos);
}

// A 600-byte text ends inside a payload. Decrypting the second 512-byte payload straight to offset
// 512 would write up to 1024, past a capacity of 600. The split image puts its second record at
// offset 300, where it would reach 812.
TEST_F(DatCodecTest, DecodingNeverWritesPastTheBuffer) {
    const std::string plain = RandomBytes(600, 13);
    // Short records near the end go through the scratch record, not the output.
    for (const std::string& image :
         {Encode(plain, FixtureKey()), Concatenate({plain.substr(0, 300), plain.substr(300)})}) {
        for (size_t capacity : {size_t{599}, size_t{600}}) {
            // The extra 1024 bytes are marked with 0x55 and the decoder is not told of them. They
            // must stay untouched also at capacity 599, where decoding fails.
            std::vector<char> out(capacity + 1024, '\x55');
            const auto r = dat::DecodeDat(reinterpret_cast<const uint8_t*>(image.data()),
                                          image.size(), out.data(), capacity, FixtureKey());
            EXPECT_EQ(r.status, capacity == 600 ? DatStatus::Ok : DatStatus::TooLarge);
            EXPECT_EQ(std::count(out.begin() + static_cast<long>(capacity), out.end(), '\x55'),
                      1024);
        }
    }
}

TEST_F(DatCodecTest, FastFormsMatchTheReference) {
    const dat::DatKey key = FixtureKey();
    for (size_t size : {size_t{100}, size_t{512}, size_t{700}, dat::kMaxEncodablePlain}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<uint32_t>(size) + 1);
        std::string fast(dat::EncodedDatSize(size), '\0');
        size_t written = 0;
        ASSERT_EQ(dat::EncodeDat(plain.data(), size, reinterpret_cast<uint8_t*>(fast.data()),
                                 fast.size(), key, written),
                  DatStatus::Ok);
        ASSERT_EQ(written, fast.size());
        const std::string reference = Encode(plain, key);
        // Compared through EXPECT_TRUE because EXPECT_EQ would print both strings, which are large
        // at the last size.
        EXPECT_TRUE(fast == reference) << "encodings differ";
        const Decoded decoded = DecodeFast(reference);
        EXPECT_EQ(decoded.status, DatStatus::Ok);
        EXPECT_TRUE(decoded.text == plain) << "decodings differ";
    }
    // Short records in the middle, and a foreign key's garbage, decode alike.
    const std::string mixed = Concatenate({"abc", RandomBytes(512, 1), "d", RandomBytes(511, 2)});
    EXPECT_EQ(DecodeFast(mixed).text, DecodeReference(mixed).text);
    EXPECT_EQ(DecodeFast(mixed).text.size(), 3u + 512 + 1 + 511);
    // The length fields are not encrypted and nothing in the image vouches for the key. Decoding
    // with the wrong key therefore returns Ok and garbage, so Ok must not be read as proof that
    // the key was right.
    const std::string foreign = Encode(RandomBytes(2000, 4), OtherKey());
    const Decoded garbage = DecodeFast(foreign);
    EXPECT_EQ(garbage.status, DatStatus::Ok);
    EXPECT_EQ(garbage.text, DecodeReference(foreign).text);
    EXPECT_NE(garbage.text, DecodeReference(foreign, OtherKey()).text);
}

TEST_F(DatCodecTest, RecordsMatchTheOpensslCommandLine) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the openssl command is a program of the build machine, which Wine cannot start";
#endif
    // The shell's exit status tells whether the command exists. Anything but 0 skips the test, so
    // it needs no installed tool to pass.
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the openssl command is not installed";
    // Exactly 512 bytes fill the payload, so no zero filling enters the comparison. With -nopad
    // the tool adds no padding block of its own, which would make its output 528 bytes long.
    const std::string plain = RandomBytes(512, 17);
    WriteBytes(PathOf("p.lua"), plain);
    ASSERT_TRUE(LuaToDatFile(PathOf("p.lua").c_str()));
    // The key's hexadecimal spelling: "0123456789abcdef" byte by byte.
    const std::string command =
        "openssl enc -aes-128-cbc -nopad -K 30313233343536373839616263646566"
        " -iv " +
        std::string(kIv) + " -in '" + PathOf("p.lua") + "' -out '" + PathOf("p.bin") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(Payload(*ReadBytes(PathOf("p.dat")), 0) == *ReadBytes(PathOf("p.bin")));
}

}  // namespace
