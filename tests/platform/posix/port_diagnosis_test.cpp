// Why a port cannot be used: the probe of a device on this system, each reason
// made for real (a missing path, a plain file, a device that is no terminal, a
// device the user may not open, a device another program holds), and the
// Japanese line that tells the user.
#include "platform/port_diagnosis.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/port_map.h"
#include "platform/posix/pseudo_terminal.h"
#include "port_holder.h"

namespace vantorel::platform {
namespace {

class PortProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantorel-probe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        PortMap::Instance().Clear();
    }

    std::string directory_;
};

TEST_F(PortProbeTest, AMissingPathIsNoSuchDevice) {
    const std::string path = directory_ + "/ttyUSB9";
    const PortProbe probe = ProbePort(path);
    EXPECT_EQ(probe.device, path);
    EXPECT_FALSE(probe.exists);
    EXPECT_FALSE(probe.accessible);
    EXPECT_EQ(probe.problem, PortProblem::kMissing);
}

TEST_F(PortProbeTest, APortNameIsProbedAsTheDeviceItOpens) {
    PortMap::Instance().Set(3, directory_ + "/gyro");
    EXPECT_EQ(ProbePort("\\\\.\\COM3").device, directory_ + "/gyro");
    EXPECT_EQ(ProbePort("COM3").device, directory_ + "/gyro");
    EXPECT_EQ(ProbePort("\\\\.\\COM7").device, "/dev/ttyS6");
}

