// What goes wrong on a real line, end to end through the link operations: the
// cable pulled in the middle of a read or a write, replies that come too late,
// garbage, short and over-long replies, a flood of bytes nobody asked for, and
// a write that finds the transmit queue full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_x.h"
#include "link/frames.h"
#include "link/link_operations.h"
#include "link_fixture.h"
#include "platform/fake/fake_comm_driver.h"
#include "platform/port_map.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/posix/pty_fixture.h"
#include "runtime/component.h"
#include "runtime/message_box.h"
#include "runtime/message_pump.h"
#include "sim/gyro_sim.h"

namespace vantorel::link {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using platform::testing::ProcessCpuTime;
using sim::GyroFaults;
using sim::SimulatedGyro;

enum class Operation { kRead, kWrite };

// Waits until LinkPort's driver holds `count` unread bytes: the pty hands what
// the gyro wrote to the tool's side a moment later.
bool WaitForInput(std::int32_t count) {
    return platform::testing::WaitUntil([&] { return LinkPort()->InQueueCount() == count; },
                                        kPatience);
}

// Serves LinkPort's notifications until its transmit thread has released every block.
bool PumpUntilNothingPending() {
    const auto deadline = Clock::now() + kPatience;
    while (LinkPort()->GetPendingBlocks() != 0) {
        if (Clock::now() >= deadline) {
            return false;
        }
        runtime::WaitAndDispatchNotifications(10);
    }
    return true;
}

class LineFaults : public LinkOverPty {
  protected:
    // The write carries these settings; the gyro's own bytes after a read are
    // replaced so that a stored write is told apart from the factory values.
    static constexpr std::uint8_t kWrittenLimit = 123;

    static bool Run(Operation op) {
        if (op == Operation::kRead) {
            return Read();
        }
        TLinkState& state = LinkState();
        state.WriteCommand = WriteCommandByte;
        state.SettingsBlock.Header = HeaderByte;
        state.SettingsBlock.Limit = kWrittenLimit;
        state.SettingsBlock.Gain1 = 3;
        state.SettingsBlock.Gain2 = 3;
        state.SettingsBlock.Gain3 = 3;
        return Write();
    }
};

// ---- The cable pulled ----

TEST_F(LineFaults, PullingTheCableDuringAReadOrAWriteFailsWithoutHangingAndThePortReopens) {
    struct Case {
        const char* what;
        int hangUpAfter;  // bytes the gyro sends before the cable goes; 0: pulled while idle
        Operation op;
        // The whole frame left before the cable went (the tool sends it at
        // once); only the reply was lost, so the gyro may well have stored it.
        bool frameGotThrough;
    };
    const Case cases[] = {
        {"read, pulled while the port idles", 0, Operation::kRead, false},
        {"read, pulled right after the echo", 1, Operation::kRead, false},
        {"write, pulled while the port idles", 0, Operation::kWrite, false},
        {"write, pulled half-way through the frame's echo", 8, Operation::kWrite, true},
        {"write, pulled before the acknowledgement", 18, Operation::kWrite, true},
    };
    SimulatedGyro& gyro = StartGyro(Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    ASSERT_TRUE(OpenGyroPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSettingsBlock before = {1, 2, 3, 4, 5, 6, 7};
        LinkState().SettingsBlock = before;
        if (c.hangUpAfter > 0) {
            GyroFaults faults;
            faults.hangUpAfter = static_cast<std::size_t>(c.hangUpAfter);
            gyro.SetFaults(faults);
        } else {
            gyro.HangUp();
        }

        const auto start = Clock::now();
        EXPECT_FALSE(Run(c.op));
        EXPECT_LT(SecondsSince(start), kWellBeforeTheTimeOutSeconds)
            << "the hang-up ends the exchange, not its time-out";
        EXPECT_TRUE(gyro.WaitForHangUp(kPatience));
        if (c.op == Operation::kRead) {
            EXPECT_EQ(LinkState().SettingsBlock, before);
        }
        if (c.op == Operation::kWrite && !c.frameGotThrough) {
            EXPECT_EQ(gyro.DataArea()[2], 150) << "nothing reached the gyro";
        }

        boxes_.Clear();
        ASSERT_TRUE(ReconnectGyro());
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"COM3 設定完了"});
        gyro.SetDataArea(Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
        EXPECT_TRUE(Read());
        EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
        EXPECT_TRUE(Run(Operation::kWrite));
        EXPECT_EQ(gyro.DataArea()[2], kWrittenLimit);
        gyro.SetDataArea(Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    }
}

// ---- Replies that do not fit ----

TEST_F(LineFaults, AReplyLaterThanTheTimeOutIsDiscardedByTheNextExchange) {
    // The gyro holds its answer back until the read has given up on it: late
    // by the read's own account, however long the machine makes anything take.
    GyroFaults late;
    late.holdReply = true;
    SimulatedGyro& gyro = StartGyro(Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}), late);
    KeepTheLinksTimeOut();
    ASSERT_TRUE(OpenGyroPort());
    const TSettingsBlock before = {1, 2, 3, 4, 5, 6, 7};
    LinkState().SettingsBlock = before;

