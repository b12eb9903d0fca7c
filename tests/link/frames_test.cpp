/*
 * Checks the byte layouts exchanged with the gyro: the write frame, the read reply, the write
 * reply and the checksum. Hex and Block turn readable hex text into inputs, the codec functions
 * run on them, and the results are compared as hex text or as a settings block. Edge cases are
 * rows of one table, sent by their Operation to the matching branch of a single parameterised
 * test. The link state is shared by the whole process and keeps what the last test left, so tests
 * that depend on its contents fill it first, and the check of its initial zeros runs in a fresh
 * process.
 */
#include "link/frames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace vantorel::link {
namespace {

// "C5 5A 00" -> the three bytes; keeps the cases readable as they appear on the wire.
ByteString Hex(const std::string& text) {
    std::istringstream in(text);
    ByteString bytes;
    std::string token;
    while (in >> token) {
        // Values from 80 up may turn negative as char, but the bit pattern is kept: FF is stored
        // as the byte FF. A token that is not hexadecimal makes stoi throw, which fails the test.
        bytes.push_back(static_cast<char>(std::stoi(token, nullptr, 16)));
    }
    return bytes;
}

// Takes the first seven bytes of the text. With fewer, at() throws instead of reading past the
// end; the cast to an unsigned byte undoes any sign from char.
TSettingsBlock Block(const std::string& sevenBytes) {
    const ByteString bytes = Hex(sevenBytes);
    std::array<std::uint8_t, 7> array{};
    for (std::size_t i = 0; i < array.size(); ++i) {
        array[i] = static_cast<std::uint8_t>(bytes.at(i));
    }
    TSettingsBlock block;
    block.SetBytes(array);
    return block;
}

// Starts with a space so it can be appended directly to hex text. It must be defined before the
// constants built from it, as they are initialised in order. One command byte, seven settings,
// nine fillers and the checksum make 18 bytes.
const std::string kNineFillers = " FF FF FF FF FF FF FF FF FF";
// The checksum is the low byte of the sum of everything after the command byte: 5A + 64 + 3 + 3 +
// 3 is C7, and nine times FF takes 9 off modulo 256, giving BE.
const std::string kFactoryReply = "C5 5A 00 64 00 03 03 03" + kNineFillers + " BE";
// What a rejected reply must leave untouched.
const std::string kPreviousBlock = "11 22 33 44 55 66 77";

TEST(Frames, WorkedExampleWriteFrameComesOutToTheByte) {
    LinkState().WriteCommand = WriteCommandByte;
    LinkState().SettingsBlock = Block("5A 00 64 00 03 03 03");
    // The checksum is BE as in the read reply although the command byte is D5 here, because that
    // byte is not summed.
    EXPECT_EQ(HexOf(BuildWriteFrame()), "D5 5A 00 64 00 03 03 03" + kNineFillers + " BE");
}

TEST(Frames, WorkedExampleReadReplyYieldsTheFactorySettings) {
    // Starts from a different block, so the comparison below can pass only if the reply was really
    // stored.
    LinkState().SettingsBlock = Block(kPreviousBlock);
    ASSERT_TRUE(DecodeReadReply(Hex(kFactoryReply)));
    EXPECT_EQ(LinkState().SettingsBlock, Block("5A 00 64 00 03 03 03"));
}

TEST(Frames, SettingsBlockBytesFollowTheIndexOrder) {
    TSettingsBlock block;
    // Seven different values, so that two swapped fields would show; reading them back also checks
    // the opposite direction.
    block.SetBytes({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(block.Header, 1);
    EXPECT_EQ(block.Flags, 2);
    EXPECT_EQ(block.Limit, 3);
    EXPECT_EQ(block.Byte3, 4);
    EXPECT_EQ(block.Gain1, 5);
    EXPECT_EQ(block.Gain2, 6);
    EXPECT_EQ(block.Gain3, 7);
    EXPECT_EQ(block.Bytes(), (std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));
}

// The link state must be all zero in a fresh process, before anything touched it:
// the death-test runner re-executes this binary for exactly this check.
TEST(FramesDeathTest, LinkStateIsAllZeroAtProgramStart) {
    // The default style only forks, and the child would inherit whatever earlier tests had put
    // into the state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when every field is zero and a second call
    // returns the same object, otherwise 1.
    EXPECT_EXIT(
        {
            const TLinkState& state = LinkState();
            const bool zero = state.GyroType == 0 && state.WriteCommand == 0 &&
                              state.SettingsBlock == TSettingsBlock{} && &state == &LinkState();
            _exit(zero ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

enum class Operation {
    DecodeRead,     // input: reply; then accepted and the block
    CheckWrite,     // input: reply; then accepted
    Checksum,       // input: bytes; output: the bytes with the checksum appended
    BuildFrame,     // block and command; output: the frame
    ReadThenBuild,  // decode input, fill the block as the window does, output: the frame
};

// A row fills only the fields its operation uses and leaves the rest empty or false; accepted
// means nothing for the last three operations.
struct CodecCase {
    const char* name;
    Operation operation;
    std::string input;   // hex
    bool accepted;       // DecodeRead, CheckWrite
    std::string block;   // DecodeRead: expected when accepted; BuildFrame: the block sent
    std::string output;  // Checksum, BuildFrame, ReadThenBuild: expected bytes
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case name instead of the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CodecCase& c) {
    return out << c.name;
}

class CodecEdges : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecEdges, ComesOutAsTheLayoutsRequire) {
    const CodecCase& c = GetParam();
    switch (c.operation) {
        case Operation::DecodeRead: {
            LinkState().SettingsBlock = Block(kPreviousBlock);
            EXPECT_EQ(DecodeReadReply(Hex(c.input)), c.accepted);
            // Picks the previous block for rejected rows, whose own block text is empty and would
            // make Block throw.
            EXPECT_EQ(LinkState().SettingsBlock, Block(c.accepted ? c.block : kPreviousBlock));
            break;
        }
        case Operation::CheckWrite: {
            LinkState().SettingsBlock = Block(kPreviousBlock);
            EXPECT_EQ(CheckWriteReply(Hex(c.input)), c.accepted);
            // Judging a write reply must not change the settings block, whether the reply is
            // accepted or not.
            EXPECT_EQ(LinkState().SettingsBlock, Block(kPreviousBlock));
            break;
        }
        case Operation::Checksum: {
            ByteString bytes = c.input.empty() ? ByteString{} : Hex(c.input);
            // Sums modulo 256: 61 + 62 + 63 is 126 hex, so 26 is appended, and two FF bytes give
            // 1FE, so FE. An empty string gets a single 00.
            AppendChecksum(bytes);
            EXPECT_EQ(HexOf(bytes), c.output);
            break;
        }
        case Operation::BuildFrame: {
            // Passes command and block explicitly, so this branch does not depend on the link
            // state.
            EXPECT_EQ(HexOf(BuildWriteFrame(WriteCommandByte, Block(c.block))), c.output);
            break;
        }
        case Operation::ReadThenBuild: {
            ASSERT_TRUE(DecodeReadReply(Hex(c.input)));
            TLinkState& state = LinkState();
            state.WriteCommand = WriteCommandByte;
            // Every field but Byte3 is overwritten. The 7E that arrived with the read must
            // therefore turn up at offset 4 of the frame.
            state.SettingsBlock.Header = HeaderByte;
            // The two flags combine to 12 hex. With limit 96, Byte3 7E and gains 1, 5 and 10, the
            // sum including the fillers is 391, whose low byte is the expected 87.
            state.SettingsBlock.Flags = ReverseFlag | FilterFlag;
            state.SettingsBlock.Limit = 150;
            state.SettingsBlock.Gain1 = 1;
            state.SettingsBlock.Gain2 = 5;
            state.SettingsBlock.Gain3 = 10;
            EXPECT_EQ(HexOf(BuildWriteFrame()), c.output);
            break;
        }
    }
}

// An 18-byte echo without the acknowledgement; the rows append 06 or 15 to reach the 19 bytes of a
// write reply.
const std::string kFactoryWriteEcho = "D5 5A 00 64 00 03 03 03" + kNineFillers + " BE";

// The rows pin down what is judged. A read reply needs 18 bytes and a matching sum, while its
// echo, header, limit range and fillers are not checked: zeros in place of the fillers pass with
// C7. A write reply needs 19 bytes ending in 06, whatever comes before. The case names become part
// of the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, CodecEdges,
    testing::Values(
        CodecCase{"ReadReplyOf17BytesRejected", Operation::DecodeRead,
                  "C5 5A 00 64 00 03 03 03" + kNineFillers, false, "", ""},
        CodecCase{"ReadReplyOf19BytesRejected", Operation::DecodeRead, kFactoryReply + " BE", false,
                  "", ""},
        CodecCase{"EmptyReadReplyRejected", Operation::DecodeRead, "", false, "", ""},
        CodecCase{"OneDataByteChangedRejected", Operation::DecodeRead,
                  "C5 5A 00 65 00 03 03 03" + kNineFillers + " BE", false, "", ""},
        CodecCase{"ChecksumByteChangedRejected", Operation::DecodeRead,
                  "C5 5A 00 64 00 03 03 03" + kNineFillers + " BF", false, "", ""},
        CodecCase{"EchoOtherThanReadCommandAccepted", Operation::DecodeRead,
                  "00 5A 00 64 00 03 03 03" + kNineFillers + " BE", true, "5A 00 64 00 03 03 03",
                  ""},
        CodecCase{"HeaderAndLimitOutOfRangeStoredAsReceived", Operation::DecodeRead,
                  "C5 00 00 FA 00 03 03 03" + kNineFillers + " FA", true, "00 00 FA 00 03 03 03",
                  ""},
        CodecCase{"FurtherDataBytesNotFillersAcceptedBySum", Operation::DecodeRead,
                  "C5 5A 00 64 00 03 03 03 00 00 00 00 00 00 00 00 00 C7", true,
                  "5A 00 64 00 03 03 03", ""},
        CodecCase{"WriteReply19EndingAckAcceptedWhateverTheEcho", Operation::CheckWrite,
                  "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 06", true, "", ""},
        CodecCase{"WriteReply19EndingAckAccepted", Operation::CheckWrite, kFactoryWriteEcho + " 06",
                  true, "", ""},
        CodecCase{"WriteReply18EndingAckRejected", Operation::CheckWrite,
                  "5A 00 64 00 03 03 03" + kNineFillers + " BE 06", false, "", ""},
        CodecCase{"WriteReply19EndingNakRejected", Operation::CheckWrite, kFactoryWriteEcho + " 15",
                  false, "", ""},
        CodecCase{"WriteReply20EndingAckRejected", Operation::CheckWrite,
                  kFactoryWriteEcho + " 06 06", false, "", ""},
        CodecCase{"ChecksumOfEmptyIsZero", Operation::Checksum, "", false, "", "00"},
        CodecCase{"ChecksumOfAbcIs26", Operation::Checksum, "61 62 63", false, "", "61 62 63 26"},
        CodecCase{"ChecksumKeepsNulAndWrapsHighBytes", Operation::Checksum, "00 FF FF 00", false,
                  "", "00 FF FF 00 FE"},
        CodecCase{"FlagsReverseAloneAtOffset2", Operation::BuildFrame, "", false,
                  "5A 02 64 00 03 03 03", "D5 5A 02 64 00 03 03 03" + kNineFillers + " C0"},
        CodecCase{"FlagsFilterAloneAtOffset2", Operation::BuildFrame, "", false,
                  "5A 10 64 00 03 03 03", "D5 5A 10 64 00 03 03 03" + kNineFillers + " CE"},
        CodecCase{"FlagsBothAtOffset2", Operation::BuildFrame, "", false, "5A 12 64 00 03 03 03",
                  "D5 5A 12 64 00 03 03 03" + kNineFillers + " D0"},
        CodecCase{"Byte3FromReadCarriedAtOffset4", Operation::ReadThenBuild,
                  "C5 5A 00 64 7E 03 03 03" + kNineFillers + " 3C", false, "",
                  "D5 5A 12 96 7E 01 05 0A" + kNineFillers + " 87"}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::link
