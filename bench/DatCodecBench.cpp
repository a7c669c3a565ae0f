// The .dat codec against the cipher alone: decoding (P1) and encoding (P2) of
// the largest encodable script, 2032 records (1040384 plain bytes, a file of
// 1048520 bytes), beside one EVP AES-128-CBC pass over the same bytes as a
// single stream, timed in pairs (bench/PairedTiming.h). Every benchmark
// checks its output once before timing and each run's result while timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PairedTiming.h"
#include "script_files/DatCodec.h"

namespace {

constexpr const char kBenchKey[] = "0123456789abcdef";
constexpr const char kBenchIv[] = "000102030405060708090a0b0c0d0e0f";
constexpr size_t kPlainSize = dat::kMaxEncodablePlain;
constexpr size_t kRecords = dat::kMaxRecords;

struct Fixture {
    dat::DatKey key;
    std::vector<char> plain;
    std::vector<uint8_t> image;     // the .dat file
    std::vector<uint8_t> payloads;  // its payloads back to back

    Fixture() : plain(kPlainSize), image(dat::EncodedDatSize(kPlainSize)), payloads(kPlainSize) {
        dat::ParseDatKey(kBenchKey, kBenchIv, key);
        std::mt19937 random(1);
        for (char& c : plain)
            c = static_cast<char>(random() & 0xFF);
        size_t written = 0;
        dat::EncodeDatReference(plain.data(), plain.size(), image.data(), image.size(), key,
                                written);
        for (size_t i = 0; i < kRecords; ++i)
            std::memcpy(&payloads[i * dat::kPayloadSize],
                        &image[dat::kSignatureSize + i * dat::kRecordSize + dat::kLengthFieldSize],
                        dat::kPayloadSize);
    }

    // One EVP pass over kPlainSize bytes; false when the library fails.
    bool RawCipher(bool encrypt, const uint8_t* in, uint8_t* out) const {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        const bool ok = ctx != nullptr &&
                        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv,
                                          encrypt ? 1 : 0) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                        EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(kPlainSize)) == 1 &&
                        n == static_cast<int>(kPlainSize);
        EVP_CIPHER_CTX_free(ctx);
        return ok;
    }
};

const Fixture& GetFixture() {
    static const Fixture fixture;
    return fixture;
}