TEST_F(PortProbeTest, APlainFileOrADeviceThatIsNoTerminalIsNoSerialPort) {
    const std::string file = directory_ + "/ttyS0";
    std::ofstream(file) << "not a device\n";
    for (const std::string& path : {file, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const PortProbe probe = ProbePort(path);
        EXPECT_TRUE(probe.exists);
        EXPECT_TRUE(probe.accessible);
        EXPECT_EQ(probe.problem, PortProblem::kNotSerial);
    }
}

TEST_F(PortProbeTest, AFreeTerminalHasNoProblemAndTheProbeLeavesItFree) {
    PseudoTerminal pty;
    const PortProbe probe = ProbePort(pty.SlavePath());
    EXPECT_TRUE(probe.exists);
    EXPECT_TRUE(probe.accessible);
    EXPECT_EQ(probe.problem, PortProblem::kNone);
    EXPECT_FALSE(probe.group.empty());
    // Our own process keeps the pair open; it is no other program.
    EXPECT_EQ(probe.holder, "");
    vantorel::testing::ForeignPortHolder after(pty.SlavePath(), "after-probe");
    EXPECT_TRUE(after.Holds()) << "the probe must not keep the device or its lock";
}

TEST_F(PortProbeTest, ADeviceLockedByAnotherProgramNamesItAndItsPid) {
    PseudoTerminal pty;
    vantorel::testing::ForeignPortHolder holder(pty.SlavePath(), "ModemManager");
    ASSERT_TRUE(holder.Holds());
    const PortProbe probe = ProbePort(pty.SlavePath());
    EXPECT_TRUE(probe.exists);
    EXPECT_TRUE(probe.accessible);
    EXPECT_EQ(probe.problem, PortProblem::kHeld);
    EXPECT_EQ(probe.holder, "ModemManager (PID " + std::to_string(holder.Pid()) + ")");
}

// What a probe from an unprivileged user found, sent back from the child.
struct UnprivilegedProbe {
    PortProblem problem = PortProblem::kOther;
    bool accessible = true;
    bool groupCanOpen = false;
    std::string group;
    std::string line;
};

// The account's user and group ids; 65534 (nobody) where it is unknown.
std::pair<uid_t, gid_t> AccountIds(const char* name) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> text{};
    if (::getpwnam_r(name, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) {
        return {65534, 65534};
    }
    return {found->pw_uid, found->pw_gid};
}

// A group's name and id, if the system has it.
std::optional<std::pair<std::string, gid_t>> GroupNamed(const char* name) {
    group entry{};
    group* found = nullptr;
    std::array<char, 4096> text{};
    if (::getgrnam_r(name, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(std::string(found->gr_name), found->gr_gid);
}

// Probes `path` in a child that runs as nobody with no supplementary groups
// (unless the test already runs unprivileged): root would open anything.
UnprivilegedProbe ProbeAsNobody(const std::string& path) {
    const auto [uid, gid] = AccountIds("nobody");
    int results[2];
    if (::pipe(results) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(2);
        }
        const PortProbe probe = ProbePort(path);
        const std::string report = std::to_string(static_cast<int>(probe.problem)) + "\n" +
                                   (probe.accessible ? "1" : "0") + "\n" +
                                   (probe.groupCanOpen ? "1" : "0") + "\n" + probe.group + "\n" +
                                   DescribePortProblem(probe) + "\n";
        (void)!::write(results[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(results[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(results[0]);
    ::waitpid(child, nullptr, 0);

    UnprivilegedProbe found;
    std::istringstream lines(report);
    std::string problem, accessible, groupCanOpen;
    if (std::getline(lines, problem) && std::getline(lines, accessible) &&
        std::getline(lines, groupCanOpen) && std::getline(lines, found.group) &&
        std::getline(lines, found.line)) {
        found.problem = static_cast<PortProblem>(std::stoi(problem));
        found.accessible = accessible == "1";
        found.groupCanOpen = groupCanOpen == "1";
    }
    return found;
}

// The device belongs to root and the serial group, as Debian sets up
// /dev/ttyUSB0; the user is not in that group.
TEST_F(PortProbeTest, ADeviceOfAGroupTheUserIsNotInNamesTheGroupToJoin) {
    PseudoTerminal pty;
    std::optional<std::pair<std::string, gid_t>> serialGroup = GroupNamed("dialout");
    if (!serialGroup) serialGroup = GroupNamed("tty");
    ASSERT_TRUE(serialGroup.has_value());
    const std::string groupName = serialGroup->first;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(pty.SlavePath().c_str(), 0, serialGroup->second), 0);
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0660), 0);
    } else {
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);  // not even its owner may open it
    }
    const UnprivilegedProbe probe = ProbeAsNobody(pty.SlavePath());
    EXPECT_EQ(probe.problem, PortProblem::kNoPermission);
    EXPECT_FALSE(probe.accessible);
    if (::geteuid() == 0) {
        EXPECT_EQ(probe.group, groupName);
        EXPECT_TRUE(probe.groupCanOpen);
        EXPECT_EQ(probe.line, pty.SlavePath() + " を使う権限がありません（このユーザーを " +
                                  groupName + " グループに加えてください）");
    }
}

// ---- The line under "指定のポートは使用できません" ----

struct LineCase {
    PortProbe probe;
    std::string expected;
};

PortProbe Probe(PortProblem problem, bool exists = true, std::string group = "",
                bool groupCanOpen = false, std::string holder = "") {
    PortProbe probe;
    probe.device = "/dev/ttyUSB0";
    probe.exists = exists;
    probe.group = std::move(group);
    probe.groupCanOpen = groupCanOpen;
    probe.holder = std::move(holder);
    probe.problem = problem;
    return probe;
}

// A system that words the reason itself (the browser) gives the whole line.
PortProbe WithReason(PortProbe probe, std::string reason) {
    probe.reason = std::move(reason);
    return probe;
}

TEST(PortProblemLine, NamesTheDeviceAndTheReason) {
    const LineCase cases[] = {
        {Probe(PortProblem::kNone), ""},
        {Probe(PortProblem::kMissing, false),
         "/dev/ttyUSB0 がありません（装置がつながっていません）"},
        {Probe(PortProblem::kMissing, true), "/dev/ttyUSB0 に応答する装置がありません"},
        {Probe(PortProblem::kNoPermission, true, "dialout", true),
         "/dev/ttyUSB0 を使う権限がありません（このユーザーを dialout グループに加えてください）"},
        // Joining a group that may not open the device would not help.
        {Probe(PortProblem::kNoPermission, true, "root", false),
         "/dev/ttyUSB0 を使う権限がありません"},
        {Probe(PortProblem::kHeld, true, "dialout", true, "ModemManager (PID 812)"),
         "/dev/ttyUSB0 は別のプログラムが使用中です（ModemManager (PID 812)）"},
        {Probe(PortProblem::kHeld), "/dev/ttyUSB0 は別のプログラムが使用中です"},
        {Probe(PortProblem::kNotSerial), "/dev/ttyUSB0 はシリアルポートではありません"},
        {Probe(PortProblem::kOther), "/dev/ttyUSB0 を開けませんでした"},
        {WithReason(Probe(PortProblem::kOther), "COM3 のアダプターが抜かれました"),
         "COM3 のアダプターが抜かれました"},
        {WithReason(Probe(PortProblem::kNone), "COM3 のアダプターが抜かれました"), ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string line = DescribePortProblem(c.probe);
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace vantorel::platform
