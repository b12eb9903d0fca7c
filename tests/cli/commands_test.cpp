// Every command of vantorel-cli end to end: the real binary against simulated
// gyros, its exit status, its two streams and the exact bytes on the line.
#include <sys/stat.h>

#include <filesystem>

#include "cli_fixture.h"

namespace vantorel::cli::testing {
namespace {

constexpr int kGyroPort = 3;
const std::string kCom3 = "COM3";

const link::ByteString kReadRequest = Bytes({0xC5});

link::ByteString WriteFrameFor(const link::TSettingsBlock& block) {
    return link::BuildWriteFrame(link::WriteCommandByte, block);
}

// Flags 0x12 (both switches ON), LIMIT 150, Byte3 0x7E, gains 1, 5 and 10, and
// further data bytes that are not the filler.
sim::DataAreaBytes ShowcaseArea() {
    sim::DataAreaBytes area = Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10});
    area[7] = 0x00;
    area[15] = 0x42;
    return area;
}

TEST_F(CliTest, ReadPrintsOneLineASettingAndTheRawDataArea) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea());
    const CliResult result = Cli({"--port", kCom3, "read"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "REVERSE=ON\nDIGITAL FILTER=ON\nLIMIT=150\nGAIN1=1\nGAIN2=5\nGAIN3=10\n"
              "RAW=5A12967E01050A00FFFFFFFFFFFFFF42\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

TEST_F(CliTest, ReadJsonPrintsOneObject) {
    StartGyro(kGyroPort, ShowcaseArea());
    const CliResult result = Cli({"--port", kCom3, "read", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"port\": \"COM3\", \"reverse\": true, \"digital_filter\": true, \"limit\": 150, "
              "\"gain1\": 1, \"gain2\": 5, \"gain3\": 10, "
              "\"raw\": \"5A12967E01050A00FFFFFFFFFFFFFF42\"}\n");
}

// What the gyro holds outside the ranges is printed as it is; a write sends it
// clamped, as the window would, and only the named value changes.
TEST_F(CliTest, OutOfRangeValuesArePrintedAsHeldAndWrittenClamped) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, Area({0x5A, 0xFF, 0, 0x33, 0, 11, 200}));
    const CliResult read = Cli({"--port", kCom3, "read"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find("RAW=")),
              "REVERSE=ON\nDIGITAL FILTER=ON\nLIMIT=0\nGAIN1=0\nGAIN2=11\nGAIN3=200\n");

    gyro.ClearLog();
    const CliResult write = Cli({"--port", kCom3, "write", "--gain2", "4"});
    EXPECT_EQ(write.status, 0) << write.err;
    // The user named GAIN2 alone; every other change is told.
    EXPECT_EQ(write.err,
              "フラグ: ジャイロの値 0xFF のうち REVERSE と DIGITAL FILTER 以外のビットは 0 として "
              "0x12 を書き込みます\n"
              "LIMIT: ジャイロの値 0 は範囲外のため 10 として書き込みます\n"
              "GAIN1: ジャイロの値 0 は範囲外のため 1 として書き込みます\n"
              "GAIN3: ジャイロの値 200 は範囲外のため 10 として書き込みます\n"
              "書込成功\n");
    link::TSettingsBlock sent{0x5A, 0x12, 10, 0x33, 1, 4, 10};
    EXPECT_EQ(gyro.Received(), kReadRequest + WriteFrameFor(sent) + kReadRequest);
}

// A write puts C5 then the write frame on the line, as the window's PROGRAM
// does, then reads back once to confirm.
TEST_F(CliTest, WriteChangesOnlyWhatIsNamedAndConfirmsByReadingBack) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea());
    const CliResult result =
        Cli({"--port", kCom3, "write", "--reverse", "off", "--limit=120", "--gain3", "7"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "書込成功\n");
    EXPECT_EQ(result.out, "");
    const link::TSettingsBlock sent{0x5A, 0x10, 120, 0x7E, 1, 5, 7};
    EXPECT_EQ(gyro.Received(), kReadRequest + WriteFrameFor(sent) + kReadRequest);
    EXPECT_EQ(BlockOf(gyro.DataArea()), sent);
    EXPECT_EQ(gyro.WritesAcknowledged(), 1U);
}

// A header other than the window's is written as the window's, and said so;
// restore names every value itself, so only the header and flag bits are told.
TEST_F(CliTest, RestoreTellsWhatItChangesBeyondTheFilesValues) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, Area({0x33, 0x83, 100, 0x7E, 3, 3, 3}));
    const std::string file = Path("values.ini");
    WriteFile(file,
              "[Vantorel Ver1.2]\nREVERSE=1\nDIGITAL FILTER=0\nLIMIT=150\nGAIN1=1\nGAIN2=5\n"
              "GAIN3=10\n");
    const CliResult result = Cli({"--port", kCom3, "restore", file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "ヘッダ: ジャイロの値 0x33 ではなく 0x5A を書き込みます\n"
              "フラグ: ジャイロの値 0x83 のうち REVERSE と DIGITAL FILTER 以外のビットは 0 として "
              "0x02 を書き込みます\n"
              "書込成功\n");
    const link::TSettingsBlock sent{0x5A, 0x02, 150, 0x7E, 1, 5, 10};
    EXPECT_EQ(gyro.Received(), kReadRequest + WriteFrameFor(sent) + kReadRequest);
}

