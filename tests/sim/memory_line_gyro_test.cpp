// The simulated gyro on the serial line in memory, seen from the tool's end of
// the fake driver: what it answers, at what pace, and what a closed line does.
#include "sim/memory_line_gyro.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/patience.h"
#include "platform/fake/fake_comm_driver.h"

namespace vantorel::sim {
namespace {

using link::ByteString;
using test_support::kPatience;
using Clock = MemoryLineGyro::Clock;

constexpr const char* kPort = "\\\\.\\COM1";
// Ten bits a byte at 1200 bit/s.
constexpr auto kByteTime = std::chrono::nanoseconds(10'000'000'000LL / 1200);

const ByteString kRead(1, static_cast<char>(link::ReadCommand));

ByteString ReadAnswerOf(const DataAreaBytes& area) {
    ByteString answer(area.begin(), area.end());
    link::AppendChecksum(answer);
    return answer;
}

class MemoryLineGyroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        line.AddDevice(kPort);
        Open();
        line.AttachFarEnd(&gyro);
    }
    void TearDown() override { line.AttachFarEnd(nullptr); }

    void Open() {
        handle = line.CreateFile(kPort);
        ASSERT_NE(handle, platform::kInvalidHandleValue);
    }
    void Write(const ByteString& bytes) {
        std::uint32_t written = 0;
        platform::Overlapped overlapped;
        ASSERT_TRUE(line.WriteFile(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                   &written, &overlapped));
        ASSERT_EQ(written, bytes.size());
    }

    platform::FakeCommDriver line;
    MemoryLineGyro gyro{line};
    platform::CommHandle handle = 0;
};

// However late a starved machine runs the gyro, it never sends faster than
// the line could carry the bytes.
TEST_F(MemoryLineGyroTest, AReadIsAnsweredNoFasterThanTheLineCarriesIt) {
    const Clock::time_point written = Clock::now();
    Write(kRead);
    ASSERT_TRUE(gyro.WaitForDelivered(link::ReadReplyLength, kPatience));
    EXPECT_EQ(line.InputQueue(), kRead + ReadAnswerOf(FactoryDataArea()));
    EXPECT_EQ(gyro.Received(), kRead);
    EXPECT_EQ(gyro.ReadsAnswered(), 1u);
    const std::vector<Clock::time_point> times = gyro.DeliveryTimes();
    ASSERT_EQ(times.size(), static_cast<std::size_t>(link::ReadReplyLength));
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_GE(times[i] - written, kByteTime * static_cast<int>(i + 1)) << "byte " << i;
    }
}

TEST_F(MemoryLineGyroTest, AWriteIsStoredAndReadBack) {
    const link::TSettingsBlock block{link::HeaderByte, 0x12, 150, 0x00, 2, 4, 6};
    const ByteString frame = link::BuildWriteFrame(link::WriteCommandByte, block);
    Write(frame);
    ASSERT_TRUE(gyro.WaitForDelivered(link::WriteReplyLength, kPatience));
    Write(kRead);
    ASSERT_TRUE(gyro.WaitForDelivered(link::WriteReplyLength + link::ReadReplyLength, kPatience));
    const ByteString acknowledged(1, static_cast<char>(link::Acknowledge));
    EXPECT_EQ(line.InputQueue(), frame + acknowledged + kRead + ReadAnswerOf(DataAreaWith(block)));
    EXPECT_EQ(gyro.WritesAcknowledged(), 1u);
}

// The tool closed the line half-way through a frame and opened it again: the
// next byte is a command, not the frame's rest.
TEST_F(MemoryLineGyroTest, AFrameCutByClosingTheLineIsForgotten) {
    const link::TSettingsBlock block{link::HeaderByte, 0x12, 150, 0x00, 2, 4, 6};
    Write(link::BuildWriteFrame(link::WriteCommandByte, block).substr(0, 5));
    ASSERT_TRUE(gyro.WaitForDelivered(5, kPatience));
    ASSERT_TRUE(line.CloseHandle(handle));
    Open();
    Write(kRead);
    ASSERT_TRUE(gyro.WaitForDelivered(5 + link::ReadReplyLength, kPatience));
    EXPECT_EQ(line.InputQueue(), kRead + ReadAnswerOf(FactoryDataArea()));
}

// Lifting the fault alone wakes the gyro: no byte of the tool is needed.
TEST_F(MemoryLineGyroTest, AHeldAnswerGoesWhenTheFaultIsLifted) {
    GyroFaults hold;
    hold.holdReply = true;
    gyro.SetFaults(hold);
    Write(kRead);
    ASSERT_TRUE(gyro.WaitForDelivered(1, kPatience));
    EXPECT_EQ(line.InputQueue(), kRead);
    gyro.SetFaults({});
    ASSERT_TRUE(gyro.WaitForDelivered(link::ReadReplyLength, kPatience));
    EXPECT_EQ(line.InputQueue(), kRead + ReadAnswerOf(FactoryDataArea()));
}

}  // namespace
}  // namespace vantorel::sim
