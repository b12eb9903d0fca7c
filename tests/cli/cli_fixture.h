// The real vantorel-cli run as a child process against simulated gyros on
// pseudo-terminals: exit status, standard output and standard error as a user
// or a script gets them, and every byte the gyro received.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/patience.h"
#include "link/frames.h"
#include "platform/posix/fake_device_tree.h"
#include "sim/gyro_sim.h"

#ifndef VANTOREL_CLI_PATH
#error "VANTOREL_CLI_PATH must name the vantorel-cli binary"
#endif
#ifndef VANTOREL_TEST_CLI_PATH
#error "VANTOREL_TEST_CLI_PATH must name the vantorel-cli-for-tests binary"
#endif

namespace vantorel::cli::testing {

using Clock = std::chrono::steady_clock;

// The command line as the product builds it.
inline const std::string kCliPath = VANTOREL_CLI_PATH;
// The same command line built for the tests: the receive time-out of its port
// steps comes from kReceiveTimeOutVariable when that holds a number. Unless a
// test sets the variable, it runs with a time-out no exchange reaches, so that
// a simulated gyro in this process that a crowded machine starves still
// answers in time.
inline const std::string kTestCliPath = VANTOREL_TEST_CLI_PATH;
inline constexpr const char* kReceiveTimeOutVariable = "VANTOREL_TEST_RECEIVE_TIMEOUT_MS";

// How long the far end waits for what the program must send.
using test_support::kPatience;
using test_support::kUnreachedTimeOutMs;

struct CliResult {
    int status = -1;  // exit status; 128 + N when signal N ended it
    bool signaled = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

// What a child gets besides its arguments.
struct ChildSetup {
    int stdinFd = -1;   // standard input; a pipe when none is given
    int stdoutFd = -1;  // standard output (such as /dev/full); a pipe when none is given
    std::map<std::string, std::string> environment;  // set on top of this process's own
    // Root's right to read and write any file is dropped, so that file modes
    // mean to the child what they mean to a user.
    bool withoutFileOverrides = false;
    // Root plays this ordinary user (uid and gid alike) for the child; 0: no one.
    uid_t asUser = 0;
};

// A running vantorel-cli.
class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, const ChildSetup& setup,
               const std::string& program = kTestCliPath) {
        Start(args, setup, program);
    }
    // Standard input is a pipe unless a descriptor (such as a terminal's) is given.
    explicit CliProcess(const std::vector<std::string>& args, int stdinFd = -1,
                        const std::string& program = kTestCliPath,
                        const std::map<std::string, std::string>& environment = {}) {
        ChildSetup setup;
        setup.stdinFd = stdinFd;
        setup.environment = environment;
        Start(args, setup, program);
    }

    ~CliProcess() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            Finish();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Gives standard input its text and closes it, collects both streams to
    // their end and waits for the exit.
    CliResult Finish(const std::string& input = {}) {
        if (stdin_ >= 0) {
            if (!input.empty()) {
                EXPECT_EQ(write(stdin_, input.data(), input.size()),
                          static_cast<ssize_t>(input.size()));
            }
            close(stdin_);
            stdin_ = -1;
        }
        CliResult result;
        Drain(result);
        int status = 0;
        waitpid(pid_, &status, 0);
        finished_ = true;
        result.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        result.signaled = WIFSIGNALED(status);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

  private:
    void Start(const std::vector<std::string>& args, const ChildSetup& setup,
               const std::string& program) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int err[2];
        if (setup.stdinFd < 0) {
            EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        }
        if (setup.stdoutFd < 0) {
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        }
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(argvText.size() + 1);
        for (std::string& arg : argvText) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::map<std::string, std::string> environment = setup.environment;
        if (program == kTestCliPath) {
            environment.emplace(kReceiveTimeOutVariable, std::to_string(kUnreachedTimeOutMs));
        }
        std::vector<std::string> environmentText = EnvironmentWith(environment);
        std::vector<char*> envp;
        envp.reserve(environmentText.size() + 1);
        for (std::string& entry : environmentText) envp.push_back(entry.data());
        envp.push_back(nullptr);
        start_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(setup.stdinFd >= 0 ? setup.stdinFd : in[0], STDIN_FILENO);
            dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (setup.withoutFileOverrides && geteuid() == 0 &&
                (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                 prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
                _exit(126);
            }
            if (setup.asUser != 0 && geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(setup.asUser) != 0 ||
                 setuid(setup.asUser) != 0)) {
                _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (setup.stdinFd < 0) {
            close(in[0]);
            stdin_ = in[1];
        }
        if (setup.stdoutFd < 0) {
            close(out[1]);
            out_ = out[0];
        }
        close(err[1]);
        err_ = err[0];
    }

    // This process's environment with `overrides` set in it.
    static std::vector<std::string> EnvironmentWith(
        const std::map<std::string, std::string>& overrides) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (overrides.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
        }
        for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
        return entries;
    }

