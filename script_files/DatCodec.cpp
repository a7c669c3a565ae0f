#include "script_files/DatCodec.h"

// The direct cipher below reaches libcrypto's method interface, deprecated
// since OpenSSL 3.0 but part of its API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/Platform.h"

namespace dat {
namespace {

// ---------------------------------------------------------------------------
// Cipher helpers

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The cipher of the fast forms: libcrypto's own AES-128-CBC taken as a
// method of this program (a copy of the built-in method, EVP_CIPHER_meth_dup),
// so that every EVP_Cipher call goes straight to libcrypto's block code.
// Through the provider (EVP_aes_128_cbc() as it is) each call also passes
// the provider's dispatch and bookkeeping: about 240 instructions a call,
// against some 1300 for the 32 blocks of a record. Made once, kept for the
// process; null where libcrypto offers no such copy (its deprecated method
// interface left out), and the fast forms then use the provider's cipher.
const EVP_CIPHER* DirectCipher() {
#if !defined(OPENSSL_NO_DEPRECATED_3_0)
    static const EVP_CIPHER* const cipher = EVP_CIPHER_meth_dup(EVP_aes_128_cbc());
    return cipher;
#else
    return nullptr;
#endif
}

// An AES-128-CBC context without padding, chained from the key's IV; null
// when the cipher library fails. `direct` asks for DirectCipher (the fast
// forms; the reference forms keep the provider's cipher), falling back to the
// provider's when that cannot be set up.
CipherCtx NewContext(const DatKey& key, bool encrypt, bool direct = false) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (ctx == nullptr) return ctx;
    const int enc = encrypt ? 1 : 0;
    const EVP_CIPHER* cipher = direct ? DirectCipher() : nullptr;
    if (cipher != nullptr &&
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.key, key.iv, enc) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1)
        return ctx;
    if (cipher != nullptr) EVP_CIPHER_CTX_reset(ctx.get());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.key, key.iv, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        ctx.reset();
    return ctx;
}

// Runs `size` bytes (a multiple of the block size) through the context,
// carrying its chain on. EVP_Cipher is the direct entry without the partial
// block bookkeeping of EVP_CipherUpdate, which whole blocks do not need and
// which costs a noticeable share per 512-byte record.
bool Run(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t size) {
    return EVP_Cipher(ctx, out, in, static_cast<unsigned>(size)) > 0;
}

// dst ^= a ^ b over one block.
void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    uint64_t d[2], x[2], y[2];  // whole words: the byte loop costs per record
    std::memcpy(d, dst, kBlockSize);
    std::memcpy(x, a, kBlockSize);
    std::memcpy(y, b, kBlockSize);
    d[0] ^= x[0] ^ y[0];
    d[1] ^= x[1] ^ y[1];
    std::memcpy(dst, d, kBlockSize);
}

int32_t ReadLength(const uint8_t* p) {
    const uint32_t value =
        uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return static_cast<int32_t>(value);
}

