// By hand, not a test: the speeds the test suites leave to the clock, because a
// crowded machine can make anything slow. How soon the simulated gyro answers a
// read request with and without pacing, seen from the tool's end of its
// pseudo-terminal, and how long the POSIX driver takes to queue a 1 MiB write
// on a line that takes nothing.
//   line_speed [--benchmark_repetitions=N] [any other Google Benchmark flag]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/port_map.h"
#include "platform/posix/posix_comm_driver.h"
#include "platform/posix/pseudo_terminal.h"
#include "sim/gyro_sim.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 42;
constexpr std::size_t kReadReplyLength = 18;  // the echo, the data area and its checksum
constexpr std::uint8_t kReadCommand = 0xC5;
constexpr int kReplyPatienceMs = 5000;

// The tool's end of the gyro's line, opened raw as the tool opens it.
class ToolEnd {
  public:
    explicit ToolEnd(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~ToolEnd() { close(fd_); }
    ToolEnd(const ToolEnd&) = delete;
    ToolEnd& operator=(const ToolEnd&) = delete;

    // Sends a read request and takes in the whole reply; false when it did not
    // come within kReplyPatienceMs.
    bool ReadExchange() {
        if (write(fd_, &kReadCommand, 1) != 1) return false;
        std::size_t got = 0;
        char buffer[64];
        while (got < kReadReplyLength) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, kReplyPatienceMs) <= 0) return false;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        return got == kReadReplyLength;
    }

  private:
    int fd_;
};

// Target: the unpaced gyro answers within 60 ms; the paced one takes its 18
// byte times (150 ms at 1200 bit/s) and well under a second.
void ReadRoundTrip(benchmark::State& state, bool paced) {
    sim::SimulatedGyroOptions options;
    options.paced = paced;
    sim::SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable drives
                            // the timing
        if (!tool.ReadExchange()) {
            state.SkipWithError("no whole reply");
            break;
        }
    }
}

void BM_UnpacedGyroReadRoundTrip(benchmark::State& state) {
    ReadRoundTrip(state, false);
}
BENCHMARK(BM_UnpacedGyroReadRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PacedGyroReadRoundTrip(benchmark::State& state) {
    ReadRoundTrip(state, true);
}
BENCHMARK(BM_PacedGyroReadRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Target: under 500 ms from the call to its return, pending. Nobody reads the
// far end: each write fills the line and goes pending, and is aborted before
// the next.
void BM_QueueOneMebibyteWriteOnAFullLine(benchmark::State& state) {
    platform::PseudoTerminal pty;
    platform::PortMap::Instance().Set(kPort, pty.SlavePath());
    platform::PosixCommDriver driver;
    const platform::CommHandle handle = driver.CreateFile("\\\\.\\COM" + std::to_string(kPort));
    if (handle == platform::kInvalidHandleValue) {
        state.SkipWithError("cannot open the pseudo-terminal");
        platform::PortMap::Instance().Remove(kPort);
        return;
    }
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    platform::Event done(true, false);
    platform::Overlapped overlapped{&done};
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable drives
                            // the timing
        std::uint32_t written = 0;
        const auto start = Clock::now();
        const bool atOnce = driver.WriteFile(
            handle, block.data(), static_cast<std::uint32_t>(block.size()), &written, &overlapped);
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (atOnce || driver.GetLastError() != platform::kErrorIoPending) {
            state.SkipWithError("the write did not go pending on a full line");
            break;
        }
        driver.PurgeComm(handle, platform::kPurgeTxAbort | platform::kPurgeTxClear);
        driver.GetOverlappedResult(handle, &overlapped, &written, platform::kInfinite);
    }
    driver.CloseHandle(handle);
    platform::PortMap::Instance().Remove(kPort);
}
BENCHMARK(BM_QueueOneMebibyteWriteOnAFullLine)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
