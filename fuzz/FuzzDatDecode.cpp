// Fuzz target (a): the .dat decoder on arbitrary bytes, in memory.
//
// Oracles besides the sanitizers: the fast decoder and the per-record
// reference decoder agree on every input (status, length and bytes); a text
// that decodes encodes back to a file that decodes to the same text; and
// with a tight output buffer (allocated to its exact size, so a write past
// it is caught) the decoder either gives the same text or fails whole.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "script_files/DatCodec.h"

namespace {

char* Output(size_t index) {
    static std::unique_ptr<char[]> buffers[3] = {
        std::make_unique<char[]>(dat::kWorkingLimit),
        std::make_unique<char[]>(dat::kWorkingLimit),
        std::make_unique<char[]>(dat::kWorkingLimit),
    };
    return buffers[index].get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const dat::DatKey& key = fuzz::FixtureKey();
    char* fast = Output(0);
    char* reference = Output(1);

    dat::DecodeResult a = dat::DecodeDat(data, size, fast, dat::kWorkingLimit, key);
    dat::DecodeResult b = dat::DecodeDatReference(data, size, reference, dat::kWorkingLimit, key);
    if (a.status != b.status || a.length != b.length) fuzz::Fail("fast and reference disagree");
    if (a.status != dat::DatStatus::Ok && a.length != 0) fuzz::Fail("a failure with a length");
    if (a.length < 0 || static_cast<size_t>(a.length) > dat::kWorkingLimit) {
        fuzz::Fail("length out of range");
    }
    if (std::memcmp(fast, reference, static_cast<size_t>(a.length)) != 0) {
        fuzz::Fail("fast and reference texts differ");
    }

    if (a.status == dat::DatStatus::Ok && a.length > 0 &&
        static_cast<size_t>(a.length) <= dat::kMaxEncodablePlain) {
        size_t encodedSize = dat::EncodedDatSize(static_cast<size_t>(a.length));
        std::vector<uint8_t> encoded(encodedSize);
        size_t written = 0;
        if (dat::EncodeDat(fast, static_cast<size_t>(a.length), encoded.data(), encoded.size(), key,
                           written) != dat::DatStatus::Ok ||
            written != encodedSize) {
            fuzz::Fail("a decoded text does not encode");
        }
        char* again = Output(2);
        dat::DecodeResult c =
            dat::DecodeDat(encoded.data(), written, again, dat::kWorkingLimit, key);
        if (c.status != dat::DatStatus::Ok || c.length != a.length ||
            std::memcmp(again, fast, static_cast<size_t>(a.length)) != 0) {
            fuzz::Fail("the round trip changed the text");
        }
    }

    // A tight buffer whose size comes from the input.
    size_t capacity = size == 0 ? 0 : data[size - 1] * 8u;
    std::unique_ptr<char[]> tight(new char[capacity == 0 ? 1 : capacity]);
    dat::DecodeResult t = dat::DecodeDat(data, size, tight.get(), capacity, key);
    if (t.status == dat::DatStatus::Ok) {
        if (static_cast<size_t>(t.length) > capacity || a.status != dat::DatStatus::Ok ||
            t.length != a.length || std::memcmp(tight.get(), fast, static_cast<size_t>(t.length))) {
            fuzz::Fail("the tight buffer gave another text");
        }
    } else if (a.status == dat::DatStatus::Ok && static_cast<size_t>(a.length) <= capacity) {
        fuzz::Fail("a text that fits the tight buffer failed there");
    }
    return 0;
}