    void Drain(CliResult& result) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = (out_ >= 0 ? 1 : 0) + 1;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char chunk[4096];
                const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
                if (got > 0) {
                    sinks[i]->append(chunk, static_cast<std::size_t>(got));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool finished_ = false;
    Clock::time_point start_;
};

inline CliResult RunCli(const std::vector<std::string>& args, const std::string& input = {},
                        const std::map<std::string, std::string>& environment = {},
                        const std::string& program = kCliPath) {
    CliProcess process(args, -1, program, environment);
    return process.Finish(input);
}

inline CliResult RunCli(const std::vector<std::string>& args, const ChildSetup& setup,
                        const std::string& program = kCliPath) {
    CliProcess process(args, setup, program);
    return process.Finish();
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline link::ByteString Bytes(std::initializer_list<int> values) {
    link::ByteString bytes;
    for (const int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// A data area with the given leading bytes and 0xFF after them.
inline sim::DataAreaBytes Area(std::initializer_list<int> settings) {
    sim::DataAreaBytes area;
    area.fill(0xFF);
    std::size_t i = 0;
    for (const int v : settings) area[i++] = static_cast<std::uint8_t>(v);
    return area;
}

inline link::TSettingsBlock BlockOf(const sim::DataAreaBytes& area) {
    link::TSettingsBlock block;
    block.SetBytes({area[0], area[1], area[2], area[3], area[4], area[5], area[6]});
    return block;
}

// A temporary directory with a settings file whose [Ports] maps COM ports to
// simulated gyros; every run names that file with --settings.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantorel-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }

    void TearDown() override {
        gyros_.clear();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string Path(const std::string& name) const { return (directory_ / name).string(); }
    std::string SettingsPath() const { return Path("Selvarin.ini"); }

    // A gyro mapped as COMn in the settings file.
    sim::SimulatedGyro& StartGyro(int port, const sim::DataAreaBytes& area,
                                  sim::GyroFaults faults = {}) {
        sim::SimulatedGyroOptions options;
        options.paced = false;
        options.dataArea = area;
        options.faults = faults;
        auto gyro = std::make_unique<sim::SimulatedGyro>(options);
        sim::SimulatedGyro& started = *gyro;
        linksOwnTimeOut_ = linksOwnTimeOut_ || TheReceiveTimeOutEndsItsExchanges(faults);
        gyros_[port] = std::move(gyro);
        MapPorts();
        return started;
    }

    void MapPort(int port, const std::string& device) {
        extraMappings_[port] = device;
        MapPorts();
    }

    // vantorel-cli --settings <ours> ARGS..., as the test build: with the
    // link's own receive time-out where a gyro's faults make that time-out end
    // an exchange, and one no exchange reaches otherwise; looking for USB serial
    // adapters in devices_ only, so that no adapter of the machine's own moves a
    // COM entry, and keeping their numbers in devices_ too.
    CliResult Cli(std::vector<std::string> args, const std::string& input = {}) const {
        args.insert(args.begin(), {"--settings", SettingsPath()});
        return RunCli(args, input, Environment(), kTestCliPath);
    }
    CliResult Cli(std::vector<std::string> args, ChildSetup setup) const {
        args.insert(args.begin(), {"--settings", SettingsPath()});
        setup.environment.merge(Environment());
        return RunCli(args, setup, kTestCliPath);
    }

    std::filesystem::path directory_;
    platform::testing::FakeDeviceTree devices_;

  private:
    // A silent gyro, a short or held answer and a hang-up leave the tool
    // waiting for bytes that never come.
    static bool TheReceiveTimeOutEndsItsExchanges(const sim::GyroFaults& faults) {
        return faults.silent || faults.shortReply || faults.holdReply || faults.hangUpAfter;
    }

    // Looking for USB serial adapters in devices_ only, so that no adapter of
    // the machine's own moves a COM entry; an empty time-out variable leaves
    // the link's own.
    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> environment{{"VANTOREL_DEVICE_ROOT", devices_.Root()},
                                                       {"XDG_STATE_HOME", devices_.StateHome()}};
        if (linksOwnTimeOut_) {
            environment.emplace(kReceiveTimeOutVariable, "");
        }
        return environment;
    }

    void MapPorts() const {
        std::string text = "[Ports]\n";
        for (const auto& [port, gyro] : gyros_) {
            text += "COM" + std::to_string(port) + "=" + gyro->PathToOpen() + "\n";
        }
        for (const auto& [port, device] : extraMappings_) {
            text += "COM" + std::to_string(port) + "=" + device + "\n";
        }
        WriteFile(SettingsPath(), text);
    }

    std::map<int, std::unique_ptr<sim::SimulatedGyro>> gyros_;
    std::map<int, std::string> extraMappings_;
    bool linksOwnTimeOut_ = false;
};

}  // namespace vantorel::cli::testing