void WriteLength(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

bool HasSignature(const uint8_t* p) {
    return std::memcmp(p, kSignature, kSignatureSize) == 0;
}

template <typename T>
std::unique_ptr<T[]> Allocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// ---------------------------------------------------------------------------
// Decoding

// Decodes records one after another into out[0, limit).
//
// Every record's chain starts afresh from the IV. The fast form keeps one
// context running over all payloads instead: it then chains a record's first
// block from the previous record's last ciphertext block C, so that block
// comes out as D(C0) ^ C instead of D(C0) ^ IV, and is mended by xor-ing it
// with C ^ IV. The reference form sets up a fresh context per record.
class RecordDecoder {
public:
    enum class Step { More, End, Failed };

    RecordDecoder(const DatKey& key, char* out, size_t limit, bool reference)
        : key_(key), out_(reinterpret_cast<uint8_t*>(out)), limit_(limit), reference_(reference) {
        if (!reference_) ctx_ = NewContext(key_, false, true);
    }

    bool Ready() const { return reference_ || ctx_ != nullptr; }

    // Decodes `count` whole records at p; End once a record of length 0 is read.
    Step Decode(const uint8_t* p, size_t count) {
        for (size_t i = 0; i < count; ++i, p += kRecordSize) {
            const int32_t length = ReadLength(p);
            if (length == 0) return Step::End;
            if (length < 0 || static_cast<size_t>(length) > kPayloadSize)
                return Fail(DatStatus::Corrupt);
            if (static_cast<size_t>(length) > limit_ - length_) return Fail(DatStatus::TooLarge);

            const uint8_t* payload = p + kLengthFieldSize;
            // Whole payloads go straight to the output while they fit; the
            // bytes past the record's length are overwritten by the next one.
            const bool direct = limit_ - length_ >= kPayloadSize;
            uint8_t* dst = direct ? out_ + length_ : scratch_;
            if (reference_) {
                CipherCtx fresh = NewContext(key_, false);
                if (fresh == nullptr || !Run(fresh.get(), dst, payload, kPayloadSize))
                    return Fail(DatStatus::CryptoError);
            } else {
                if (!Run(ctx_.get(), dst, payload, kPayloadSize))
                    return Fail(DatStatus::CryptoError);
                if (records_ > 0) XorBlock(dst, lastCipherBlock_, key_.iv);
                std::memcpy(lastCipherBlock_, payload + kPayloadSize - kBlockSize, kBlockSize);
            }
            if (!direct) std::memcpy(out_ + length_, scratch_, static_cast<size_t>(length));
            length_ += static_cast<size_t>(length);
            ++records_;
        }
        return Step::More;
    }

    DatStatus status() const { return status_; }
    int32_t length() const { return static_cast<int32_t>(length_); }

private:
    Step Fail(DatStatus status) {
        status_ = status;
        return Step::Failed;
    }

    const DatKey& key_;
    uint8_t* out_;
    size_t limit_;
    bool reference_;
    CipherCtx ctx_;
    DatStatus status_ = DatStatus::Ok;
    size_t length_ = 0;
    size_t records_ = 0;
    uint8_t lastCipherBlock_[kBlockSize] = {};
    uint8_t scratch_[kPayloadSize];
};

// The outcome once decoding stopped. The empty text is the signature alone:
// records after it that hold no text (a first length of 0, as in a file
// zeroed by a crash) mark a damaged file, not an empty script.
DecodeResult Finish(const RecordDecoder& decoder, bool hadRecordBytes) {
    if (decoder.status() != DatStatus::Ok) return {decoder.status(), 0};
    if (decoder.length() == 0 && hadRecordBytes) return {DatStatus::Corrupt, 0};
    return {DatStatus::Ok, decoder.length()};
}

DecodeResult DecodeImage(const uint8_t* data, size_t size, char* out, size_t capacity,
                         const DatKey& key, bool reference) {
    if (data == nullptr || size < kSignatureSize || !HasSignature(data))
        return {DatStatus::BadSignature, 0};
    RecordDecoder decoder(key, out, std::min(capacity, kWorkingLimit), reference);
    if (!decoder.Ready()) return {DatStatus::CryptoError, 0};
    const size_t rest = size - kSignatureSize;
    const auto step = decoder.Decode(data + kSignatureSize, rest / kRecordSize);
    if (step == RecordDecoder::Step::More && rest % kRecordSize != 0)
        return {DatStatus::Corrupt, 0};  // the last record is cut short
    return Finish(decoder, rest > 0);
}

// ---------------------------------------------------------------------------
// Encoding

DatStatus EncodeImage(const char* plain, size_t length, uint8_t* out, size_t capacity,
                      const DatKey& key, size_t& written, bool reference) {
    written = 0;
    const size_t records = (length + kPayloadSize - 1) / kPayloadSize;
    if (records > kMaxRecords || EncodedDatSize(length) > capacity) return DatStatus::TooLarge;
    if (plain == nullptr && length > 0) return DatStatus::TooLarge;

    CipherCtx ctx;
    if (!reference) {
        ctx = NewContext(key, true, true);
        if (ctx == nullptr) return DatStatus::CryptoError;
    }
    std::memcpy(out, kSignature, kSignatureSize);
    uint8_t scratch[kPayloadSize];
    const uint8_t* lastCipherBlock = key.iv;
    for (size_t i = 0; i < records; ++i) {
        const size_t offset = i * kPayloadSize;
        const size_t piece = std::min(kPayloadSize, length - offset);
        const uint8_t* src = reinterpret_cast<const uint8_t*>(plain) + offset;
        if (piece < kPayloadSize) {  // the last record: zero after the text
            std::memset(scratch, 0, sizeof scratch);
            std::memcpy(scratch, src, piece);
            src = scratch;
        }
        uint8_t* record = out + kSignatureSize + i * kRecordSize;
        WriteLength(record, static_cast<uint32_t>(piece));
        uint8_t* payload = record + kLengthFieldSize;
        if (reference) {
            CipherCtx fresh = NewContext(key, true);
            if (fresh == nullptr || !Run(fresh.get(), payload, src, kPayloadSize))
                return DatStatus::CryptoError;
        } else {
            // The running context chains from the previous record's last
            // ciphertext block C; feeding P0 ^ IV ^ C as the first block makes
            // it encrypt P0 ^ IV, as a fresh chain would.
            uint8_t first[kBlockSize];
            std::memcpy(first, src, kBlockSize);
            if (i > 0) XorBlock(first, key.iv, lastCipherBlock);
            if (!Run(ctx.get(), payload, first, kBlockSize) ||
                !Run(ctx.get(), payload + kBlockSize, src + kBlockSize, kPayloadSize - kBlockSize))
                return DatStatus::CryptoError;
            lastCipherBlock = payload + kPayloadSize - kBlockSize;
        }
    }
    written = EncodedDatSize(length);
    return DatStatus::Ok;
}

// ---------------------------------------------------------------------------
// Files

bool EndsWith(const char* text, size_t length, const char* end) {
    const size_t n = std::strlen(end);
    return length >= n && std::memcmp(text + length - n, end, n) == 0;
}

bool IsAbsent(const std::string& path) {
    return platform::GetFileInfo(path.c_str()).kind == platform::FileKind::Absent;
}

// Writes `size` bytes to `path` through a temporary file beside it that is
// put in place whole, so an interrupted run leaves either the old file or
// the whole new one, never a part. With `replace` false an existing file is
// never replaced: the temporary file is linked to the name, which fails when
// the name is taken (Kept); where links are not supported, it is renamed
// into place if the name is still free.
DatStatus WriteOutput(const std::string& path, const void* data, size_t size, bool replace) {
    const std::string temp = TemporaryName(path);
    std::remove(temp.c_str());  // left over from an interrupted run
    const platform::WriteResult written = platform::WriteNewFileDurably(temp.c_str(), data, size);
    if (written == platform::WriteResult::NotCreated) return DatStatus::WriteError;
    const bool ok = written == platform::WriteResult::Written;
    DatStatus status = DatStatus::WriteError;
    if (ok && replace) {
        if (platform::RenameFile(temp.c_str(), path.c_str())) return DatStatus::Ok;
    } else if (ok) {
        const platform::LinkResult linked = platform::LinkFile(temp.c_str(), path.c_str());
        if (linked == platform::LinkResult::Linked) {
            status = DatStatus::Ok;
        } else if (linked == platform::LinkResult::NameTaken) {
            status = DatStatus::Kept;
        } else if (IsAbsent(path) && platform::RenameFile(temp.c_str(), path.c_str())) {
            return DatStatus::Ok;
        }
    }
    std::remove(temp.c_str());
    return status;
}

enum class Comparison { Same, Absent, Different };

// Whether the file at `path` holds exactly text[0, length). Different (with
// `why` set) also when it is no regular file or cannot be read: only a file
// known to hold the text counts as the same.
Comparison CompareOutput(const std::string& path, const char* text, size_t length,
                         std::string& why) {
    const platform::FileInfo info = platform::GetFileInfo(path.c_str());
    if (info.kind == platform::FileKind::Absent) return Comparison::Absent;
    if (info.kind == platform::FileKind::Unknown) {
        why = "it cannot be examined";
        return Comparison::Different;
    }
    if (info.kind != platform::FileKind::Regular) {
        why = "it is not a regular file";
        return Comparison::Different;
    }
    why = "it holds another text";
    if (info.size != length) return Comparison::Different;
    std::unique_ptr<char[]> existing(new (std::nothrow) char[length + 1]);
    if (existing == nullptr) {
        why = DescribeStatus(DatStatus::NoMemory);
        return Comparison::Different;
    }
    FILE* file = platform::OpenRegularFile(path.c_str(), "rb");
    if (file == nullptr) {
        why = "it cannot be opened";
        return Comparison::Different;
    }
    const size_t read = std::fread(existing.get(), 1, length + 1, file);
    std::fclose(file);
    if (read != length || std::memcmp(existing.get(), text, length) != 0)
        return Comparison::Different;
    return Comparison::Same;
}

std::string Quoted(const char* path) {
    return std::string("'") + path + "'";
}

}  // namespace