TEST_F(CliTest, ResetWithYesWritesTheFactorySettings) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea());
    const CliResult result = Cli({"--port", kCom3, "reset", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "初期化完了\n");
    const link::TSettingsBlock factory{0x5A, 0x00, 100, 0x7E, 3, 3, 3};
    EXPECT_EQ(gyro.Received(), kReadRequest + WriteFrameFor(factory) + kReadRequest);
}

// Failures of the gyro: the window's "通信失敗", status 1, and nothing written
// after a failed read.
struct GyroFault {
    const char* name;
    sim::GyroFaults faults;
    std::vector<std::string> args;
    link::ByteString expectedOnLine;
};

class GyroFaultTest : public CliTest, public ::testing::WithParamInterface<GyroFault> {};

TEST_P(GyroFaultTest, EndsInCommunicationFailure) {
    const GyroFault& fault = GetParam();
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, sim::FactoryDataArea(), fault.faults);
    std::vector<std::string> args{"--port", kCom3};
    args.insert(args.end(), fault.args.begin(), fault.args.end());
    const CliResult result = Cli(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "通信失敗\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(gyro.Received(), fault.expectedOnLine);
}

link::TSettingsBlock FactoryWith(std::uint8_t limit) {
    return {0x5A, 0x00, limit, 0x00, 3, 3, 3};
}

sim::GyroFaults Refusing() {
    sim::GyroFaults faults;
    faults.refuseWrites = true;
    return faults;
}
sim::GyroFaults BadChecksum() {
    sim::GyroFaults faults;
    faults.badChecksum = true;
    return faults;
}
sim::GyroFaults Short(std::size_t bytes) {
    sim::GyroFaults faults;
    faults.shortReply = bytes;
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, GyroFaultTest,
    ::testing::Values(
        GyroFault{"RefusedWrite",
                  Refusing(),
                  {"write", "--limit", "50"},
                  Bytes({0xC5}) + link::BuildWriteFrame(link::WriteCommandByte, FactoryWith(50))},
        GyroFault{"RefusedReset",
                  Refusing(),
                  {"reset", "--yes"},
                  Bytes({0xC5}) + link::BuildWriteFrame(link::WriteCommandByte, FactoryWith(100))},
        GyroFault{"BadChecksumOnRead", BadChecksum(), {"read"}, Bytes({0xC5})},
        GyroFault{
            "BadChecksumBeforeWrite", BadChecksum(), {"write", "--limit", "50"}, Bytes({0xC5})},
        GyroFault{"ShortReplyBeforeReset", Short(5), {"reset", "--yes"}, Bytes({0xC5})}),
    [](const ::testing::TestParamInfo<GyroFault>& info) { return std::string(info.param.name); });

// The one slow case: nothing answers, so the read ends after the link's
// receive time-out of one second.
TEST_F(CliTest, ASilentGyroFailsAfterTheReceiveTimeOut) {
    sim::GyroFaults silent;
    silent.silent = true;
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, sim::FactoryDataArea(), silent);
    const CliResult result = Cli({"--port", kCom3, "write", "--limit", "50"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "通信失敗\n");
    EXPECT_GE(result.seconds, 1.0);
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

// The tests' own build of the command line waits for a gyro as long as they
// ask: an answer later than the link's second still comes in.
TEST_F(CliTest, TheTestBuildWaitsBeyondTheLinksSecondForALateAnswer) {
    sim::GyroFaults late;
    late.lateReply = std::chrono::milliseconds(1500);
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea(), late);
    const CliResult result = Cli({"--port", kCom3, "read"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("REVERSE=ON\n", 0), 0U) << result.out;
    EXPECT_GE(result.seconds, 1.5);
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

TEST_F(CliTest, AMissingPortEndsWithStatusThreeAndItsReason) {
    const std::string missing = Path("no-such-device");
    MapPort(7, missing);
    for (const std::string& port : {std::string("COM7"), missing}) {
        const CliResult result = Cli({"--port", port, "read"});
        EXPECT_EQ(result.status, 3) << port;
        const std::size_t firstLineEnd = result.err.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos) << result.err;
        EXPECT_EQ(result.err.substr(0, firstLineEnd), "指定のポートは使用できません");
        EXPECT_NE(result.err.find(missing, firstLineEnd), std::string::npos)
            << "the reason line names the device: " << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CliTest, WithoutPortTheSettingsFilesCommPortIsUsed) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea());
    WriteFile(SettingsPath(), ReadFile(SettingsPath()) + "[Vantorel Ver1.2]\nCommPort=3\n");
    const CliResult result = Cli({"read", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("{\"port\": \"COM3\"", 0), 0U) << result.out;
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

// Without --settings the command line uses the window's settings file: beside
// the executable when that folder is writable.
TEST_F(CliTest, WithoutSettingsTheWindowsSettingsFileIsUsed) {
    sim::SimulatedGyro& gyro = StartGyro(kGyroPort, ShowcaseArea());
    const std::filesystem::path copy = directory_ / "vantorel-cli";
    std::filesystem::copy_file(kTestCliPath, copy);
    WriteFile(SettingsPath(), ReadFile(SettingsPath()) + "[Vantorel Ver1.2]\nCommPort=3\n");
    CliProcess process({"read"}, -1, copy.string(),
                       {{kReceiveTimeOutVariable, std::to_string(kUnreachedTimeOutMs)}});
    const CliResult result = process.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("REVERSE=ON\n", 0), 0U) << result.out;
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

}  // namespace
}  // namespace vantorel::cli::testing
