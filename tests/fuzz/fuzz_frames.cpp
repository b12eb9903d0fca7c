// DecodeReadReply and CheckWriteReply on arbitrary bytes, against the rules of
// the frames written out independently here: a read reply is accepted exactly
// when it holds 18 bytes whose last is the low byte of the sum of bytes 1 to 16,
// and only then does the settings block change; a write reply is accepted
// exactly when it holds 19 bytes ending in 0x06.
#include <cstdint>
#include <cstdlib>

#include "link/frames.h"

using namespace vantorel::link;

namespace {

bool ReadReplyShouldPass(const std::uint8_t* data, std::size_t size) {
    if (size != 18) {
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 1; i <= 16; ++i) {
        sum += data[i];
    }
    return (sum & 0xFFu) == data[17];
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteString bytes(reinterpret_cast<const char*>(data), size);

    TSettingsBlock block;
    block.SetBytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    const TSettingsBlock before = block;
    const bool accepted = DecodeReadReply(bytes, block);
    Require(accepted == ReadReplyShouldPass(data, size));
    if (accepted) {
        const auto got = block.Bytes();
        for (std::size_t i = 0; i < got.size(); ++i) {
            Require(got[i] == data[i + 1]);
        }
    } else {
        Require(block == before);
    }

    Require(CheckWriteReply(bytes) == (size == 19 && data[18] == 0x06));
    return 0;
}