const char* DescribeStatus(DatStatus status) {
    switch (status) {
        case DatStatus::Ok:
            return "ok";
        case DatStatus::NoKey:
            return "the key settings are missing or malformed";
        case DatStatus::CannotOpen:
            return "the file cannot be opened";
        case DatStatus::ReadError:
            return "the file cannot be read";
        case DatStatus::WriteError:
            return "the output cannot be written";
        case DatStatus::BadSignature:
            return "not an encrypted script (wrong signature)";
        case DatStatus::Corrupt:
            return "corrupt (a record length out of range, a record cut short, or records "
                   "without text)";
        case DatStatus::TooLarge:
            return "larger than the 1 MiB working limit";
        case DatStatus::CryptoError:
            return "the cipher failed";
        case DatStatus::NoMemory:
            return "out of memory";
        case DatStatus::Kept:
            return "a different file of the output's name is kept";
        case DatStatus::WrongName:
            return "wrong extension";
        case DatStatus::NameTooLong:
            return "the path is 255 characters or longer";
    }
    return "unknown failure";
}

DecodeResult DecodeDat(const uint8_t* data, size_t size, char* out, size_t capacity,
                       const DatKey& key) {
    return DecodeImage(data, size, out, capacity, key, false);
}

DecodeResult DecodeDatReference(const uint8_t* data, size_t size, char* out, size_t capacity,
                                const DatKey& key) {
    return DecodeImage(data, size, out, capacity, key, true);
}

