// The link operations end to end: the serial component over the POSIX driver, a
// real pseudo-terminal, and the simulated gyro at its far end.
#include "link/link_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "comm/comm_x.h"
#include "link/frames.h"
#include "link_fixture.h"
#include "platform/component.h"
#include "platform/fake/fake_comm_driver.h"
#include "platform/message_box.h"
#include "platform/port_map.h"
#include "sim/gyro_sim.h"

namespace vantorel::link {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using platform::ScriptedMessageBoxes;
using sim::DataAreaBytes;
using sim::GyroFaults;
using sim::SimulatedGyro;

TEST_F(LinkOverPty, ReadStoresTheGyrosSettingsAsReceived) {
    struct Case {
        DataAreaBytes area;
        TSettingsBlock expected;
    };
    const Case cases[] = {
        {Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}), {0x5A, 0x12, 150, 0x7E, 1, 5, 10}},
        // Neither the header nor the ranges are checked: what came is stored.
        {Area({0x33, 0xFF, 0, 0x00, 0, 11, 255}), {0x33, 0xFF, 0, 0x00, 0, 11, 255}},
    };
    SimulatedGyro& gyro = StartGyro(cases[0].area);
    ASSERT_TRUE(OpenGyroPort());
    for (const Case& c : cases) {
        gyro.SetDataArea(c.area);
        EXPECT_TRUE(Read());
        EXPECT_EQ(LinkState().SettingsBlock, c.expected);
    }
}

TEST_F(LinkOverPty, WriteAfterReadCarriesTheGyrosByte3AndIsStored) {
    SimulatedGyro& gyro = StartGyro(Area({0x5A, 0x00, 100, 0x7E, 3, 3, 3}));
    ASSERT_TRUE(OpenGyroPort());
    ASSERT_TRUE(Read());
    gyro.ClearLog();

    TLinkState& state = LinkState();
    state.WriteCommand = 0xD5;
    state.SettingsBlock.Header = 0x5A;
    state.SettingsBlock.Flags = 0x02;
    state.SettingsBlock.Limit = 120;
    state.SettingsBlock.Gain1 = 4;
    state.SettingsBlock.Gain2 = 5;
    state.SettingsBlock.Gain3 = 6;
    EXPECT_TRUE(Write());

    // 5A+02+78+7E+04+05+06 + 9 x FF = 2648 = 0xA58: checksum 0x58.
    const ByteString frame = Bytes({0xD5, 0x5A, 0x02, 0x78, 0x7E, 0x04, 0x05, 0x06, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x58});
    EXPECT_EQ(gyro.Received(), frame);
    EXPECT_EQ(gyro.DataArea(), Area({0x5A, 0x02, 120, 0x7E, 4, 5, 6}));
}

TEST_F(LinkOverPty, RefusedWriteIsFalse) {
    GyroFaults faults;
    faults.refuseWrites = true;
    SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea(), faults);
    ASSERT_TRUE(OpenGyroPort());
    ASSERT_TRUE(Read());
    LinkState().WriteCommand = 0xD5;
    EXPECT_FALSE(Write());
    EXPECT_EQ(gyro.WritesRefused(), 1u);
    EXPECT_EQ(gyro.DataArea(), sim::FactoryDataArea());
}

TEST_F(LinkOverPty, SilentGyroFailsAfterTheReceiveTimeOut) {
    GyroFaults faults;
    faults.silent = true;
    StartGyro(sim::FactoryDataArea(), faults);
    ASSERT_TRUE(OpenGyroPort());
    const TSettingsBlock before = LinkState().SettingsBlock;

    const auto start = Clock::now();
    EXPECT_FALSE(Read());
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_EQ(LinkState().SettingsBlock, before);
}

