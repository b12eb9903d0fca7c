// By hand, not a test: what an open serial port costs while idle, and how soon
// a byte written at the far end of a pseudo-terminal comes out of ReadData.
//   posix_latency [idle seconds, default 10] [round trips, default 1000]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "comm/comm_x.h"
#include "platform/event.h"
#include "platform/port_map.h"
#include "platform/posix/posix_comm_driver.h"
#include "platform/posix/pseudo_terminal.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr int kPort = 40;

// User plus system time summed over the threads of the process, so the difference between two
// calls also counts work done on threads other than the caller's.
Micros ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + Micros(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The samples are taken by value because they are sorted here; an empty set returns early, since
// the indexing below needs at least one element.
void PrintLatencies(const char* what, std::vector<Micros> samples) {
    if (samples.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto median = samples[samples.size() / 2];
    // The index stays below the size for any non-empty set: 1000 samples give index 990, while 50
    // give 49, which is also the worst one.
    const auto p99 = samples[samples.size() * 99 / 100];
    std::printf("%s over %zu bytes: median %lld us, 99th %lld us, worst %lld us\n", what,
                samples.size(), static_cast<long long>(median.count()),
                static_cast<long long>(p99.count()),
                static_cast<long long>(samples.back().count()));
}

// The far end writes one byte after a short, varying pause, and notes when.
template <typename ReadOne>
std::vector<Micros> MeasureRoundTrips(platform::PseudoTerminal& pty, int count, ReadOne readOne) {
    std::vector<Micros> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The far-end thread writes this and the loop reads it after the join, so it must outlive
        // the thread; each round gets a new one.
        std::atomic<Clock::time_point> sentAt{};
        std::thread farEnd([&, i] {
            // The pause cycles through 500, 800 and so on up to 2300 us, so arrivals do not keep
            // one fixed phase against a periodic check in the reader.
            std::this_thread::sleep_for(Micros(500 + (i % 7) * 300));
            // Stamped before the write, so the byte cannot be read before its send time is taken,
            // and the sample includes the cost of the write itself.
            sentAt = Clock::now();
            pty.WriteToMaster({static_cast<std::uint8_t>(i)});
        });
        const bool got = readOne();
        // Taken before the join, so that the far-end thread winding down is not counted as
        // latency.
        const auto receivedAt = Clock::now();
        farEnd.join();
        // A failed round adds no sample, so the byte count printed later can be lower than the
        // number of round trips asked for.
        if (!got) {
            std::printf("round trip %d: no byte\n", i);
            continue;
        }
        samples.push_back(std::chrono::duration_cast<Micros>(receivedAt - sentAt.load()));
    }
    return samples;
}

// The whole text must be a number from 1 to 1000000: "12x", "", "0" and "1000001" all give the
// fallback. A number too large for long is clamped by strtol and then fails the upper limit.
int PositiveNumber(const char* text, int fallback) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) return fallback;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? PositiveNumber(argv[1], 10) : 10;
    const int roundTrips = argc > 2 ? PositiveNumber(argv[2], 1000) : 1000;

    platform::PseudoTerminal pty;
    // Both measurements open the port by its number, so the mapping to the pseudo-terminal has to
    // exist before the first open.
    platform::PortMap::Instance().Set(kPort, pty.SlavePath());
    platform::PosixCommDriver driver;

    {
        // The port uses the driver declared outside this block, and it is closed and destroyed
        // before the driver opens the same port by itself below.
        comm::TCommX port(nullptr, &driver);
        port.SetPortNo(kPort);
        port.SetBitRate(1200);
        port.SetFlowCtrl(comm::TCommFlowCtrls::cfcNone);
        port.SetTimeOutReceive(1000);
        port.Open();

        const auto cpuBefore = ProcessCpuTime();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const auto cpu = ProcessCpuTime() - cpuBefore;
        std::printf("open idle TCommX port: %lld us of CPU over %d s\n",
                    static_cast<long long>(cpu.count()), idleSeconds);

        PrintLatencies("far-end write to TCommX::ReadData return",
                       MeasureRoundTrips(pty, roundTrips, [&] {
                           std::uint8_t byte = 0;
                           return port.ReadData(&byte, 1) == 1;
                       }));
        port.Close();
    }

    // The driver alone, waited on without polling: what the watcher adds.
    const platform::CommHandle handle = driver.CreateFile("\\\\.\\COM40");
    if (handle == platform::kInvalidHandleValue) {
        std::printf("driver open failed: %u\n", driver.GetLastError());
        return 1;
    }
    platform::CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = platform::kMaxDword;
    timeouts.ReadTotalTimeoutConstant = 1000;
    driver.SetCommTimeouts(handle, timeouts);
    platform::Event done(true, false);
    platform::Overlapped overlapped{&done};
    PrintLatencies(
        "far-end write to driver read completion", MeasureRoundTrips(pty, roundTrips, [&] {
            std::uint8_t byte = 0;
            std::uint32_t got = 0;
            // The byte is sent after a pause, so false with kErrorIoPending is the expected path.
            // The read then targets the local byte, which is why the lambda waits for the result
            // before it returns.
            if (!driver.ReadFile(handle, &byte, 1, &got, &overlapped)) {
                if (driver.GetLastError() != platform::kErrorIoPending) return false;
                if (!driver.GetOverlappedResult(handle, &overlapped, &got, platform::kInfinite)) {
                    return false;
                }
            }
            // A read that completes without a byte counts as a failed round.
            return got == 1;
        }));
    driver.CloseHandle(handle);
    platform::PortMap::Instance().Remove(kPort);
    return 0;
}