size_t EncodedDatSize(size_t length) {
    return kSignatureSize + (length + kPayloadSize - 1) / kPayloadSize * kRecordSize;
}

DatStatus EncodeDat(const char* plain, size_t length, uint8_t* out, size_t capacity,
                    const DatKey& key, size_t& written) {
    return EncodeImage(plain, length, out, capacity, key, written, false);
}

DatStatus EncodeDatReference(const char* plain, size_t length, uint8_t* out, size_t capacity,
                             const DatKey& key, size_t& written) {
    return EncodeImage(plain, length, out, capacity, key, written, true);
}

DecodeResult DecodeDatFile(const char* path, const DatKey& key, char* out) {
    if (path == nullptr) return {DatStatus::CannotOpen, 0};
    FILE* file = platform::OpenRegularFile(path, "rb");
    if (file == nullptr) return {DatStatus::CannotOpen, 0};
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    uint8_t signature[kSignatureSize];
    if (std::fread(signature, 1, kSignatureSize, file) != kSignatureSize)
        return {std::ferror(file) ? DatStatus::ReadError : DatStatus::BadSignature, 0};
    if (!HasSignature(signature)) return {DatStatus::BadSignature, 0};

    RecordDecoder decoder(key, out, kWorkingLimit, false);
    if (!decoder.Ready()) return {DatStatus::CryptoError, 0};
    // Records are read a chunk at a time, so any file size is handled in
    // bounded memory and reading stops at the record that ends the text.
    constexpr size_t kChunkRecords = 128;
    constexpr size_t kChunkSize = kChunkRecords * kRecordSize;
    auto chunk = Allocate<uint8_t>(kChunkSize);
    if (chunk == nullptr) return {DatStatus::NoMemory, 0};
    bool hadRecordBytes = false;
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, kChunkSize, file);
        hadRecordBytes = hadRecordBytes || got > 0;
        const auto step = decoder.Decode(chunk.get(), got / kRecordSize);
        if (step == RecordDecoder::Step::Failed) return Finish(decoder, hadRecordBytes);
        if (step == RecordDecoder::Step::End) break;
        if (got < kChunkSize) {
            if (std::ferror(file)) return {DatStatus::ReadError, 0};
            if (got % kRecordSize != 0) return {DatStatus::Corrupt, 0};
            break;
        }
    }
    return Finish(decoder, hadRecordBytes);
}