TEST_F(LinkOverPty, ShortReplyFailsAndKeepsTheBlock) {
    GyroFaults faults;
    faults.shortReply = 10;
    StartGyro(Area({0x5A, 0x12, 150, 0, 1, 5, 10}), faults);
    ASSERT_TRUE(OpenGyroPort());
    LinkState().SettingsBlock = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(Read());
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LinkOverPty, BadChecksumFailsAndKeepsTheBlock) {
    GyroFaults faults;
    faults.badChecksum = true;
    StartGyro(Area({0x5A, 0x12, 150, 0, 1, 5, 10}), faults);
    ASSERT_TRUE(OpenGyroPort());
    LinkState().SettingsBlock = {1, 2, 3, 4, 5, 6, 7};
    const auto start = Clock::now();
    EXPECT_FALSE(Read());
    EXPECT_LT(SecondsSince(start), 0.9) << "all 18 bytes came: no time-out should be waited for";
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LinkOverPty, SurplusBytesAreDiscardedByTheNextExchange) {
    GyroFaults faults;
    faults.extraBytes = 7;
    SimulatedGyro& gyro = StartGyro(Area({0x5A, 0x12, 150, 0, 1, 5, 10}), faults);
    ASSERT_TRUE(OpenGyroPort());
    ASSERT_TRUE(Read());
    ASSERT_TRUE(gyro.WaitForSent(18 + 7, 2s));  // the surplus now waits in the driver

    gyro.SetFaults({});
    gyro.SetDataArea(Area({0x5A, 0x00, 42, 0, 2, 3, 4}));
    EXPECT_TRUE(Read());
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x00, 42, 0, 2, 3, 4}));
}

TEST_F(LinkOverPty, ExchangeRetriesUpToItsLimitAgainstASilentGyro) {
    GyroFaults faults;
    faults.silent = true;
    SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea(), faults);
    ASSERT_TRUE(OpenGyroPort());

    ByteString reply = "stale";
    std::int32_t received = -1;
    std::int32_t attempts = 2;
    Exchange(Bytes({ReadCommand}), reply, received, attempts, ReadReplyLength);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(gyro.Received(), Bytes({0xC5, 0xC5}));
}

TEST_F(LinkOverPty, ExchangeStopsAfterTheFirstFullReply) {
    StartGyro(sim::FactoryDataArea());
    ASSERT_TRUE(OpenGyroPort());
    ByteString reply;
    std::int32_t received = 0;
    std::int32_t attempts = 5;
    Exchange(Bytes({ReadCommand}), reply, received, attempts, ReadReplyLength);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(received, ReadReplyLength);
    EXPECT_EQ(reply, Bytes({0xC5, 0x5A, 0x00, 0x64, 0x00, 0x03, 0x03, 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBE}));
}

TEST_F(LinkOverPty, ClosedPortFailsAtOnceAndSendsNothing) {
    SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea());
    platform::PortMap::Instance().Set(4, "/nonexistent/vantorel-tty");
    struct Case {
        const char* what;
        int portNo;  // 0: the user chose OFF, the port is only closed
    };
    for (const Case c : {Case{"OFF", 0}, Case{"failed open", 4}, Case{"no entry selected", -1}}) {
        SCOPED_TRACE(c.what);
        CloseLinkPort();
        if (c.portNo != 0) {
            ConfigureLinkPort(c.portNo, 1200);
            EXPECT_FALSE(OpenLinkPort());
        }
        LinkState().SettingsBlock = {1, 2, 3, 4, 5, 6, 7};
        const auto start = Clock::now();
        EXPECT_FALSE(Read());
        EXPECT_LT(SecondsSince(start), 0.2);
        EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{1, 2, 3, 4, 5, 6, 7}));
    }
    EXPECT_TRUE(gyro.Received().empty());
    platform::PortMap::Instance().Remove(4);
}

TEST_F(LinkOverPty, OpeningAGoodPortTellsItsNumber) {
    StartGyro(sim::FactoryDataArea());
    EXPECT_TRUE(OpenGyroPort());
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "COM3 設定完了");
    EXPECT_EQ(boxes_.Boxes()[0].caption, "情報");
    EXPECT_EQ(boxes_.Boxes()[0].flags, platform::kMbIconAsterisk | platform::kMbOk);
    EXPECT_TRUE(LinkPort()->IsOpen());
}

