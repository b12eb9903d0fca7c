// By hand, not a test: what this machine charges for the wake-ups an exchange
// cannot do without, measured with no tool code at all. A far end (its own
// process, so its CPU is not counted) writes single bytes into a
// pseudo-terminal at the pace of 1200 bit/s; the threads here only wake for
// them:
//   - one thread that reads each byte (the least any reader of single bytes pays);
//   - two threads that the line wakes for each byte, one reading it, one only
//     told of the arrival (the reader in ReadData and the receive thread, each
//     woken by the kernel);
//   - one thread that reads each byte and wakes a second one (the same two,
//     the second woken by the first, as the serial component does it).
// Each line gives the CPU time per byte and what that comes to for the
// 18-byte reply of a read exchange, as a share of its 150 ms.
//
//   wake_floor [bytes per case, default 540]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/posix/pseudo_terminal.h"

namespace {

using vantorel::platform::PseudoTerminal;

constexpr long kByteTimeNs = 8'333'333;  // 10 bits at 1200 bit/s
constexpr int kReplyBytes = 18;
constexpr double kReplyMs = 150.0;

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The far end: `count` bytes, one per character time, from a child process.
pid_t StartFarEnd(int masterFd, int count) {
    const pid_t child = fork();
    if (child != 0) return child;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
        next.tv_nsec += kByteTimeNs;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const char byte = static_cast<char>(i);
        if (write(masterFd, &byte, 1) != 1) _exit(1);
    }
    _exit(0);
}

bool ReadOneByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    char byte = 0;
    return read(fd, &byte, 1) == 1;
}

// Runs `reader` for every byte of a fresh far end, beside `companion` (which
// must return once `stop` is set), and prints what it cost.
void Measure(const char* what, int count, const std::function<bool(int)>& reader,
             const std::function<void(int, const std::atomic<bool>&)>& companion) {
    PseudoTerminal pty;
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread second;
    if (companion) second = std::thread([&] { companion(fd, stop); });
    const pid_t farEnd = StartFarEnd(pty.MasterFd(), count);
    const double start = ProcessCpuMs();
    int got = 0;
    while (got < count && reader(fd)) ++got;
    const double perByteUs = (ProcessCpuMs() - start) * 1000.0 / got;
    stop = true;
    if (second.joinable()) second.join();
    kill(farEnd, SIGTERM);
    waitpid(farEnd, nullptr, 0);
    close(fd);
    std::printf("%-58s %5.1f us/byte  %.3f ms per reply = %.2f %% of its %.0f ms  (%d bytes)\n",
                what, perByteUs, perByteUs * kReplyBytes / 1000.0,
                100.0 * perByteUs * kReplyBytes / 1000.0 / kReplyMs, kReplyMs, got);
}

int Count(int argc, char** argv) {
    if (argc < 2) return 540;
    const long value = std::strtol(argv[1], nullptr, 10);
    return value >= 1 && value <= 100000 ? static_cast<int>(value) : 540;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = Count(argc, argv);

    Measure("one thread reads each byte", count, ReadOneByte, nullptr);

    Measure("two threads woken by the line, one reads", count, ReadOneByte,
            [](int fd, const std::atomic<bool>& stop) {
                const int epoll = epoll_create1(EPOLL_CLOEXEC);
                epoll_event event{};
                event.events = EPOLLIN | EPOLLET;
                epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
                while (!stop) epoll_wait(epoll, &event, 1, 100);
                close(epoll);
            });

    // The second thread waits on a condition the reader raises for each byte.
    std::mutex mutex;
    std::condition_variable raised;
    int pending = 0;
    Measure(
        "one thread reads each byte and wakes a second", count,
        [&](int fd) {
            if (!ReadOneByte(fd)) return false;
            {
                const std::lock_guard lock(mutex);
                ++pending;
            }
            raised.notify_one();
            return true;
        },
        [&](int /*fd*/, const std::atomic<bool>& stop) {
            std::unique_lock lock(mutex);
            while (!stop) {
                raised.wait_for(lock, std::chrono::milliseconds(100), [&] { return pending > 0; });
                pending = 0;
            }
        });
    return 0;
}