std::string ConvertedName(const char* path, const char* extension) {
    const size_t length = std::strlen(path);
    if (length >= kPathLimit || length < 3) return std::string();
    return std::string(path, length - 3) + extension;
}

std::string TemporaryName(const std::string& output) {
    return output + ".tmp";
}

bool IsTemporaryName(const char* path) {
    if (path == nullptr) return false;
    const size_t length = std::strlen(path);
    return EndsWith(path, length, "lua.tmp") || EndsWith(path, length, "dat.tmp");
}

DatStatus DatToLuaFileWith(const char* path, const DatKey& key, ExistingOutput existing) {
    if (path == nullptr || std::strstr(path, ".dat") == nullptr) return DatStatus::WrongName;
    const std::string name = ConvertedName(path, "lua");
    if (name.empty()) {
        LogDatError("cannot decrypt " + Quoted(path) + ": " +
                    DescribeStatus(DatStatus::NameTooLong));
        return DatStatus::NameTooLong;
    }
    // A name that is its own output ("x.dat.lua") is the other direction's
    // result, never a source: converting it would write over itself.
    if (name == path) return DatStatus::WrongName;
    auto plain = Allocate<char>(kWorkingLimit);
    if (plain == nullptr) {
        LogDatError("cannot decrypt " + Quoted(path) + ": " + DescribeStatus(DatStatus::NoMemory));
        return DatStatus::NoMemory;
    }
    const DecodeResult result = DecodeDatFile(path, key, plain.get());
    if (result.status != DatStatus::Ok) {
        LogDatError("cannot decrypt " + Quoted(path) + ": " + DescribeStatus(result.status));
        return result.status;
    }
    // Length 0 with status Ok is the empty text (the signature alone): it is
    // written like any other.
    const size_t length = static_cast<size_t>(result.length);
    bool replace = true;
    if (existing == ExistingOutput::KeepDifferent) {
        std::string why;
        const Comparison compared = CompareOutput(name, plain.get(), length, why);
        if (compared == Comparison::Same) return DatStatus::Ok;  // it holds the text already
        if (compared == Comparison::Different) {
            LogDatError("kept " + Quoted(name.c_str()) + " instead of writing the text of " +
                        Quoted(path) + " over it: " + why);
            return DatStatus::Kept;
        }
        replace = false;  // no file of that name: one made meanwhile is kept too
    }
    const DatStatus written = WriteOutput(name, plain.get(), length, replace);
    if (written == DatStatus::Kept)
        LogDatError("kept " + Quoted(name.c_str()) + " instead of writing the text of " +
                    Quoted(path) + " over it: it appeared meanwhile");
    else if (written != DatStatus::Ok)
        LogDatError("cannot write " + Quoted(name.c_str()) + ": " + DescribeStatus(written));
    return written;
}

