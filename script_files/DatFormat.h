// Constants of the encrypted script format (".dat"), shared by the reader and
// the writer.
//
// Layout: an 8-byte signature, then records of 516 bytes each, back to back,
// with no record count and no end marker:
//
//   signature: 1F 2D AA 28 F4 98 AA A6
//   record i:  length L (signed 32-bit little-endian, 1..512, not encrypted)
//              payload (512 bytes): the L plain bytes followed by 512 - L zero
//              bytes, encrypted as one AES-128-CBC message (no padding added);
//              every record starts its chain afresh from the same key and
//              initialisation vector.
//
// The plain text is the first L bytes of every record, in order. A record
// with L = 0, or the end of the file at a record boundary, ends it. Every
// record the writer makes but the last has L = 512; an empty text is the
// signature alone, and a file with records but no text (a first record with
// L = 0) is damaged, not empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dat {

inline constexpr uint8_t kSignature[] = {0x1F, 0x2D, 0xAA, 0x28, 0xF4, 0x98, 0xAA, 0xA6};
inline constexpr size_t kSignatureSize = sizeof(kSignature);

inline constexpr size_t kLengthFieldSize = 4;
inline constexpr size_t kPayloadSize = 512;
inline constexpr size_t kRecordSize = kLengthFieldSize + kPayloadSize;  // 516
inline constexpr size_t kBlockSize = 16;                                // AES block

inline constexpr size_t kKeySize = 16;  // 16 printable ASCII characters
inline constexpr size_t kIvSize = 16;   // given as 32 hexadecimal digits

// Every routine works in one buffer of this size: at most this much plain
// text is decoded, and an encoded file must fit in it too.
inline constexpr size_t kWorkingLimit = 1048576;
// The most records an encoded file of kWorkingLimit bytes holds.
inline constexpr size_t kMaxRecords = (kWorkingLimit - kSignatureSize) / kRecordSize;  // 2032
// The longest plain text the writer accepts.
inline constexpr size_t kMaxEncodablePlain = kMaxRecords * kPayloadSize;  // 1040384

// Output names are built in a buffer of this size (terminator included), so a
// path handed to the file converters has at most kPathLimit - 1 characters.
inline constexpr size_t kPathLimit = 255;

static_assert(kRecordSize == 516 && kMaxRecords == 2032);
static_assert(kPayloadSize % kBlockSize == 0);

}  // namespace dat
