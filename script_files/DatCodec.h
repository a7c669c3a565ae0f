// Reading and writing ".dat" scripts (layout in DatFormat.h): in memory, and
// the three file routines the host uses.
//
// Bounds. No routine writes past its buffers; what does not fit fails whole:
//   - a plain text over kWorkingLimit (1 MiB) does not decode: length 0;
//   - a source over kMaxRecords (2032) records, i.e. over kMaxEncodablePlain
//     bytes, is not encoded: nothing is written;
//   - a record whose length field is outside 0..512, a record cut short by
//     the end of the file, or records that hold no text at all (a first
//     length of 0) make the file corrupt: length 0 (a damaged script counts as
//     unreadable rather than running silently truncated or empty). The empty
//     text is the signature alone: status Ok, length 0;
//   - the file converters refuse paths of kPathLimit (255) characters or more,
//     since their output names are built in a buffer of that size.
// Every such failure, a missing or malformed key setting, and every file that
// cannot be opened, read or written leaves one "error" line in the host's
// debug log. A wrong signature decodes to length 0 as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "script_files/DatFormat.h"
#include "script_files/DatKeySettings.h"

namespace dat {

enum class DatStatus {
    Ok,
    NoKey,         // key settings missing or malformed
    CannotOpen,    // the file cannot be opened
    ReadError,     // reading the file failed
    WriteError,    // the output cannot be created, written or put in place
    BadSignature,  // shorter than 8 bytes, or another signature
    Corrupt,       // a length field out of range or a record cut short
    TooLarge,      // over the working limit
    CryptoError,   // the cipher library failed
    NoMemory,      // a working buffer cannot be allocated
    Kept,          // a file of the output's name with another text stays as it is
    WrongName,     // the path lacks the extension the routine needs
    NameTooLong,   // the path has kPathLimit characters or more
};

// A short description of a status for log lines.
const char* DescribeStatus(DatStatus status);

struct DecodeResult {
    DatStatus status = DatStatus::Ok;
    int32_t length = 0;  // plain bytes in the output; 0 unless status is Ok
};

// Decodes the file image data[0, size) into out[0, capacity). The plain text
// may be at most min(capacity, kWorkingLimit) bytes long. Bytes of `out` past
// the returned length are unspecified. One cipher context serves all records.
DecodeResult DecodeDat(const uint8_t* data, size_t size, char* out, size_t capacity,
                       const DatKey& key);
// The same with a fresh cipher context per record, as the format describes
// it; slower, kept as the reference the fast form is checked against.
DecodeResult DecodeDatReference(const uint8_t* data, size_t size, char* out, size_t capacity,
                                const DatKey& key);

// Size of the encoding of `length` plain bytes: 8 + 516 per started 512 bytes.
size_t EncodedDatSize(size_t length);

// Encodes plain[0, length) into out[0, capacity) and sets `written` to the
// encoded size. TooLarge (nothing written) when the text has more than
// kMaxRecords records or the encoding does not fit in `capacity`.
DatStatus EncodeDat(const char* plain, size_t length, uint8_t* out, size_t capacity,
                    const DatKey& key, size_t& written);
// The reference form: a fresh cipher context per record.
DatStatus EncodeDatReference(const char* plain, size_t length, uint8_t* out, size_t capacity,
                             const DatKey& key, size_t& written);

// Decodes the file at `path` (opened directly from the file system, and only
// when it is a regular file: a FIFO gives CannotOpen at once) into
// out[0, kWorkingLimit). Status Ok with length 0 is the empty text, the
// signature alone. Logs nothing; the caller decides.
DecodeResult DecodeDatFile(const char* path, const DatKey& key, char* out);

// What DatToLuaFileWith does with a file already at the output's name.
enum class ExistingOutput {
    Replace,        // replace it (DatToLuaFile)
    KeepDifferent,  // keep it unless it holds the text already: Kept, logged
};

// The file routines with the key given and the outcome as a status; each
// logs its own failures, except WrongName, which is no error. Decrypting
// the empty text writes an empty file. With KeepDifferent, an output that
// already holds the text gives Ok without a write, and one that holds
// another text, or is no regular file, stays untouched (Kept).
DatStatus DatToLuaFileWith(const char* path, const DatKey& key,
                           ExistingOutput existing = ExistingOutput::Replace);
DatStatus LuaToDatFileWith(const char* path, const DatKey& key);

// The name the converters write for `path`: its last three characters
// replaced by `extension` ("lua" or "dat"); empty when the path is too long.
std::string ConvertedName(const char* path, const char* extension);

// Every output is written to TemporaryName(output) first and then put in
// place. IsTemporaryName tells such a name (one ending in "lua.tmp" or
// "dat.tmp"): a file of that name is a leftover of an interrupted write, no
// script.
std::string TemporaryName(const std::string& output);
bool IsTemporaryName(const char* path);

}  // namespace dat

// Decrypts the ".dat" file at `path` into a new buffer of kWorkingLimit bytes
// (zeroed past the text) that the caller owns; `length` receives the plain
// length. Length 0 when the settings are missing, the file cannot be opened
// (or is no regular file), has no signature, is corrupt or too large, and
// for the empty text (the signature alone). Null (length 0) only when the
// buffer cannot be allocated.
std::unique_ptr<char[]> DecryptDatFile(const char* path, int32_t& length);
// The same for a reader that copies the text out: the buffer past `length`
// is left as it is (clearing 1 MiB costs more than decrypting a typical
// script, and pushes the reader's own data out of the caches). `decoded`,
// when given, tells a decoded text (true, also the empty one) from a
// failure (false), which length 0 alone cannot.
std::unique_ptr<char[]> DecryptDatText(const char* path, int32_t& length, bool* decoded = nullptr);

// Decrypts a ".dat" file and writes its text beside it: the path with its
// last three characters replaced by "lua". A file of the signature alone
// writes an empty ".lua". False, with nothing written, when the path does not
// contain ".dat", the file does not decrypt, or the output cannot be written.
bool DatToLuaFile(const char* path);

// Encrypts a ".lua" file and writes the result beside it: the path with its
// last three characters replaced by "dat". The source stays. False, with
// nothing written, when the path does not contain ".lua", the source cannot be
// read or is too large, or the output cannot be written.
bool LuaToDatFile(const char* path);