DatStatus LuaToDatFileWith(const char* path, const DatKey& key) {
    if (path == nullptr || std::strstr(path, ".lua") == nullptr) return DatStatus::WrongName;
    const std::string name = ConvertedName(path, "dat");
    if (name.empty()) {
        LogDatError("cannot encrypt " + Quoted(path) + ": " +
                    DescribeStatus(DatStatus::NameTooLong));
        return DatStatus::NameTooLong;
    }
    // "x.lua.dat" (what encrypting "x.lua.bak" writes) names its own output:
    // it is encrypted already, and encrypting it again would write over it.
    if (name == path) return DatStatus::WrongName;
    auto plain = Allocate<char>(kWorkingLimit);
    auto encoded = Allocate<uint8_t>(kWorkingLimit);
    if (plain == nullptr || encoded == nullptr) {
        LogDatError("cannot encrypt " + Quoted(path) + ": " + DescribeStatus(DatStatus::NoMemory));
        return DatStatus::NoMemory;
    }
    FILE* file = platform::OpenRegularFile(path, "rb");
    if (file == nullptr) {
        LogDatError("cannot encrypt " + Quoted(path) + ": " +
                    DescribeStatus(DatStatus::CannotOpen));
        return DatStatus::CannotOpen;
    }
    // One byte more than the limit tells a source that is too large.
    const size_t length = std::fread(plain.get(), 1, kMaxEncodablePlain + 1, file);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    DatStatus status = readFailed ? DatStatus::ReadError : DatStatus::Ok;
    size_t written = 0;
    if (status == DatStatus::Ok)
        status = EncodeDat(plain.get(), length, encoded.get(), kWorkingLimit, key, written);
    if (status != DatStatus::Ok) {
        LogDatError("cannot encrypt " + Quoted(path) + ": " + DescribeStatus(status));
        return status;
    }
    status = WriteOutput(name, encoded.get(), written, true);
    if (status != DatStatus::Ok)
        LogDatError("cannot write " + Quoted(name.c_str()) + ": " + DescribeStatus(status));
    return status;
}

}  // namespace dat

namespace dat {
namespace {

// DecryptDatFile and DecryptDatText: the same decoding and log lines; with
// `zeroed` the buffer is cleared past the text (and wholly on a failure).
std::unique_ptr<char[]> DecryptWhole(const char* path, int32_t& length, bool zeroed,
                                     bool* decoded) {
    length = 0;
    if (decoded != nullptr) *decoded = false;
    std::unique_ptr<char[]> buffer =
        zeroed ? Allocate<char>(kWorkingLimit)
               : std::unique_ptr<char[]>(new (std::nothrow) char[kWorkingLimit]);
    const std::string shown = path != nullptr ? Quoted(path) : std::string("(null)");
    if (buffer == nullptr) {
        LogDatError("cannot decrypt " + shown + ": " + DescribeStatus(DatStatus::NoMemory));
        return buffer;
    }
    DatKey key;
    std::string problem;
    if (!ResolveDatKey(key, problem)) {
        LogDatError("cannot decrypt " + shown + ": " + problem);
        return buffer;
    }
    const DecodeResult result = DecodeDatFile(path, key, buffer.get());
    if (result.status != DatStatus::Ok) {
        LogDatError("cannot decrypt " + shown + ": " + DescribeStatus(result.status));
        if (zeroed) std::memset(buffer.get(), 0, kWorkingLimit);  // no fragments of a failed text
        return buffer;
    }
    if (zeroed) {
        // The last record was decoded whole in place; clear what lies past the text.
        const size_t end = static_cast<size_t>(result.length);
        std::memset(buffer.get() + end, 0, std::min(kPayloadSize, kWorkingLimit - end));
    }
    length = result.length;
    if (decoded != nullptr) *decoded = true;
    return buffer;
}

}  // namespace
}  // namespace dat

std::unique_ptr<char[]> DecryptDatFile(const char* path, int32_t& length) {
    return dat::DecryptWhole(path, length, true, nullptr);
}

std::unique_ptr<char[]> DecryptDatText(const char* path, int32_t& length, bool* decoded) {
    return dat::DecryptWhole(path, length, false, decoded);
}

bool DatToLuaFile(const char* path) {
    if (path == nullptr || std::strstr(path, ".dat") == nullptr) return false;
    dat::DatKey key;
    std::string problem;
    if (!dat::ResolveDatKey(key, problem)) {
        dat::LogDatError("cannot decrypt " + dat::Quoted(path) + ": " + problem);
        return false;
    }
    return dat::DatToLuaFileWith(path, key) == dat::DatStatus::Ok;
}

bool LuaToDatFile(const char* path) {
    if (path == nullptr || std::strstr(path, ".lua") == nullptr) return false;
    dat::DatKey key;
    std::string problem;
    if (!dat::ResolveDatKey(key, problem)) {
        dat::LogDatError("cannot encrypt " + dat::Quoted(path) + ": " + problem);
        return false;
    }
    return dat::LuaToDatFileWith(path, key) == dat::DatStatus::Ok;
}
