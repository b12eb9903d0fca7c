// A USB serial adapter is COM3 without a [Ports] line: the window's port step
// (configure COM3, open) reaches the gyro behind an adapter found in the
// device tree, here a by-id link to the pseudo-terminal of a simulated gyro,
// and READ works over it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/link_operations.h"
#include "link_fixture.h"
#include "platform/port_map.h"
#include "platform/posix/fake_device_tree.h"
#include "sim/gyro_sim.h"

namespace vantorel::link {
namespace {

using namespace fixture;

constexpr char kAdapter[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

class AdapterLinkTest : public LinkOverPty {
  protected:
    void SetUp() override {
        LinkOverPty::SetUp();
        platform::PortMap::Instance().Clear();
        platform::PortMap::Instance().UseHardware(tree_.Hardware());
    }
    void TearDown() override {
        LinkOverPty::TearDown();
        platform::PortMap::Instance().UseHardware(nullptr);
        platform::PortMap::Instance().Clear();
    }

    // The gyro on its own line, with nothing in the port map for it.
    sim::SimulatedGyro& StartUnmappedGyro(const sim::DataAreaBytes& area) {
        sim::SimulatedGyroOptions options;
        options.paced = false;
        options.dataArea = area;
        gyro_ = std::make_unique<sim::SimulatedGyro>(options);
        return *gyro_;
    }

    platform::testing::FakeDeviceTree tree_;
};

TEST_F(AdapterLinkTest, Com3OpensTheAdapterWithoutAPortsLineAndReadWorks) {
    sim::SimulatedGyro& gyro = StartUnmappedGyro(Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    tree_.AddLink(kAdapter, gyro.PathToOpen());
    ASSERT_TRUE(platform::PortMap::Instance().Entries().empty());

    ASSERT_TRUE(OpenGyroPort());
    EXPECT_TRUE(Read());
    EXPECT_EQ(LinkState().SettingsBlock, (TSettingsBlock{0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    EXPECT_EQ(boxes_.Texts()[0], "COM3 設定完了");
}

// The adapter plugged in after a port step that found nothing: the next port
// step opens it.
TEST_F(AdapterLinkTest, AnAdapterPluggedInAfterAFailedPortStepOpensAtTheNext) {
    sim::SimulatedGyro& gyro = StartUnmappedGyro(sim::FactoryDataArea());
    platform::PortMap::Instance().Set(kGyroPort, tree_.Root() + "/not-yet");
    EXPECT_FALSE(OpenGyroPort());
    platform::PortMap::Instance().Remove(kGyroPort);  // the user's [Ports] line goes

    tree_.AddLink(kAdapter, gyro.PathToOpen());
    EXPECT_TRUE(OpenGyroPort());
    EXPECT_TRUE(Read());
}

// The box when the chosen port has no device keeps its text; its reason line
// also says where the adapter is.
TEST_F(AdapterLinkTest, ThePortProblemBoxNamesTheAdaptersComEntry) {
    sim::SimulatedGyro& gyro = StartUnmappedGyro(sim::FactoryDataArea());
    tree_.AddLink(kAdapter, gyro.PathToOpen());
    const std::string missing = tree_.Root() + "/no-such-device";
    platform::PortMap::Instance().Set(5, missing);

    ConfigureLinkPort(5, 1200);
    EXPECT_FALSE(OpenLinkPort());
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    EXPECT_EQ(boxes_.Texts()[0], "指定のポートは使用できません\n" + missing +
                                     " がありません（装置がつながっていません）。"
                                     "USB シリアル変換器は COM3 です");
    EXPECT_EQ(gyro.Received(), "");
}

}  // namespace
}  // namespace vantorel::link