    const auto start = Clock::now();
    EXPECT_FALSE(Read()) << "only the echo came within the time-out";
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_EQ(LinkState().SettingsBlock, before);
    LeaveTheLinksTimeOut();  // the next exchange is a good one

    // The answer to the abandoned request lands in the driver while the port idles.
    gyro.SetDataArea(Area({0x5A, 0x00, 42, 0x11, 2, 3, 4}));
    gyro.SetFaults({});
    ASSERT_TRUE(gyro.WaitForSent(ReadReplyLength, kPatience));
    // The echo waits there too if a starved machine brought it after the time-out.
    ASSERT_TRUE(platform::testing::WaitUntil(
        [] { return LinkPort()->InQueueCount() >= ReadReplyLength - 1; }, kPatience));

    EXPECT_TRUE(Read());
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x00, 42, 0x11, 2, 3, 4}))
        << "the stale answer must not be taken for the new one";
}

TEST_F(LineFaults, GarbageShortAndOverLongRepliesAreJudgedAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        Operation op;
        GyroFaults faults;
        bool expected;
        std::int32_t surplus;   // bytes the reply leaves in the driver
        bool endsByTheTimeOut;  // a byte never comes
    };
    GyroFaults garbage;
    garbage.garbage = true;
    GyroFaults echoOnly;  // a write reply without its acknowledgement: one time-out
    echoOnly.shortReply = WriteReplyLength - 1;
    GyroFaults overLong;
    overLong.extraBytes = 5;
    const Case cases[] = {
        {"read, garbage answer", Operation::kRead, garbage, false, 0, false},
        {"write, garbage acknowledgement", Operation::kWrite, garbage, false, 0, false},
        {"write, reply one byte short", Operation::kWrite, echoOnly, false, 0, true},
        {"write, five bytes after the acknowledgement", Operation::kWrite, overLong, true, 5,
         false},
        {"read, five bytes after the checksum", Operation::kRead, overLong, true, 5, false},
    };
    const sim::DataAreaBytes area = Area({0x5A, 0x10, 77, 0x22, 9, 8, 7});
    SimulatedGyro& gyro = StartGyro(area);
    ASSERT_TRUE(OpenGyroPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gyro.SetFaults(c.faults);
        if (c.endsByTheTimeOut) {
            KeepTheLinksTimeOut();
        }
        const TSettingsBlock before = {1, 2, 3, 4, 5, 6, 7};
        LinkState().SettingsBlock = before;
        EXPECT_EQ(Run(c.op), c.expected);
        LeaveTheLinksTimeOut();
        if (c.op == Operation::kRead && !c.expected) {
            EXPECT_EQ(LinkState().SettingsBlock, before);
        }
        if (c.surplus > 0) {
            ASSERT_TRUE(WaitForInput(c.surplus));
        }

        // The next exchange starts clean.
        gyro.SetFaults({});
        gyro.SetDataArea(area);
        EXPECT_TRUE(Read());
        EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x10, 77, 0x22, 9, 8, 7}));
    }
}

