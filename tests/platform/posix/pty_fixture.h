// A pseudo-terminal mapped as a COM port, and small helpers for timing and for
// the process's CPU time, shared by the driver and component tests.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/patience.h"
#include "platform/port_map.h"
#include "platform/posix/pseudo_terminal.h"

namespace vantorel::platform::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test_support::kPatience;
using test_support::kPatienceMs;
using test_support::kUnreachedTimeOutMs;
using test_support::kWellBeforeTheTimeOut;

inline constexpr int kPtyPort = 41;
inline const std::string kPtyPortName = "\\\\.\\COM41";

// Maps kPtyPort to a fresh pseudo-terminal for the life of the object.
struct MappedPty {
    MappedPty() { PortMap::Instance().Set(kPtyPort, pty.SlavePath()); }
    ~MappedPty() { PortMap::Instance().Remove(kPtyPort); }
    PseudoTerminal pty;
};

inline std::chrono::milliseconds Elapsed(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
}

// User plus system CPU time the whole process has used so far.
inline std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The CPU time the process spends while the calling thread sleeps for `span`.
inline std::chrono::milliseconds CpuTimeWhileSleeping(std::chrono::milliseconds span) {
    const auto before = ProcessCpuTime();
    std::this_thread::sleep_for(span);
    return std::chrono::duration_cast<std::chrono::milliseconds>(ProcessCpuTime() - before);
}

inline std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace vantorel::platform::testing
