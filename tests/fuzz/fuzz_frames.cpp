// The frame codec on arbitrary bytes, against the rules of the frames written
// out independently here: a read reply is accepted exactly when it holds 18
// bytes whose last is the low byte of the sum of bytes 1 to 16, and only then
// does the settings block change; a write reply is accepted exactly when it
// holds 19 bytes ending in 0x06; AppendChecksum adds the low byte of the sum;
// a write frame is the command, the seven settings bytes, nine 0xFF and the
// checksum of those sixteen.
#include <algorithm>
#include <array>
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

void CheckAppendChecksum(const std::uint8_t* data, std::size_t size) {
    ByteString bytes(reinterpret_cast<const char*>(data), size);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    AppendChecksum(bytes);
    Require(bytes.size() == size + 1);
    Require(bytes.compare(0, size, reinterpret_cast<const char*>(data), size) == 0);
    Require(static_cast<std::uint8_t>(bytes.back()) == (sum & 0xFFu));
}

// The first eight input bytes (zeros past the end) as command and settings.
void CheckWriteFrame(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 8> head{};
    std::copy_n(data, std::min(size, head.size()), head.begin());
    TSettingsBlock block;
    block.SetBytes({head[1], head[2], head[3], head[4], head[5], head[6], head[7]});
    const ByteString frame = BuildWriteFrame(head[0], block);

    Require(frame.size() == 18);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        const auto expected = i < 8 ? head[i] : std::uint8_t{0xFF};
        Require(static_cast<std::uint8_t>(frame[i]) == expected);
        if (i > 0) {
            sum += expected;
        }
    }
    Require(static_cast<std::uint8_t>(frame[17]) == (sum & 0xFFu));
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

    CheckAppendChecksum(data, size);
    CheckWriteFrame(data, size);
    return 0;
}
