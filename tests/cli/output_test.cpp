// Standard output that cannot take what a command prints (a full disk, a
// closed pipe's end, /dev/full): the command fails and says so on standard
// error instead of ending as if all was written.
#include <fcntl.h>
#include <unistd.h>

#include "cli_fixture.h"

namespace vantorel::cli::testing {
namespace {

constexpr const char* kOutputLost = "vantorel-cli: 標準出力に書き込めません\n";

struct PrintingCommand {
    const char* name;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& out, const PrintingCommand& c) {
    return out << c.name;
}

class UnwritableOutputTest : public CliTest,
                             public ::testing::WithParamInterface<PrintingCommand> {};

TEST_P(UnwritableOutputTest, FailsWithAMessage) {
    StartGyro(3, Area({0x5A, 0x12, 150, 0x7E, 1, 5, 10}));
    WriteFile(Path("other.ini"),
              "[Vantorel Ver1.2]\nREVERSE=0\nDIGITAL FILTER=0\nLIMIT=120\nGAIN1=3\nGAIN2=3\n"
              "GAIN3=9\n");
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg == "FILE" ? Path("other.ini") : arg);
    }
    ChildSetup setup;
    setup.stdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(setup.stdoutFd, 0);
    const CliResult result = Cli(args, setup);
    close(setup.stdoutFd);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.ends_with(kOutputLost)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UnwritableOutputTest,
    ::testing::Values(PrintingCommand{"Read", {"--port", "COM3", "read"}},
                      PrintingCommand{"ReadJson", {"--port", "COM3", "read", "--json"}},
                      PrintingCommand{"Diff", {"--port", "COM3", "diff", "FILE"}},
                      PrintingCommand{"Ports", {"ports"}}, PrintingCommand{"Help", {"--help"}},
                      PrintingCommand{"Version", {"--version"}}),
    [](const ::testing::TestParamInfo<PrintingCommand>& info) {
        return std::string(info.param.name);
    });

// A command that prints nothing does not fail on such an output.
TEST_F(CliTest, ACommandThatPrintsNothingIsNotHurtByAnUnwritableOutput) {
    StartGyro(3, sim::FactoryDataArea());
    ChildSetup setup;
    setup.stdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(setup.stdoutFd, 0);
    const CliResult result = Cli({"--port", "COM3", "write", "--limit", "50"}, setup);
    close(setup.stdoutFd);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "書込成功\n");
}

}  // namespace
}  // namespace vantorel::cli::testing
