// The transmit path: blocks handed to the transmit thread, the bound on blocks
// in flight, purging, half-duplex RTS and write time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm_fixture.h"

namespace vantorel::comm::testing {
namespace {

using WriteMode = FakeCommDriver::WriteMode;

// Byte i is 7i + 3 modulo 256, so the text begins 3, 10, 17. As 7 and 256 share no factor, all 256
// values occur before the sequence repeats, and a lost or doubled byte shifts everything after it
// and shows in a comparison.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

// For WriteFile the recorded value is the number of bytes requested, so the list shows how the
// data was split into blocks, in call order.
std::vector<std::uint32_t> WriteSizes(const FakeCommDriver& driver) {
    std::vector<std::uint32_t> sizes;
    for (const auto& call : driver.CallsNamed("WriteFile")) {
        sizes.push_back(call.value);
    }
    return sizes;
}

TEST_F(CommTest, WritesOnAClosedComponent) {
    // An empty write succeeds even on a closed component, with a null pointer too, since there is
    // nothing to send. Only a write that has bytes to send fails, and neither kind reaches the
    // driver.
    EXPECT_TRUE(comm->WriteString(""));
    EXPECT_TRUE(comm->WriteData(nullptr, 0));
    EXPECT_FALSE(comm->WriteData("abc", 3));
    EXPECT_FALSE(comm->WriteString("abc"));
    EXPECT_TRUE(driver.Calls().empty());
}

TEST_F(CommTest, LongWriteIsChunkedByTheTransmitBufferLength) {
    const std::string data = Pattern(5000);
    comm->Open();
    // Holding has to be set before the write. Otherwise blocks could complete and be freed before
    // the pending counts are read.
    driver.SetWriteMode(WriteMode::kHold);
    ASSERT_TRUE(comm->WriteData(data.data(), 5000));
    // Nothing is released while the first write is held.
    EXPECT_EQ(comm->GetPendingBytes(), 5000);
    // With the default block length of 2048, 5000 bytes split into 2048 + 2048 + 904.
    EXPECT_EQ(comm->GetPendingBlocks(), 3);

    // The transmit thread has one write on the line at a time, so the next block becomes pending
    // only after the one before it is released.
    for (int block = 1; block <= 3; ++block) {
        ASSERT_TRUE(driver.WaitForPendingWrites(1, 3000)) << block;
        driver.ReleaseWrites(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    EXPECT_THAT(WriteSizes(driver), ::testing::ElementsAre(2048u, 2048u, 904u));
    EXPECT_EQ(driver.WrittenBytes(), data);
    EXPECT_EQ(comm->GetPendingBytes(), 0);
}

TEST_F(CommTest, ShortFrameIsOneBlock) {
    const std::string frame = Pattern(18);
    comm->Open();
    ASSERT_TRUE(comm->WriteString(frame));
    ASSERT_TRUE(driver.WaitForCalls("WriteFile", 1, 3000));
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    EXPECT_THAT(WriteSizes(driver), ::testing::ElementsAre(18u));
    EXPECT_EQ(driver.WrittenBytes(), frame);
}

TEST_F(CommTest, UnsupportedWriteArgumentsFailWithoutHanging) {
    comm->Open();
    EXPECT_FALSE(comm->WriteData("abc", -1));
    EXPECT_FALSE(comm->WriteData(nullptr, 3));
    // The length can change while the port is open and counts from the next write on. Splitting
    // into blocks of 0 bytes would never advance, so WriteData has to refuse instead of looping.
    comm->SetBufLenTrans(0);
    EXPECT_FALSE(comm->WriteData("abc", 3));
    EXPECT_EQ(comm->GetPendingBlocks(), 0);
}

TEST_F(CommTest, AtMostThirtyTwoBlocksAreInFlight) {
    // One byte per block turns the 40 bytes into 40 blocks, 8 more than may be in flight, so
    // WriteData has to wait for free slots on this thread. That is why the line is released from
    // another one.
    comm->SetBufLenTrans(1);
    comm->Open();
    driver.SetWriteMode(WriteMode::kHold);
    std::atomic<int> mostPending{0};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        // Let WriteData fill every slot and wait, then let the line go.
        driver.WaitForPendingWrites(1, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mostPending = comm->GetPendingBlocks();
        driver.SetWriteMode(WriteMode::kComplete);
        // Releasing is repeated because a write that began in hold mode may become pending only
        // after an earlier release. The loop runs until the main thread has seen the count reach
        // 0.
        while (!done) {
            driver.ReleaseWrites();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string data = Pattern(40);
    const bool handedOver = comm->WriteData(data.data(), 40);
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    done = true;
    watcher.join();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(mostPending.load(), 32);
    EXPECT_EQ(driver.WrittenBytes(), data);
}

TEST_F(CommTest, WaitForAFreeSlotEndsFalseWhenAHandlerCloses) {
    comm->SetBufLenTrans(1);
    comm->Open();
    driver.SetWriteMode(WriteMode::kHold);
    int pendingInHandler = -1;
    // The handler runs inside WriteData, which dispatches notifications while it waits for a slot.
    // It therefore sees all 32 slots taken, and its Close pulls the component away from the
    // waiting call.
    comm->OnError = [&](TCustomCommX* sender, std::int32_t) {
        pendingInHandler = sender->GetPendingBlocks();
        sender->Close();
    };
    std::thread line([&] {
        driver.WaitForPendingWrites(1, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.DeliverLineErrors(platform::kCeFrame);
    });
    const std::string data = Pattern(40);
    const bool handedOver = comm->WriteData(data.data(), 40);
    line.join();
    // The result is false although 32 of the 40 blocks had been accepted. None of them was sent:
    // the first was still held, and the others were queued behind it.
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(pendingInHandler, 32);
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(driver.WrittenBytes(), "");
}

TEST_F(CommTest, PurgeTransmitDiscardsQueuedBlocks) {
    // Twelve bytes at 4 per block make three blocks: "aaaa" is held on the line, while "bbbb" and
    // "cccc" wait in the queue.
    comm->SetBufLenTrans(4);
    comm->Open();
    driver.SetWriteMode(WriteMode::kHold);
    ASSERT_TRUE(comm->WriteString("aaaabbbbcccc"));
    ASSERT_TRUE(driver.WaitForPendingWrites(1, 3000));
    comm->PurgeTransmit();
    EXPECT_EQ(comm->GetPendingBytes(), 0);
    EXPECT_EQ(comm->GetPendingBlocks(), 0);
    // The count stays at 1, so the two waiting blocks were freed without being tried. The counts
    // are already 0 when PurgeTransmit returns, with no pumping needed.
    EXPECT_EQ(driver.CountOf("WriteFile"), 1);
    EXPECT_EQ(driver.WrittenBytes(), "");

    // The transmit thread outlives the purge and takes new blocks as before.
    driver.SetWriteMode(WriteMode::kComplete);
    ASSERT_TRUE(comm->WriteString("dd"));
    ASSERT_TRUE(PumpUntil([&] { return driver.WrittenBytes() == "dd"; }));
}

TEST_F(CommTest, PurgeTransmitWithNothingPendingPurgesOnce) {
    OpenAndForgetCalls();
    comm->PurgeTransmit();
    EXPECT_THAT(CallNamesWithoutReceiveThread(), ::testing::ElementsAre("PurgeComm"));
    ASSERT_TRUE(comm->WriteString("x"));
    ASSERT_TRUE(PumpUntil([&] { return driver.WrittenBytes() == "x"; }));
}

TEST_F(CommTest, PurgeIsNotHeldUpByTheTransmitThreadsErrorReport) {
    std::vector<std::int32_t> errors;
    comm->OnError = [&](TCustomCommX*, std::int32_t state) { errors.push_back(state); };
    comm->Open();
    driver.SetWriteMode(WriteMode::kHold);
    ASSERT_TRUE(comm->WriteString("abc"));
    ASSERT_TRUE(driver.WaitForPendingWrites(1, 3000));
    // The aborted write fails with a line error waiting: the thread must not
    // wait for the purging thread to take its report.
    driver.SetErrorFlags(platform::kCeFrame);
    // This thread dispatches nothing while it purges. If the transmit thread waited for its report
    // to be taken while the purge waited for the transmit thread, neither would go on.
    comm->PurgeTransmit();
    EXPECT_EQ(comm->GetPendingBytes(), 0);
    comm->Close();
    EXPECT_TRUE(errors.empty());
}

TEST_F(CommTest, FailedWriteReportsLineErrorsFromTheTransmitThread) {
    std::vector<std::int32_t> errors;
    comm->OnError = [&](TCustomCommX*, std::int32_t state) { errors.push_back(state); };
    comm->Open();
    driver.SetErrorFlags(platform::kCeRxParity | platform::kCeBreak);
    driver.Refuse("WriteFile");
    ASSERT_TRUE(comm->WriteString("abc"));
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    // Only the parity flag reaches the state, as 4; the break flag is left out. The report is a
    // notification to this thread, which is why it takes pumping to arrive.
    EXPECT_EQ(errors, std::vector<std::int32_t>{4});
    // The failed block is freed, and the next one goes out.
    ASSERT_TRUE(comm->WriteString("def"));
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    EXPECT_EQ(driver.WrittenBytes(), "def");
    EXPECT_EQ(errors, std::vector<std::int32_t>{4});
}

TEST_F(CommTest, WriteCutShortByTheTimeOutIsNotRepeated) {
    comm->SetTimeOutTrans(100);
    comm->Open();
    // The transmit time-out, set before Open, reaches the driver as the constant part of the write
    // time-out.
    EXPECT_EQ(driver.CurrentTimeouts().WriteTotalTimeoutConstant, 100u);
    driver.SetWriteMode(WriteMode::kHoldUntilTimeout);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(comm->WriteString("abc"));
    ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    // One call and no bytes written: the block is freed when its time runs out, and what was not
    // sent is given up.
    EXPECT_EQ(driver.CountOf("WriteFile"), 1);
    EXPECT_EQ(driver.WrittenBytes(), "");
}

TEST_F(CommTest, HalfDuplexSwitchesRtsAroundEachBurst) {
    struct Row {
        TCommFlowCtrls flow;
        std::vector<std::string> expected;
    };
    // cfcHalfHigh raises RTS for the burst and drops it afterwards, and cfcHalfLow does the
    // reverse. In both, the line switches once around the two blocks, not around each of them. The
    // other two modes make no switch for a burst.
    const std::vector<Row> rows = {
        {TCommFlowCtrls::cfcHalfHigh, {"SETRTS", "Write", "Write", "CLRRTS"}},
        {TCommFlowCtrls::cfcHalfLow, {"CLRRTS", "Write", "Write", "SETRTS"}},
        {TCommFlowCtrls::cfcNone, {"Write", "Write"}},
        {TCommFlowCtrls::cfcRtsCts, {"Write", "Write"}},
    };
    comm->SetBitRate(1200);
    comm->SetBufLenTrans(2);
    comm->Open();
    for (const Row& row : rows) {
        comm->SetFlowCtrl(row.flow);
        // Cleared after the change of flow control, so that driver calls made by the change itself
        // are not counted as part of the burst.
        driver.ClearCalls();
        // Both blocks are queued while the thread still waits out the 50 ms
        // ahead of the first: one burst.
        ASSERT_TRUE(comm->WriteString("abcd"));
        ASSERT_TRUE(PumpUntil([&] { return comm->GetPendingBlocks() == 0; }));
        // The switch that ends a burst can come after the last block has been freed, so rows with
        // switches wait for the second one. Rows without any have nothing to wait for, and the
        // pause gives an unexpected switch time to show.
        if (row.expected.size() > 2) {
            ASSERT_TRUE(driver.WaitForCalls("EscapeCommFunction", 2, 3000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        std::vector<std::string> seen;
        for (const auto& call : driver.Calls()) {
            if (call.name == "WriteFile") {
                seen.push_back("Write");
            } else if (call.name == "EscapeCommFunction") {
                seen.push_back(call.value == platform::kSetRts ? "SETRTS" : "CLRRTS");
            }
        }
        EXPECT_EQ(seen, row.expected) << static_cast<int>(row.flow);
    }
}

TEST_F(CommTest, CloseWithBlocksStillQueuedEndsAndFreesThem) {
    comm->SetBufLenTrans(1);
    comm->Open();
    driver.SetWriteMode(WriteMode::kHold);
    // Twenty one-byte blocks stay under the limit of 32, so WriteString returns at once even
    // though the first block is held. Close then has to abort that write and free the 19 behind
    // it, without this thread pumping.
    ASSERT_TRUE(comm->WriteString(Pattern(20)));
    ASSERT_TRUE(driver.WaitForPendingWrites(1, 3000));
    comm->Close();
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(comm->GetPendingBlocks(), 0);
    EXPECT_EQ(driver.WrittenBytes(), "");
}

}  // namespace
}  // namespace vantorel::comm::testing
