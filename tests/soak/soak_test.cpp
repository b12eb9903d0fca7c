// Long runs: thousands of exchanges against the simulated gyro, and a thousand
// opens and closes of a port, after which the process must hold no more file
// descriptors, threads or memory than before.
//
// VANTOREL_SOAK_SCALE (a factor, default 1) shrinks the counts for the
// sanitizer builds, where every exchange costs many times more.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "comm/comm_x.h"
#include "link/frames.h"
#include "link/link_fixture.h"
#include "link/link_operations.h"
#include "platform/port_map.h"
#include "platform/posix/posix_comm_driver.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/sleep.h"
#include "sim/gyro_sim.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTOREL_SANITIZED 1
#endif
#endif

// A sanitizer keeps freed memory in quarantine and allocates beside malloc,
// so heap and resident size say nothing there; its own leak check does.
#if defined(VANTOREL_SANITIZED)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

double ReadSoakScale() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any test starts a thread
    const char* text = std::getenv("VANTOREL_SOAK_SCALE");
    if (text == nullptr) {
        return 1.0;
    }
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return (end != text && scale > 0) ? scale : 1.0;
}

double SoakScale() {
    static const double scale = ReadSoakScale();
    return scale;
}

int Scaled(int count) {
    return std::max(1, static_cast<int>(std::lround(count * SoakScale())));
}

// ---- What the process holds ----

std::size_t EntriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

long VmRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Bytes handed out by malloc and not freed; 0 where the C library cannot tell.
std::size_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

struct Holdings {
    std::size_t fds = 0;
    std::size_t threads = 0;
    std::size_t heap = 0;
    long rssKiB = 0;
};

Holdings Measure() {
    return {EntriesIn("/proc/self/fd"), EntriesIn("/proc/self/task"), HeapInUse(), VmRssKiB()};
}

// A joined thread leaves /proc a moment after its join returns.
constexpr auto kThreadsLeaveWithin = 2s;

Holdings MeasureOnceThreadsAreGone(std::size_t expectedThreads) {
    const auto deadline = Clock::now() + kThreadsLeaveWithin;
    Holdings now = Measure();
    while (now.threads > expectedThreads && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        now = Measure();
    }
    return now;
}

// ---- Exchanges ----

using LinkSoak = link::fixture::LinkOverPty;

// Reads and writes in turn, each write with settings of its own, each read
// checked against what the gyro holds.
TEST_F(LinkSoak, TenThousandMixedExchangesWithoutOneFailure) {
    const int exchanges = Scaled(10000);
    sim::SimulatedGyro& gyro = StartGyro(sim::FactoryDataArea());
    ASSERT_TRUE(OpenGyroPort());
    link::TLinkState& state = link::LinkState();

    int reads = 0;
    int writes = 0;
    int failures = 0;
    link::TSettingsBlock expected = {link::HeaderByte, 0x00, 100, 0x00, 3, 3, 3};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        if (i % 3 == 2) {
            state.WriteCommand = link::WriteCommandByte;
            state.SettingsBlock = {link::HeaderByte,
                                   static_cast<std::uint8_t>((i & 1) ? link::ReverseFlag : 0),
                                   static_cast<std::uint8_t>(10 + i % 191),
                                   0x00,
                                   static_cast<std::uint8_t>(1 + i % 10),
                                   static_cast<std::uint8_t>(1 + (i / 10) % 10),
                                   static_cast<std::uint8_t>(1 + (i / 100) % 10)};
            ++writes;
            if (Write()) {
                expected = state.SettingsBlock;
            } else {
                ++failures;
                ADD_FAILURE() << "write " << i << " failed";
            }
        } else {
            ++reads;
            state.SettingsBlock = {};
            if (!Read() || state.SettingsBlock != expected) {
                ++failures;
                ADD_FAILURE() << "read " << i << " failed or brought other settings";
            }
        }
        if (failures > 10) {
            break;  // the line is broken for good; the rest would say nothing new
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("exchanges: %d reads, %d writes, %d failures in %.1f s (%.2f ms each)\n", reads,
                writes, failures, seconds, 1000.0 * seconds / std::max(1, reads + writes));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(gyro.ReadsAnswered(), static_cast<std::size_t>(reads));
    EXPECT_EQ(gyro.WritesAcknowledged(), static_cast<std::size_t>(writes));
}

// ---- Opening and closing ----

constexpr int kSoakPort = 44;

// One cycle as the port step and a command use the port: open, the DTR pulse,
// a byte out, close.
void OpenUseAndClose(comm::TCommX& port) {
    port.Open();
    port.SetDTR(true);
    port.SetDTR(false);
    port.WriteString(std::string(1, static_cast<char>(link::ReadCommand)));
    port.Close();
}

TEST(PortSoak, AThousandOpenCloseCyclesLeaveNoDescriptorThreadOrMemoryBehind) {
    const int cycles = Scaled(1000);
    // The component's fixed pauses would make this run for eight minutes.
    platform::ScopedSleepScale noPauses(0);
    platform::PseudoTerminal line;
    platform::PortMap::Instance().Set(kSoakPort, line.SlavePath());
    platform::PosixCommDriver driver;
    comm::TCommX port(nullptr, &driver);
    port.SetPortNo(kSoakPort);
    port.SetBitRate(1200);
    port.SetFlowCtrl(comm::TCommFlowCtrls::cfcNone);

    // Warm-up: lazily made buffers, the allocator's arenas, cached thread stacks.
    for (int i = 0; i < 20; ++i) {
        OpenUseAndClose(port);
    }
    line.ReadFromMaster(4096, 50ms);
    const Holdings before = MeasureOnceThreadsAreGone(1);

    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        OpenUseAndClose(port);
        if (i % 100 == 99) {
            line.ReadFromMaster(4096, 0ms);  // what was sent, so the line never fills
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line.ReadFromMaster(4096, 50ms);
    const Holdings after = MeasureOnceThreadsAreGone(before.threads);
    platform::PortMap::Instance().Remove(kSoakPort);

    std::printf(
        "open/close: %d cycles in %.1f s; descriptors %zu -> %zu; threads %zu -> %zu; "
        "heap in use %zu -> %zu bytes; VmRSS %ld -> %ld KiB\n",
        cycles, seconds, before.fds, after.fds, before.threads, after.threads, before.heap,
        after.heap, before.rssKiB, after.rssKiB);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(after.fds, before.fds);
    ASSERT_EQ(after.threads, before.threads);
    // A leak of a few dozen bytes a cycle would show; the allocator's own
    // bookkeeping does not come near this.
    if (kMemoryIsMeasurable) {
        ASSERT_GT(before.heap, 0u) << "the C library tells nothing of its heap";
        ASSERT_LE(after.heap, before.heap + 16 * 1024);
        ASSERT_LE(after.rssKiB, before.rssKiB + 2048);
    }
}

}  // namespace
}  // namespace vantorel
