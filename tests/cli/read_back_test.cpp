// A gyro that acknowledges a write but then reads back other values: the write
// is not reported done. The far end is played by the test on a pseudo-terminal.
#include "cli_fixture.h"
#include "platform/posix/pseudo_terminal.h"

namespace vantorel::cli::testing {
namespace {

link::ByteString ReadReplyWith(const link::TSettingsBlock& block) {
    const std::array<std::uint8_t, 7> bytes = block.Bytes();
    link::ByteString reply(bytes.begin(), bytes.end());
    reply.append(9, static_cast<char>(0xFF));
    link::AppendChecksum(reply);
    return Bytes({0xC5}) + reply;
}

link::ByteString Received(platform::PseudoTerminal& line, std::size_t count) {
    const std::vector<std::uint8_t> bytes = line.ReadFromMaster(count, kPatience);
    return {bytes.begin(), bytes.end()};
}

void Send(platform::PseudoTerminal& line, const link::ByteString& bytes) {
    ASSERT_TRUE(line.WriteToMaster(bytes.data(), bytes.size()));
}

TEST_F(CliTest, AWriteTheGyroAcknowledgesButDoesNotKeepFails) {
    platform::PseudoTerminal line;
    MapPort(3, line.SlavePath());
    CliProcess process({"--settings", SettingsPath(), "--port", "COM3", "write", "--limit", "60"});
    const link::TSettingsBlock held{0x5A, 0x00, 100, 0x00, 3, 3, 3};

    EXPECT_EQ(Received(line, 1), Bytes({0xC5}));
    Send(line, ReadReplyWith(held));
    const link::TSettingsBlock wanted{0x5A, 0x00, 60, 0x00, 3, 3, 3};
    const link::ByteString frame = link::BuildWriteFrame(link::WriteCommandByte, wanted);
    EXPECT_EQ(Received(line, frame.size()), frame);
    Send(line, frame + Bytes({link::Acknowledge}));
    EXPECT_EQ(Received(line, 1), Bytes({0xC5}));
    Send(line, ReadReplyWith(held));  // the old LIMIT

    const CliResult result = process.Finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "読み返した値が書き込んだ値と違います\n");
    EXPECT_EQ(result.err.find("書込成功"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::cli::testing
