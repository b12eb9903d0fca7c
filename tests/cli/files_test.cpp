// The commands that keep settings in files (backup, restore, diff, map) and
// the list of ports, end to end.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "cli_fixture.h"
#include "platform/posix/pseudo_terminal.h"

namespace vantorel::cli::testing {
namespace {

const link::ByteString kReadRequest = Bytes({0xC5});

TEST_F(CliTest, BackupThenRestoreCarriesTheSettingsIntoASecondGyro) {
    sim::SimulatedGyro& first = StartGyro(3, Area({0x5A, 0x02, 42, 0x11, 9, 2, 6}));
    sim::SimulatedGyro& second = StartGyro(4, Area({0x5A, 0x10, 180, 0x99, 1, 1, 1}));
    const std::string backup = Path("gyro-a.ini");

    const CliResult saved = Cli({"--port", "COM3", "backup", backup});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(first.Received(), kReadRequest);
    EXPECT_EQ(
        ReadFile(backup),
        "[Vantorel Ver1.2]\nREVERSE=1\nDIGITAL FILTER=0\nLIMIT=42\nGAIN1=9\nGAIN2=2\nGAIN3=6\n");

    const CliResult restored = Cli({"--port", "COM4", "restore", backup});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.err, "書込成功\n");
    // The second gyro keeps its own Byte3, as a write from the window would.
    const link::TSettingsBlock sent{0x5A, 0x02, 42, 0x99, 9, 2, 6};
    EXPECT_EQ(second.Received(),
              kReadRequest + link::BuildWriteFrame(link::WriteCommandByte, sent) + kReadRequest);
    EXPECT_EQ(BlockOf(second.DataArea()), sent);