// ---- Bytes nobody asked for ----

// The far end offers 64 KiB while the port idles. A pseudo-terminal holds back
// what the tool has not read (a real line would overrun), so the far end gives
// up on the rest after a pause, as a device would have sent it into the void.
constexpr auto kFarEndGivesUpAfter = 300ms;

std::size_t OfferBurst(platform::PseudoTerminal& line, std::size_t size) {
    std::vector<std::uint8_t> burst(size);
    for (std::size_t i = 0; i < size; ++i) {
        burst[i] = static_cast<std::uint8_t>(i * 37 + 0xC5);  // every value, 0xC5 and 0xFF too
    }
    std::size_t accepted = 0;
    auto lastProgress = Clock::now();
    while (accepted < size && Clock::now() - lastProgress < kFarEndGivesUpAfter) {
        const ssize_t n = ::write(line.MasterFd(), burst.data() + accepted, size - accepted);
        if (n > 0) {
            accepted += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return accepted;
}

// Answers one read request on the raw line as the gyro would.
void AnswerOneReadRequest(platform::PseudoTerminal& line) {
    const std::vector<std::uint8_t> request = line.ReadFromMaster(1, kPatience);
    if (request != std::vector<std::uint8_t>{ReadCommand}) {
        return;
    }
    const sim::DataAreaBytes area = sim::FactoryDataArea();
    ByteString answer(area.begin(), area.end());
    AppendChecksum(answer);
    answer.insert(answer.begin(), static_cast<char>(ReadCommand));
    line.WriteToMaster(answer.data(), answer.size());
}

TEST_F(LineFaults, ABurstOfSixtyFourKibibytesWhileIdleCrashesNothingAndTheNextReadSucceeds) {
    platform::PseudoTerminal line(
        platform::PseudoTerminal::Options{"", /*nonBlockingMaster=*/true});
    platform::PortMap::Instance().Set(kGyroPort, line.SlavePath());
    ASSERT_TRUE(OpenGyroPort());

    std::atomic<std::size_t> accepted{0};
    std::atomic<bool> offered{false};
    std::thread farEnd([&] {
        accepted = OfferBurst(line, 64 * 1024);
        offered = true;
    });
    // The window's idle loop: it dispatches whatever the receive thread reports.
    while (!offered) {
        runtime::WaitAndDispatchNotifications(10);
    }
    farEnd.join();
    EXPECT_GE(accepted.load(), 4096u);
    EXPECT_GT(LinkPort()->InQueueCount(), 0);

    const auto cpuBefore = ProcessCpuTime();
    const auto idleUntil = Clock::now() + 500ms;
    while (Clock::now() < idleUntil) {
        runtime::WaitAndDispatchNotifications(10);
    }
    EXPECT_LT(ProcessCpuTime() - cpuBefore, 50ms) << "unread bytes must not keep a thread busy";

    std::thread gyro([&] { AnswerOneReadRequest(line); });
    const bool read = Read();
    gyro.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x00, 100, 0x00, 3, 3, 3}));
}

// ---- A write that finds the transmit queue full (the fake driver holds writes) ----

class FullTransmitQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        driver.AddDevice("\\\\.\\COM7");
        runtime::SetMessageBoxService(&boxes);
        CreateLinkPort(&owner, &driver);
        ConfigureLinkPort(7, 1200);
        // The acknowledgement comes from a thread of this test, once the
        // frame is out: however late, the read waits for it.
        LinkPort()->SetTimeOutReceive(kUnreachedTimeOutMs);
        ASSERT_TRUE(OpenLinkPort());
        TLinkState& state = LinkState();
        state = TLinkState{};
        state.WriteCommand = WriteCommandByte;
        state.SettingsBlock = {HeaderByte, 0x02, 120, 0x7E, 4, 5, 6};

        // Thirty-two blocks the line does not take: every slot is in use.
        driver.SetWriteMode(platform::FakeCommDriver::WriteMode::kHold);
        for (int i = 0; i < comm::MaxPendingBlocks; ++i) {
            ASSERT_TRUE(LinkPort()->WriteString("x"));
        }
        ASSERT_TRUE(driver.WaitForPendingWrites(1, kPatienceMs));
        ASSERT_EQ(LinkPort()->GetPendingBlocks(), comm::MaxPendingBlocks);
        driver.ClearCalls();
    }

    void TearDown() override {
        driver.SetWriteMode(platform::FakeCommDriver::WriteMode::kComplete);
        driver.ReleaseWrites();
        CloseLinkPort();
        runtime::SetMessageBoxService(nullptr);
    }

    // A line error reported while the write waits for a slot; `then` runs
    // on the line's side once the window's thread has handled it. However
    // early the error comes, only the write's wait can hand it to the
    // handler: nothing else on the window's thread serves events.
    std::thread LineErrorWhileWaiting(std::atomic<bool>& handled, std::function<void()> then) {
        return std::thread([this, &handled, then = std::move(then)] {
            driver.DeliverLineErrors(platform::kCeFrame);
            platform::testing::WaitUntil([&] { return handled.load(); }, kPatience);
            then();
        });
    }

    platform::FakeCommDriver driver;  // declared first: outlives the port
    runtime::ScriptedMessageBoxes boxes;
    runtime::TComponent owner{nullptr};
};

TEST_F(FullTransmitQueue, TheWriteWaitsServingEventsAndGoesOutOnceASlotFrees) {
    std::atomic<bool> handled{false};
    std::atomic<std::int32_t> pendingWhenHandled{-1};
    LinkPort()->OnError = [&](comm::TCustomCommX* sender, std::int32_t) {
        pendingWhenHandled = sender->GetPendingBlocks();
        handled = true;
    };
    const ByteString frame = BuildWriteFrame();
    std::thread line = LineErrorWhileWaiting(handled, [&] {
        driver.ReleaseWrites(1);
        // The exchange reads only once the frame has been handed over.
        if (driver.WaitForCalls("ReadFile", 1, kPatienceMs)) {
            driver.DeliverArrival(frame + static_cast<char>(Acknowledge));
        }
    });
    std::int32_t attempts = 1;
    const bool written = WriteSettings(attempts);
    line.join();

    EXPECT_TRUE(written);
    EXPECT_TRUE(handled) << "events are served while the write waits";
    EXPECT_EQ(pendingWhenHandled.load(), comm::MaxPendingBlocks);
    driver.SetWriteMode(platform::FakeCommDriver::WriteMode::kComplete);
    driver.ReleaseWrites();
    ASSERT_TRUE(PumpUntilNothingPending());
    EXPECT_EQ(driver.WrittenBytes(), std::string(comm::MaxPendingBlocks, 'x') + frame);
}

TEST_F(FullTransmitQueue, TheWriteFailsAtOnceWhenThePortClosesWhileItWaits) {
    std::atomic<bool> handled{false};
    LinkPort()->OnError = [&](comm::TCustomCommX*, std::int32_t) {
        handled = true;
        CloseLinkPort();
    };
    std::thread line = LineErrorWhileWaiting(handled, [] {});
    std::int32_t attempts = 1;
    const bool written = WriteSettings(attempts);
    line.join();

    EXPECT_FALSE(written);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(LinkPort()->IsOpen());
    EXPECT_EQ(driver.WrittenBytes(), "") << "the frame was never handed over";
    EXPECT_EQ(driver.CountOf("ReadFile"), 0) << "no read, so no receive time-out waited for";
}

}  // namespace
}  // namespace vantorel::link
