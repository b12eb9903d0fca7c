// The gyro's link state and the four frame layouts on the wire: a one-byte read
// request answered by 18 bytes, an 18-byte write frame answered by 19. Every
// reply begins with the line's echo of what was sent; an additive checksum over
// the 16-byte data area guards the data, and 0x06 ends an accepted write reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vantorel::link {

// A counted string of bytes; every value 0x00 to 0xFF is an ordinary element.
using ByteString = std::string;

inline constexpr std::uint8_t ReadCommand = 0xC5;
inline constexpr std::int32_t ReadReplyLength = 18;
inline constexpr std::int32_t WriteReplyLength = 19;
inline constexpr std::uint8_t Acknowledge = 0x06;
inline constexpr std::uint8_t NegativeAcknowledge = 0x15;  // the gyro's refusal
inline constexpr std::uint8_t Filler = 0xFF;
inline constexpr std::uint8_t WriteCommandByte = 0xD5;  // what the window puts in WriteCommand
inline constexpr std::uint8_t HeaderByte = 0x5A;        // what the window puts in Header
inline constexpr std::size_t DataAreaLength = 16;
inline constexpr std::size_t WriteFrameLength = 18;

struct TSettingsBlock {
    std::uint8_t Header = 0;
    std::uint8_t Flags = 0;
    std::uint8_t Limit = 0;
    std::uint8_t Byte3 = 0;
    std::uint8_t Gain1 = 0;
    std::uint8_t Gain2 = 0;
    std::uint8_t Gain3 = 0;

    std::array<std::uint8_t, 7> Bytes() const;
    void SetBytes(const std::array<std::uint8_t, 7>& bytes);
    friend bool operator==(const TSettingsBlock&, const TSettingsBlock&) = default;
};

// Flags bits as the window shows them.
inline constexpr std::uint8_t ReverseFlag = 0x02;
inline constexpr std::uint8_t FilterFlag = 0x10;

// The one link state of the program; every byte 0 at start.
struct TLinkState {
    std::uint8_t GyroType = 0;
    std::uint8_t WriteCommand = 0;
    TSettingsBlock SettingsBlock;
};
TLinkState& LinkState();

// The bytes in hex, blank-separated ("C5 5A 00"): for traces and messages.
std::string HexOf(const ByteString& bytes);

// Appends the low 8 bits of the sum of all bytes, taken unsigned.
void AppendChecksum(ByteString& bytes);
// WriteCommand, the seven settings bytes, nine fillers and the checksum of the
// 16-byte data area (the command byte is outside the sum).
ByteString BuildWriteFrame();
ByteString BuildWriteFrame(std::uint8_t writeCommand, const TSettingsBlock& block);
// Accepts exactly 18 bytes whose last byte is the checksum of bytes 1 to 16, and
// then copies bytes 1 to 7 into SettingsBlock; otherwise changes nothing.
bool DecodeReadReply(const ByteString& reply);
bool DecodeReadReply(const ByteString& reply, TSettingsBlock& block);
// True for exactly 19 bytes ending in the acknowledgement; the echo is not compared.
bool CheckWriteReply(const ByteString& reply);

}  // namespace vantorel::link