    const CliResult same = Cli({"--port", "COM4", "diff", backup});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

// A backup replaces its file whole; another section of an existing file stays.
TEST_F(CliTest, BackupOverAnExistingFileKeepsItsOtherContent) {
    StartGyro(3, Area({0x5A, 0x00, 77, 0x00, 3, 4, 5}));
    const std::string file = Path("kept.ini");
    WriteFile(file, "; my gyros\n[Other]\nA=1\n[Vantorel Ver1.2]\nLIMIT=10\n");
    const CliResult result = Cli({"--port", "COM3", "backup", file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file),
              "; my gyros\n[Other]\nA=1\n[Vantorel Ver1.2]\nLIMIT=77\nREVERSE=0\n"
              "DIGITAL FILTER=0\nGAIN1=3\nGAIN2=4\nGAIN3=5\n");
}

// Another reader takes the last of two lines of a key, ours the first: a
// backup leaves one line per key, in every section of its name, so that every
// reader gets the gyro's values.
TEST_F(CliTest, BackupOverAFileWithDuplicateKeysLeavesOneLineOfEach) {
    StartGyro(3, Area({0x5A, 0x02, 77, 0x00, 3, 4, 5}));
    const std::string file = Path("duplicates.ini");
    WriteFile(file,
              "[Vantorel Ver1.2]\nLIMIT=10\nCommPort=2\nLIMIT=12\ngain1=9\n[Other]\nLIMIT=1\n"
              "[vantorel ver1.2]\nGAIN1=8\nNote=kept\n");
    const CliResult result = Cli({"--port", "COM3", "backup", file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file),
              "[Vantorel Ver1.2]\nLIMIT=77\nCommPort=2\ngain1=3\nREVERSE=1\nDIGITAL FILTER=0\n"
              "GAIN2=4\nGAIN3=5\n[Other]\nLIMIT=1\n[vantorel ver1.2]\nNote=kept\n");
}

// A file too large to be a backup, one this user may not read, or one in
// UTF-16 (Notepad's "Unicode"), is said to be unreadable rather than to lack
// its section; nothing is sent.
enum class Unreadable { kTooLarge, kNoPermission, kUtf16 };

struct UnreadableCase {
    const char* name;
    const char* command;
    Unreadable why;
};

std::ostream& operator<<(std::ostream& out, const UnreadableCase& c) {
    return out << c.name;
}

// Little-endian with its byte-order mark, as Notepad saves "Unicode".
std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class UnreadableValuesFileTest : public CliTest,
                                 public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableValuesFileTest, IsReportedAsUnreadable) {
    const UnreadableCase& c = GetParam();
    sim::SimulatedGyro& gyro = StartGyro(3, sim::FactoryDataArea());
    const std::string file = Path("values.ini");
    std::string text =
        "[Vantorel Ver1.2]\nREVERSE=1\nDIGITAL FILTER=0\nLIMIT=150\nGAIN1=1\nGAIN2=5\nGAIN3=10\n";
    if (c.why == Unreadable::kTooLarge) {
        text += "; " + std::string(1024 * 1024, 'x') + "\n";
    }
    WriteFile(file, c.why == Unreadable::kUtf16 ? Utf16(text) : text);
    if (c.why == Unreadable::kNoPermission) {
        ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    }
    ChildSetup setup;
    setup.withoutFileOverrides = true;
    const CliResult result = Cli({"--port", "COM3", c.command, file}, setup);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err.rfind("vantorel-cli: " + file + " を読めません\n", 0), 0U) << result.err;
    EXPECT_EQ(gyro.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UnreadableValuesFileTest,
    ::testing::Values(UnreadableCase{"RestoreTooLarge", "restore", Unreadable::kTooLarge},
                      UnreadableCase{"DiffTooLarge", "diff", Unreadable::kTooLarge},
                      UnreadableCase{"RestoreNoPermission", "restore", Unreadable::kNoPermission},
                      UnreadableCase{"DiffNoPermission", "diff", Unreadable::kNoPermission},
                      UnreadableCase{"RestoreUtf16", "restore", Unreadable::kUtf16},
                      UnreadableCase{"DiffUtf16", "diff", Unreadable::kUtf16}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
        return std::string(info.param.name);
    });

// A settings file in UTF-16 holds a [Ports] section the tool cannot read: map
// neither appends an ASCII line to it nor replaces it.
TEST_F(CliTest, MapRefusesASettingsFileInUtf16AndLeavesItAsItWas) {
    const std::string original = Utf16("[Ports]\r\nCOM3=/dev/ttyUSB0\r\n");
    WriteFile(SettingsPath(), original);
    const CliResult result = Cli({"map", "COM4", "/dev/ttyUSB1"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, SettingsPath() + " に書き込めません\n");
    EXPECT_EQ(ReadFile(SettingsPath()), original);
}

// An installed copy (a folder this user may not write, or any folder when the
// user is root) keeps no settings beside itself: map writes the per-user file
// and makes its folder, as the window's first save does. Root plays an
// ordinary user: root's own file would go to root's home.
TEST_F(CliTest, MapOnAFreshInstallWritesThePerUserFileAndMakesItsFolder) {
    constexpr uid_t kUser = 4321;
    const std::filesystem::path bin = directory_ / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(kCliPath, bin / "vantorel-cli");
    ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
    ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
    std::filesystem::create_directory(directory_ / "config");
    if (geteuid() == 0) {
        ASSERT_EQ(chown((directory_ / "config").c_str(), kUser, kUser), 0);
    }
    ChildSetup setup;
    setup.environment["XDG_CONFIG_HOME"] = (directory_ / "config").string();
    setup.asUser = kUser;
    const CliResult result =
        RunCli({"map", "COM3", "/dev/ttyUSB0"}, setup, (bin / "vantorel-cli").string());
    chmod(bin.c_str(), 0755);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(directory_ / "config" / "vantorel" / "Selvarin.ini"),
              "[Ports]\nCOM3=/dev/ttyUSB0\n");
    EXPECT_FALSE(std::filesystem::exists(bin / "Selvarin.ini"));
    struct stat info {};
    ASSERT_EQ(stat((directory_ / "config" / "vantorel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// `sudo -E vantorel-cli map ...` keeps the user's HOME and XDG_CONFIG_HOME.
// Root's map writes root's own file and makes nothing in the user's home,
// where a folder and file of root's would keep the user from saving. Root's
// home is covered by an empty one for the run (a mount namespace of the
// test's own), so that the machine's stays untouched.
TEST_F(CliTest, RootsMapWritesRootsOwnFileAndNothingInTheUsersHome) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root runs as root";
    }
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    ASSERT_NE(rootHome, "/");
    const std::filesystem::path userHome = directory_ / "home";
    std::filesystem::create_directory(userHome);
    const std::filesystem::path bin = directory_ / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(kCliPath, bin / "vantorel-cli");
    constexpr int kNoNamespace = 77;
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", rootHome.c_str(), "tmpfs", 0, "mode=0700") != 0) {
            _exit(kNoNamespace);
        }
        ChildSetup setup;
        setup.environment["HOME"] = userHome.string();
        setup.environment["XDG_CONFIG_HOME"] = (userHome / ".config").string();
        const CliResult result =
            RunCli({"map", "COM3", "/dev/ttyUSB0"}, setup, (bin / "vantorel-cli").string());
        if (result.status != 0) _exit(1);
        if (ReadFile(rootHome + "/.config/vantorel/Selvarin.ini") !=
            "[Ports]\nCOM3=/dev/ttyUSB0\n") {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace to cover root's home with";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: map failed, 2: root's own file not written";
    EXPECT_TRUE(std::filesystem::is_empty(userHome)) << "made in the user's home";
    EXPECT_FALSE(std::filesystem::exists(bin / "Selvarin.ini"));
}

// What the gyro holds outside a range is saved as a write would send it, so
// that the file restores; the user is told.
TEST_F(CliTest, BackupOfAnOutOfRangeValueSavesItClampedAndSaysSo) {
    StartGyro(3, Area({0x5A, 0x00, 250, 0x00, 3, 3, 3}));
    const std::string file = Path("clamped.ini");
    const CliResult result = Cli({"--port", "COM3", "backup", file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("LIMIT"), std::string::npos) << result.err;
    EXPECT_NE(ReadFile(file).find("LIMIT=200\n"), std::string::npos) << ReadFile(file);
}

TEST_F(CliTest, ABackupThatCannotBeWrittenFailsAfterTheRead) {
    StartGyro(3, sim::FactoryDataArea());
    const std::string into = Path("no-such-folder/backup.ini");
    const CliResult result = Cli({"--port", "COM3", "backup", into});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("に書き込めません"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(into));
}

// The window writes its settings file with CRLF and its eight keys; such a
// file restores, CommPort and GyroType being no settings of the gyro.
TEST_F(CliTest, ASettingsFileTheWindowWroteRestores) {
    sim::SimulatedGyro& gyro = StartGyro(3, sim::FactoryDataArea());
    const std::string windowFile = Path("from-the-window.ini");
    WriteFile(windowFile,
              "[Vantorel Ver1.2]\r\nCommPort=5\r\nGyroType=0\r\nREVERSE=0\r\n"
              "DIGITAL FILTER=1\r\nLIMIT=135\r\nGAIN1=10\r\nGAIN2=1\r\nGAIN3=8\r\n");
    const CliResult result = Cli({"--port", "COM3", "restore", windowFile});
    EXPECT_EQ(result.status, 0) << result.err;
    const link::TSettingsBlock sent{0x5A, 0x10, 135, 0x00, 10, 1, 8};
    EXPECT_EQ(gyro.Received(),
              kReadRequest + link::BuildWriteFrame(link::WriteCommandByte, sent) + kReadRequest);
}

TEST_F(CliTest, DiffPrintsEachDifferingSettingAndNothingElse) {
    sim::SimulatedGyro& gyro = StartGyro(3, Area({0x5A, 0x02, 150, 0x00, 3, 3, 9}));
    const std::string file = Path("other.ini");
    WriteFile(file,
              "[Vantorel Ver1.2]\nREVERSE=0\nDIGITAL FILTER=0\nLIMIT=120\nGAIN1=3\nGAIN2=3\n"
              "GAIN3=9\n");
    const CliResult result = Cli({"--port", "COM3", "diff", file});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "REVERSE: gyro ON, file OFF\nLIMIT: gyro 150, file 120\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(gyro.Received(), kReadRequest);
}

// map writes one key and keeps every other line, comments and endings included.
TEST_F(CliTest, MapWritesOneMappingAndKeepsEveryOtherLine) {
    const std::string original =
        "; kept by hand\r\n[Vantorel Ver1.2]\r\nCommPort=4\r\nLIMIT=120\r\n\r\n"
        "[Ports]\r\nCOM3=/dev/ttyUSB0\r\n; spare adapter\r\n\r\n[Other]\r\nX=1\r\n";
    WriteFile(SettingsPath(), original);

    const CliResult added = Cli({"map", "COM4", "/dev/serial/by-id/usb-Example-if00"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(ReadFile(SettingsPath()),
              "; kept by hand\r\n[Vantorel Ver1.2]\r\nCommPort=4\r\nLIMIT=120\r\n\r\n"
              "[Ports]\r\nCOM3=/dev/ttyUSB0\r\nCOM4=/dev/serial/by-id/usb-Example-if00\r\n"
              "; spare adapter\r\n\r\n[Other]\r\nX=1\r\n");

    const CliResult changed = Cli({"map", "COM3", "/dev/ttyACM1"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    const CliResult removed = Cli({"map", "COM4", "-"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(ReadFile(SettingsPath()),
              "; kept by hand\r\n[Vantorel Ver1.2]\r\nCommPort=4\r\nLIMIT=120\r\n\r\n"
              "[Ports]\r\nCOM3=/dev/ttyACM1\r\n"
              "; spare adapter\r\n\r\n[Other]\r\nX=1\r\n");

    const CliResult nothingToRemove = Cli({"map", "COM9", "-"});
    EXPECT_EQ(nothingToRemove.status, 0) << nothingToRemove.err;
    EXPECT_EQ(ReadFile(SettingsPath()).find("COM9"), std::string::npos);
}

// A removed mapping no longer opens its device: COM4 falls back to /dev/ttyS3.
TEST_F(CliTest, AMappingMapsAndAnEmptyOneNoLonger) {
    sim::SimulatedGyro& gyro = StartGyro(3, sim::FactoryDataArea());
    ASSERT_EQ(Cli({"map", "COM4", gyro.PathToOpen()}).status, 0);
    EXPECT_EQ(Cli({"--port", "COM4", "read"}).status, 0);
    ASSERT_EQ(Cli({"map", "COM4", "-"}).status, 0);
    const CliResult unmapped = Cli({"ports"});
    EXPECT_NE(unmapped.out.find("COM4\t/dev/ttyS3\t"), std::string::npos) << unmapped.out;
}

TEST_F(CliTest, PortsListsEachComEntryWithItsDevice) {
    sim::SimulatedGyro& gyro = StartGyro(5, sim::FactoryDataArea());
    MapPort(6, Path("missing-adapter"));
    const CliResult result = Cli({"ports"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("COM5\t" + gyro.PathToOpen() + "\t[Ports] の指定\t-\tあり\t"),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("COM6\t" + Path("missing-adapter") + "\t[Ports] の指定\t-\tなし\t-\t-\t"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("COM30\t/dev/ttyS29\t内蔵ポート\t-\t"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nシリアルデバイス\t実体\tCOM\n"), std::string::npos) << result.out;
    EXPECT_EQ(gyro.Received(), "");
}

// On a terminal, reset asks; only a yes sends anything.
struct TerminalAnswer {
    const char* name;
    const char* typed;
    int status;
    bool written;
};

class ResetQuestionTest : public CliTest, public ::testing::WithParamInterface<TerminalAnswer> {};

TEST_P(ResetQuestionTest, OnlyYesResets) {
    const TerminalAnswer& answer = GetParam();
    sim::SimulatedGyro& gyro = StartGyro(3, Area({0x5A, 0x12, 150, 0x00, 1, 5, 10}));
    platform::PseudoTerminal terminal;
    ASSERT_TRUE(terminal.WriteToMaster(answer.typed, std::strlen(answer.typed)));
    const int input = open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    CliProcess process({"--settings", SettingsPath(), "--port", "COM3", "reset"}, input);
    close(input);
    const CliResult result = process.Finish();
    EXPECT_EQ(result.status, answer.status) << result.err;
    EXPECT_EQ(result.err.rfind("接続しているジャイロを初期化しますか？", 0), 0U) << result.err;
    EXPECT_EQ(gyro.WritesAcknowledged(), answer.written ? 1U : 0U);
    EXPECT_EQ(gyro.Received().empty(), !answer.written);
}

INSTANTIATE_TEST_SUITE_P(Cli, ResetQuestionTest,
                         ::testing::Values(TerminalAnswer{"Yes", "y\n", 0, true},
                                           TerminalAnswer{"No", "n\n", 1, false},
                                           TerminalAnswer{"EnterAlone", "\n", 1, false}),
                         [](const ::testing::TestParamInfo<TerminalAnswer>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vantorel::cli::testing
