// USB serial adapters as COM ports from the command line: `--port COM3` reaches
// an adapter with no [Ports] line, and `ports` shows what each COM entry opens
// now and why, with the adapter's maker and model, as text and as JSON. The
// adapters are by-id links in the test's device tree, leading to the
// pseudo-terminals of simulated gyros.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli_fixture.h"

namespace vantorel::cli::testing {
namespace {

const link::ByteString kReadRequest = Bytes({0xC5});
constexpr char kFtdi[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
constexpr char kProlific[] = "usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";

// The line of `text` that begins with `start`, without its newline; empty if none.
std::string LineStartingWith(const std::string& text, const std::string& start) {
    const std::string lines = "\n" + text;
    const std::size_t at = lines.find("\n" + start);
    if (at == std::string::npos) return {};
    return lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
}

class AdapterCliTest : public CliTest {
  protected:
    // A gyro behind an adapter: nothing in [Ports] names it.
    sim::SimulatedGyro& PlugInAdapter(const std::string& byId, const sim::DataAreaBytes& area) {
        sim::SimulatedGyroOptions options;
        options.paced = false;
        options.dataArea = area;
        adapters_.push_back(std::make_unique<sim::SimulatedGyro>(options));
        devices_.AddLink(byId, adapters_.back()->PathToOpen());
        return *adapters_.back();
    }

    void TearDown() override {
        adapters_.clear();
        CliTest::TearDown();
    }

    std::vector<std::unique_ptr<sim::SimulatedGyro>> adapters_;
};

TEST_F(AdapterCliTest, Com3ReadsTheGyroBehindTheOnlyAdapterWithoutAPortsLine) {
    sim::SimulatedGyro& gyro = PlugInAdapter(kFtdi, Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    const CliResult result = Cli({"--port", "COM3", "read"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("REVERSE=ON\nDIGITAL FILTER=ON\nLIMIT=150\n", 0), 0U) << result.out;
    EXPECT_EQ(gyro.Received(), kReadRequest);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "nothing is written for an adapter";
}

TEST_F(AdapterCliTest, PortsShowsWhatEachEntryOpensAndWhy) {
    MapPort(3, Path("missing"));  // a [Ports] line takes COM3
    sim::SimulatedGyro& ftdi = PlugInAdapter(kFtdi, sim::FactoryDataArea());
    sim::SimulatedGyro& prolific = PlugInAdapter(kProlific, sim::FactoryDataArea());

    const CliResult result = Cli({"ports"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        result.out.rfind(
            "ポート\tデバイス\t割り当て\t変換器\t存在\tアクセス\t使用中のプログラム\t理由\n", 0),
        0U)
        << result.out;
    EXPECT_EQ(LineStartingWith(result.out, "COM3\t"),
              "COM3\t" + Path("missing") + "\t[Ports] の指定\t-\tなし\t-\t-\t" + Path("missing") +
                  " がありません（装置がつながっていません）");
    EXPECT_EQ(LineStartingWith(result.out, "COM4\t")
                  .rfind("COM4\t" + ftdi.PathToOpen() +
                             "\tUSB シリアル変換器\tFTDI FT232R USB UART（A50285BI）\tあり\t可\t",
                         0),
              0U)
        << result.out;
    EXPECT_EQ(LineStartingWith(result.out, "COM5\t")
                  .rfind("COM5\t" + prolific.PathToOpen() +
                             "\tUSB シリアル変換器\tProlific Technology Inc. USB-Serial "
                             "Controller D\tあり\t可\t",
                         0),
              0U)
        << result.out;
    EXPECT_EQ(LineStartingWith(result.out, "COM6\t").rfind("COM6\t/dev/ttyS5\t内蔵ポート\t-\t", 0),
              0U)
        << result.out;
    EXPECT_EQ(LineStartingWith(result.out, devices_.ById(kFtdi) + "\t"),
              devices_.ById(kFtdi) + "\t" + ftdi.PathToOpen() + "\tCOM4");
    EXPECT_EQ(LineStartingWith(result.out, devices_.ById(kProlific) + "\t"),
              devices_.ById(kProlific) + "\t" + prolific.PathToOpen() + "\tCOM5");
    EXPECT_EQ(ftdi.Received(), "");
    EXPECT_EQ(prolific.Received(), "");
}

TEST_F(AdapterCliTest, PortsJsonCarriesTheSame) {
    MapPort(3, Path("missing"));
    sim::SimulatedGyro& ftdi = PlugInAdapter(kFtdi, sim::FactoryDataArea());

    const CliResult result = Cli({"ports", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("{\"ports\": [{\"port\": \"COM1\", \"device\": \"/dev/ttyS0\", "
                               "\"source\": \"builtin\", \"adapter\": null, ",
                               0),
              0U)
        << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one object on one line";
    EXPECT_NE(result.out.find("{\"port\": \"COM3\", \"device\": \"" + Path("missing") +
                              "\", \"source\": \"mapped\", \"adapter\": null, \"exists\": false, "
                              "\"accessible\": false, \"holder\": null, \"problem\": \"missing\", "
                              "\"reason\": \"" +
                              Path("missing") + " がありません（装置がつながっていません）\"}"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(
                  "{\"port\": \"COM4\", \"device\": \"" + ftdi.PathToOpen() +
                  "\", \"source\": \"adapter\", \"adapter\": {\"link\": \"" + devices_.ById(kFtdi) +
                  "\", \"maker\": \"FTDI\", \"model\": \"FT232R USB UART\", "
                  "\"serial\": \"A50285BI\"}, \"exists\": true, \"accessible\": true, "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("{\"path\": \"" + devices_.ById(kFtdi) + "\", \"device\": \"" +
                              ftdi.PathToOpen() + "\", \"ports\": [\"COM4\"]}"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 3), "]}\n") << result.out;
}

}  // namespace
}  // namespace vantorel::cli::testing
