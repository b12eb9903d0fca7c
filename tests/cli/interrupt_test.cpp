// Ctrl-C while the gyro's answer to the write frame is awaited: the exchange
// ends at once and the link closes the port (its close purges what the driver
// and the kernel still hold for the line), instead of the signal ending the
// process with the frame left to the kernel. A pseudo-terminal hands every
// byte to its far end at once, so the purge itself cannot be seen from there
// (the serial component's suites check it); what shows here is that the close
// went through the link: a normal exit with its own status and message. That
// a close ends a waiting read without its time-out is shown where the line's
// clock can be stopped (the serial component's suite); here the program runs
// on the machine's own clock. The far end is the test itself.

#include "cli_fixture.h"
#include "platform/posix/pseudo_terminal.h"

namespace vantorel::cli::testing {
namespace {

class InterruptTest : public CliTest {
  protected:
    // Starts a write, answers its read, and returns once the whole write frame
    // has come: the program then waits for the gyro's answer.
    std::unique_ptr<CliProcess> StartWriteAndTakeItsFrame() {
        MapPort(3, line_.SlavePath());
        auto process = std::make_unique<CliProcess>(std::vector<std::string>{
            "--settings", SettingsPath(), "--port", "COM3", "write", "--limit", "50"});
        EXPECT_EQ(line_.ReadFromMaster(1, kPatience), std::vector<std::uint8_t>{0xC5});
        link::ByteString reply = Bytes({0x5A, 0x00, 100, 0x00, 3, 3, 3});
        reply.append(9, static_cast<char>(0xFF));
        link::AppendChecksum(reply);
        reply.insert(reply.begin(), static_cast<char>(0xC5));
        EXPECT_TRUE(line_.WriteToMaster(reply.data(), reply.size()));
        const std::vector<std::uint8_t> frame =
            line_.ReadFromMaster(link::WriteFrameLength, kPatience);
        EXPECT_EQ(frame.size(), link::WriteFrameLength);
        EXPECT_EQ(frame.empty() ? 0 : frame.front(), link::WriteCommandByte);
        return process;
    }

    platform::PseudoTerminal line_;
};

TEST_F(InterruptTest, CtrlCEndsTheExchangeAndClosesThePortThroughTheLink) {
    std::unique_ptr<CliProcess> process = StartWriteAndTakeItsFrame();
    const auto interrupted = Clock::now();
    ASSERT_EQ(kill(process->Pid(), SIGINT), 0);
    const CliResult result = process->Finish();
    const double secondsAfterCtrlC =
        std::chrono::duration<double>(Clock::now() - interrupted).count();
    EXPECT_FALSE(result.signaled) << "Ctrl-C ended the process without closing the port";
    EXPECT_EQ(result.status, 130);
    EXPECT_NE(result.err.find("中断しました"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("通信失敗"), std::string::npos) << result.err;
    // A program stuck after Ctrl-C: the bound leaves a starved machine all the
    // time it needs to deliver the signal, end the exchange and exit (a
    // tighter one failed there, the program being right).
    EXPECT_LT(secondsAfterCtrlC, 30.0);
}

}  // namespace
}  // namespace vantorel::cli::testing