TEST_F(LinkOverPty, OpeningAMissingOrHeldPortShowsOneErrorAndStaysClosed) {
    SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea());
    platform::PortMap::Instance().Set(4, "/nonexistent/vantorel-tty");

    // Another program holds the gyro's line.
    platform::TComponent otherOwner(nullptr);
    auto* other = new comm::TCommX(&otherOwner);
    other->SetPortNo(kGyroPort);
    other->Open();

    // Under the box's text, the device the port opens and why it can't be used.
    const struct {
        int portNo;
        std::string reason;
    } cases[] = {{4, "/nonexistent/vantorel-tty がありません（装置がつながっていません）"},
                 {kGyroPort, gyro.PathToOpen() + " は別のプログラムが使用中です"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portNo);
        boxes_.Clear();
        ConfigureLinkPort(c.portNo, 1200);
        EXPECT_FALSE(OpenLinkPort());
        EXPECT_FALSE(LinkPort()->IsOpen());
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        EXPECT_EQ(boxes_.Boxes()[0].text, "指定のポートは使用できません\n" + c.reason);
        EXPECT_EQ(boxes_.Boxes()[0].caption, "エラー");
        EXPECT_EQ(boxes_.Boxes()[0].flags, platform::kMbIconHand | platform::kMbOk);
    }
    other->Close();
    platform::PortMap::Instance().Remove(4);
}

TEST_F(LinkOverPty, PullingTheCableMidReplyFailsWithoutHangingAndThePortReopens) {
    GyroFaults faults;
    faults.hangUpAfter = 6;  // the echo and five bytes of the answer
    SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea(), faults);
    ASSERT_TRUE(OpenGyroPort());

    const auto start = Clock::now();
    EXPECT_FALSE(Read());
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_TRUE(gyro.IsHungUp());

    CloseLinkPort();
    gyro.Reopen();  // the cable is back, under the same name
    platform::PortMap::Instance().Set(kGyroPort, gyro.PathToOpen());
    EXPECT_TRUE(OpenGyroPort());
    EXPECT_TRUE(Read());
}

// DTR on a device that has the line (the fake): up with the open, then pulsed
// and left down.
TEST(LinkOverFakeDriver, OpenLeavesDtrDownAfterRaisingIt) {
    platform::FakeCommDriver driver;
    driver.AddDevice("\\\\.\\COM7");
    ScriptedMessageBoxes boxes;
    platform::SetMessageBoxService(&boxes);
    {
        platform::TComponent owner(nullptr);
        CreateLinkPort(&owner, &driver);
        ConfigureLinkPort(7, 1200);
        EXPECT_TRUE(OpenLinkPort());

        const auto states = driver.CallsNamed("SetCommState");
        ASSERT_FALSE(states.empty());
        const platform::Dcb& dcb = states.back().dcb;
        EXPECT_EQ(dcb.BaudRate, 1200u);
        EXPECT_EQ(dcb.Flags, 0x1013u);  // no flow control: DTR and RTS enabled
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, platform::kNoParity);
        EXPECT_EQ(dcb.StopBits, platform::kOneStopBit);
        const auto timeouts = driver.CallsNamed("SetCommTimeouts").back().timeouts;
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 3000u);

        const auto escapes = driver.CallsNamed("EscapeCommFunction");
        ASSERT_GE(escapes.size(), 2u);
        EXPECT_EQ(escapes[escapes.size() - 2].value, platform::kSetDtr);
        EXPECT_EQ(escapes.back().value, platform::kClrDtr);
        EXPECT_FALSE(driver.Dtr());
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], "COM7 設定完了");
    }
    EXPECT_EQ(LinkPort(), nullptr) << "the port goes with its owner";
    platform::SetMessageBoxService(nullptr);
}

}  // namespace
}  // namespace vantorel::link