// The raw stream decryption against the decoder (top: raw, bottom: decode;
// the ratio is the decoder's speed as a share of the cipher's).
void BM_P1_RawEvpVsDecode(benchmark::State& state) {
    const Fixture& f = GetFixture();
    std::vector<char> out(dat::kWorkingLimit);
    std::vector<uint8_t> raw(kPlainSize);
    auto r = dat::DecodeDat(f.image.data(), f.image.size(), out.data(), out.size(), f.key);
    if (r.status != dat::DatStatus::Ok || static_cast<size_t>(r.length) != kPlainSize ||
        std::memcmp(out.data(), f.plain.data(), kPlainSize) != 0) {
        state.SkipWithError("the decoder's output differs from the plain text");
        return;
    }
    // As one stream, every record but the first differs from the plain text
    // in its first block only (that block is chained from the wrong value).
    bool ok = f.RawCipher(false, f.payloads.data(), raw.data());
    for (size_t i = 0; ok && i < kRecords; ++i) {
        const size_t skip = i == 0 ? 0 : dat::kBlockSize;
        const size_t at = i * dat::kPayloadSize + skip;
        ok = std::memcmp(&raw[at], &f.plain[at], dat::kPayloadSize - skip) == 0;
    }
    if (!ok) {
        state.SkipWithError("the raw decryption differs from the plain text");
        return;
    }
    bench::TimePaired(
        state,
        [&] {
            bool done = f.RawCipher(false, f.payloads.data(), raw.data());
            benchmark::ClobberMemory();
            return done;
        },
        [&] {
            r = dat::DecodeDat(f.image.data(), f.image.size(), out.data(), out.size(), f.key);
            benchmark::ClobberMemory();
            return r.status == dat::DatStatus::Ok && static_cast<size_t>(r.length) == kPlainSize;
        },
        "a timed decryption failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}
BENCHMARK(BM_P1_RawEvpVsDecode);

void BM_P1_DecodeDatReference(benchmark::State& state) {
    const Fixture& f = GetFixture();
    std::vector<char> out(dat::kWorkingLimit);
    auto r = dat::DecodeDatReference(f.image.data(), f.image.size(), out.data(), out.size(), f.key);
    if (r.status != dat::DatStatus::Ok ||
        std::memcmp(out.data(), f.plain.data(), kPlainSize) != 0) {
        state.SkipWithError("the reference decoder's output differs from the plain text");
        return;
    }
    for (auto _ : state) {
        r = dat::DecodeDatReference(f.image.data(), f.image.size(), out.data(), out.size(), f.key);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}
BENCHMARK(BM_P1_DecodeDatReference);

// The whole file routine: open, read from the page cache, decode, zero the
// rest of a fresh 1 MiB buffer. For information; the target is P1 above.
void BM_P1_DecryptDatFile(benchmark::State& state) {
    const Fixture& f = GetFixture();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench_" + std::to_string(getpid()) + ".dat"))
            .string();
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(f.image.data(), 1, f.image.size(), file) == f.image.size();
    if (file != nullptr) std::fclose(file);
    SetDatKeySettings(kBenchKey, kBenchIv);
    int32_t length = 0;
    auto buffer = DecryptDatFile(path.c_str(), length);
    if (!written || buffer == nullptr || static_cast<size_t>(length) != kPlainSize ||
        std::memcmp(buffer.get(), f.plain.data(), kPlainSize) != 0) {
        state.SkipWithError("the file decoder's output differs from the plain text");
    } else {
        for (auto _ : state) {
            buffer = DecryptDatFile(path.c_str(), length);
            benchmark::DoNotOptimize(buffer.get());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
    }
    ClearDatKeySettings();
    std::remove(path.c_str());
}
BENCHMARK(BM_P1_DecryptDatFile);

// The raw stream encryption against the encoder (top: raw, bottom: encode).
void BM_P2_RawEvpVsEncode(benchmark::State& state) {
    const Fixture& f = GetFixture();
    std::vector<uint8_t> out(dat::kWorkingLimit);
    std::vector<uint8_t> raw(kPlainSize);
    std::vector<uint8_t> back(kPlainSize);
    const auto* in = reinterpret_cast<const uint8_t*>(f.plain.data());
    size_t written = 0;
    auto status =
        dat::EncodeDat(f.plain.data(), f.plain.size(), out.data(), out.size(), f.key, written);
    if (status != dat::DatStatus::Ok || written != f.image.size() ||
        std::memcmp(out.data(), f.image.data(), written) != 0) {
        state.SkipWithError("the encoder's output differs from the reference encoding");
        return;
    }
    if (!f.RawCipher(true, in, raw.data()) || !f.RawCipher(false, raw.data(), back.data()) ||
        std::memcmp(back.data(), f.plain.data(), kPlainSize) != 0 ||
        std::memcmp(raw.data(), &f.image[dat::kSignatureSize + dat::kLengthFieldSize],
                    dat::kPayloadSize) != 0) {
        state.SkipWithError("the raw encryption does not decrypt to the plain text");
        return;
    }
    bench::TimePaired(
        state,
        [&] {
            bool done = f.RawCipher(true, in, raw.data());
            benchmark::ClobberMemory();
            return done;
        },
        [&] {
            status = dat::EncodeDat(f.plain.data(), f.plain.size(), out.data(), out.size(), f.key,
                                    written);
            benchmark::ClobberMemory();
            return status == dat::DatStatus::Ok && written == f.image.size();
        },
        "a timed encryption failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}
BENCHMARK(BM_P2_RawEvpVsEncode);

void BM_P2_EncodeDatReference(benchmark::State& state) {
    const Fixture& f = GetFixture();
    std::vector<uint8_t> out(dat::kWorkingLimit);
    size_t written = 0;
    for (auto _ : state) {
        auto status = dat::EncodeDatReference(f.plain.data(), f.plain.size(), out.data(),
                                              out.size(), f.key, written);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    if (std::memcmp(out.data(), f.image.data(), f.image.size()) != 0)
        state.SkipWithError("the reference encoder's output changed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}
BENCHMARK(BM_P2_EncodeDatReference);

}  // namespace
