// Conditions a real serial adapter has and a pseudo-terminal cannot make: a
// line error on a byte the caller is reading, and a USB adapter that is pulled
// out while its port is open and plugged in again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm_fixture.h"

namespace vantorel::comm::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST_F(CommTest, AByteWithAFramingErrorEndsTheReadAndTheErrorIsReported) {
    std::vector<std::int32_t> errors;
    comm->OnError = [&](TCustomCommX*, std::int32_t state) { errors.push_back(state); };
    comm->SetTimeOutReceive(kUnreachedTimeOutMs);
    comm->Open();
    std::thread line([&] {
        // Once ReadData has started its read.
        ASSERT_TRUE(driver.WaitForCalls("ReadFile", 1, kPatienceMs));
        // The adapter delivers the damaged byte and flags the error with it.
        driver.DeliverEvent(platform::kEvErr | platform::kEvRxChar, "\x5A", platform::kCeFrame);
    });
    char byte = 0;
    const auto start = Clock::now();
    const std::int32_t read = comm->ReadData(&byte, 1);
    const auto took = Clock::now() - start;
    line.join();
    EXPECT_EQ(read, 1);
    EXPECT_EQ(byte, '\x5A');
    EXPECT_LT(took, kWellBeforeTheTimeOut) << "the byte ends the read, not the time-out";
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::int32_t>{platform::kCeFrame});
    EXPECT_TRUE(comm->IsOpen()) << "a line error does not close the port";
}

TEST_F(CommTest, AnAdapterPulledOutFailsEveryTransferAndOpensAgainOnceItIsBack) {
    comm->SetTimeOutReceive(kUnreachedTimeOutMs);
    comm->Open();
    // The device is gone: its name no longer opens, and every transfer on the
    // handle still held is refused.
    driver.RemoveDevice(kCom1);
    for (const char* call : {"ReadFile", "WriteFile", "WaitCommEvent"}) {
        driver.Refuse(call, platform::kErrorAccessDenied, -1);
    }

    char byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(comm->ReadData(&byte, 1), -1);
    EXPECT_LT(Clock::now() - start, kWellBeforeTheTimeOut)
        << "no waiting on a device that is not there";
    // The transmit thread frees what it cannot write.
    EXPECT_TRUE(comm->WriteString("abc"));
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    EXPECT_EQ(driver.WrittenBytes(), "");

    start = Clock::now();
    comm->Close();
    EXPECT_LT(Clock::now() - start, kWellBeforeTheTimeOut) << "the close waited for the device";
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(RaisedMessage([&] { comm->Open(); }), "ポートをオープンできませんでした");
    EXPECT_FALSE(comm->IsOpen());

    driver.AddDevice(kCom1);
    for (const char* call : {"ReadFile", "WriteFile", "WaitCommEvent"}) {
        driver.Allow(call);
    }
    EXPECT_EQ(RaisedMessage([&] { comm->Open(); }), "");
    driver.DeliverArrival("\x06");
    EXPECT_EQ(comm->ReadData(&byte, 1), 1);
    EXPECT_EQ(byte, '\x06');
    ASSERT_TRUE(comm->WriteString("def"));
    ASSERT_TRUE(PumpUntil([&] { return driver.WrittenBytes() == "def"; }));
}

}  // namespace
}  // namespace vantorel::comm::testing
